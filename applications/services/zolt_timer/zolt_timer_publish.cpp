/* The event channel, and sharing snapshots and profiles: at once when nothing is pending, and
 * once more at the end of a quiet window when something changed after that. */
#include <cinttypes>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "zolt_timer_i.h"
#include "zolt_timer_json.h"

namespace {

// Turns the timer's current fields into events for subscribers on the device, and sends snapshots
// and profiles as text over MQTT. Ticks, modes, states and pauses go straight to the event
// channel. Snapshots and profiles pass through a counter and a quiet-window timer: a change that
// finds the counter at 0 goes out at once, later ones just raise it, and the timer callback sends
// the latest content if the count has reached 2, then resets it. Per-session flags remember what
// was sent, so that a new link can repeat it. Callers must update the timer's fields before they
// publish.
void publish_event(ZoltTimer* timer, const ZoltTimerEvent& event) {
    mivo_pubsub_publish(timer->event_pubsub, &event);
}

// Zeroes the event before setting its type, so a caller fills in just the payload that belongs to
// that type and the rest holds no stack leftovers.
ZoltTimerEvent cleared_event(ZoltTimerEventType type) {
    ZoltTimerEvent event;
    std::memset(&event, 0, sizeof(event));
    event.type = type;
    return event;
}

/* Whether the saved state holds this snapshot already. */
bool saved_state_has(const ZoltTimer* timer, const ZoltTimerSnapshot& snapshot) {
    const ZoltTimerSnapshot& saved = timer->saved_state.snapshot;
    // Different timestamps settle the question without building any text.
    if(saved.timestamp_ms != snapshot.timestamp_ms) return false;
    // The texts are compared, not the raw memory: an idle snapshot keeps old union content that is
    // not part of its text, and a byte comparison would take that for a change and cause a
    // needless write.
    char* saved_text = zolt_timer_snapshot_serialize(&saved);
    char* text = zolt_timer_snapshot_serialize(&snapshot);
    mivo_check(saved_text && text);
    const bool same = std::strcmp(saved_text, text) == 0;
    cJSON_free(saved_text);
    cJSON_free(text);
    return same;
}

/* Any snapshot that is not the saved one is stored, older or not: before the clock is first set
 * it may lag behind the saved snapshot's timestamp, and a local run must still survive a reset. */
void store_saved_state(ZoltTimer* timer) {
    if(saved_state_has(timer, timer->last_known_snapshot)) return;
    ZoltTimerSavedState state = {timer->last_known_snapshot};
    // The copy in memory follows the file only after a successful save. After a failed one it
    // still differs from the new snapshot, so the next publication tries to save again.
    if(zolt_timer_saved_state_save(&state)) timer->saved_state = state;
}

void send_snapshot(ZoltTimer* timer) {
    char* text = zolt_timer_snapshot_serialize(&timer->last_known_snapshot);
    mivo_check(text != nullptr);
    /* A refused publication is not repeated at once: the next session gets it. */
    mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, kZoltTimerSnapshotTopic, text, std::strlen(text));
    cJSON_free(text);
    // Set even when the publication was refused: the flag records an attempt in this session,
    // which zolt_timer_resend_after_link_up then repeats.
    timer->is_snapshot_sent_this_session = true;
}

// The id indexes the settings, the topics and the session flags alike, so it must be below
// ZoltTimerProfileIdMax.
void send_profile(ZoltTimer* timer, ZoltTimerProfileId id) {
    char* text = zolt_timer_profile_serialize(&timer->settings[id].profile);
    mivo_check(text != nullptr);
    mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, kZoltTimerProfileTopics[id], text, std::strlen(text));
    cJSON_free(text);
    timer->is_profile_sent_this_session[id] = true;
}

void publish_snapshot(ZoltTimer* timer) {
    ZoltTimerEvent event = cleared_event(ZoltTimerEventTypeSnapshotCreated);
    event.snapshot_created.snapshot = timer->last_known_snapshot;
    MIVO_LOG_D(ZOLT_TIMER_TAG, "Snapshot created with timestamp: %" PRId64, timer->last_known_snapshot.timestamp_ms);
    publish_event(timer, event);
    send_snapshot(timer);
}

void announce_profile(ZoltTimer* timer, ZoltTimerProfileId id) {
    const ZoltTimerProfile& profile = timer->settings[id].profile;
    MIVO_LOG_D(ZOLT_TIMER_TAG, "Profile changed: \"%s\"\r\n\ttitle:     %s\r\n\tcard id:   %s\r\n\ttimestamp: %" PRId64,
        zolt_timer_get_profile_name(id), profile.metadata.title, profile.metadata.card_id, profile.timestamp_ms);
    ZoltTimerEvent event;
    event.type = ZoltTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = id;
    event.profile_changed.profile = profile;
    publish_event(timer, event);
    mivo_pubsub_publish(timer->profiles_pubsub, &event);
}

// Announcing and sending are separate steps because a profile from the future that came from the
// cloud is announced on the device but not sent back.
void publish_profile(ZoltTimer* timer, ZoltTimerProfileId id) {
    announce_profile(timer, id);
    send_profile(timer, id);
}

} // namespace

void zolt_timer_publish_tick(ZoltTimer* timer) {
    ZoltTimerEvent event = cleared_event(ZoltTimerEventTypeTick);
    event.tick.time_elapsed_s = timer->time_elapsed_s;
    event.tick.time_remaining_s = timer->time_remaining_s;
    publish_event(timer, event);
}

void zolt_timer_publish_mode_changed(ZoltTimer* timer) {
    ZoltTimerEvent event = cleared_event(ZoltTimerEventTypeModeChanged);
    event.mode_changed.mode = timer->timer_config.mode;
    MIVO_LOG_D(ZOLT_TIMER_TAG, "New mode: %s", zolt_timer_mode_name(timer->timer_config.mode));
    publish_event(timer, event);
}

void zolt_timer_publish_state_changed(ZoltTimer* timer) {
    ZoltTimerEvent event = cleared_event(ZoltTimerEventTypeStateChanged);
    event.state_changed.state = timer->state;
    MIVO_LOG_D(ZOLT_TIMER_TAG, "New state: %s", zolt_timer_state_name(timer->state));
    publish_event(timer, event);
}

void zolt_timer_publish_interval_ended(ZoltTimer* timer, bool is_forced) {
    ZoltTimerEvent event = cleared_event(ZoltTimerEventTypeIntervalEnded);
    event.interval_ended.is_forced = is_forced;
    MIVO_LOG_D(ZOLT_TIMER_TAG, "Interval ended: %s", zolt_timer_state_name(timer->state));
    publish_event(timer, event);
}

void zolt_timer_publish_paused(ZoltTimer* timer) {
    ZoltTimerEvent event = cleared_event(ZoltTimerEventTypePaused);
    // Derived from is_timer_running, so the timer must be started or stopped before this call.
    event.paused.is_paused = !timer->is_timer_running;
    MIVO_LOG_D(ZOLT_TIMER_TAG, "%s: %s", event.paused.is_paused ? "Paused" : "Resumed", zolt_timer_state_name(timer->state));
    publish_event(timer, event);
}

// Gives subscribers the whole picture without earlier events; used when a run resumes, is taken
// over from a snapshot, or turns from Infinite into a countdown.
void zolt_timer_publish_initial_state(ZoltTimer* timer) {
    zolt_timer_publish_mode_changed(timer);
    zolt_timer_publish_tick(timer);
    zolt_timer_publish_state_changed(timer);
    zolt_timer_publish_paused(timer);
}

// For changes made on this device, since capturing stamps the current time. A snapshot received
// from elsewhere is scheduled directly and so keeps its own timestamp.
void zolt_timer_capture_and_publish(ZoltTimer* timer) {
    zolt_timer_capture_snapshot(timer);
    zolt_timer_schedule_snapshot_publication(timer);
}

void zolt_timer_schedule_snapshot_publication(ZoltTimer* timer) {
    // With three changes in one window, the first finds 0 and goes out, and the other two raise
    // the count to 3, so the timer callback publishes the last state once. A lone change leaves
    // the count at 1 and is not repeated.
    if(timer->snapshot_update_count == 0) {
        publish_snapshot(timer);
        store_saved_state(timer);
    }
    timer->snapshot_update_count++;
    mivo_event_loop_timer_start(timer->snapshot_timer, kZoltTimerQuietWindowMs);
}

// The flags are cleared after the resending, because send_snapshot and send_profile set them
// again.
void zolt_timer_resend_after_link_up(ZoltTimer* timer) {
    if(timer->is_snapshot_sent_this_session) send_snapshot(timer);
    for(uint8_t id = 0; id < ZoltTimerProfileIdMax; id++) {
        if(timer->is_profile_sent_this_session[id]) send_profile(timer, ZoltTimerProfileId(id));
    }
    /* These copies belong to the new session: the one after it needs them only after a change. */
    timer->is_snapshot_sent_this_session = false;
    for(bool& sent : timer->is_profile_sent_this_session) sent = false;
}

void zolt_timer_announce_profile(ZoltTimer* timer, ZoltTimerProfileId id) {
    announce_profile(timer, id);
}

void zolt_timer_schedule_profile_publication(ZoltTimer* timer, ZoltTimerProfileId id) {
    if(timer->profile_update_count[id] == 0) publish_profile(timer, id);
    timer->profile_update_count[id]++;
    // One timer serves all the slots, so a change to one profile also postpones the closing
    // publication of another.
    mivo_event_loop_timer_start(timer->profile_timer, kZoltTimerQuietWindowMs);
}

void zolt_timer_on_snapshot_timer(void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    // A count of 1 means that the snapshot already went out when it was scheduled.
    if(timer->snapshot_update_count >= 2) {
        publish_snapshot(timer);
        store_saved_state(timer);
    }
    timer->snapshot_update_count = 0;
}

void zolt_timer_on_profile_timer(void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    for(uint8_t id = 0; id < ZoltTimerProfileIdMax; id++) {
        if(timer->profile_update_count[id] >= 2) publish_profile(timer, ZoltTimerProfileId(id));
        // Reset for unchanged slots too, which opens the next window: the next change to any slot
        // is published at once.
        timer->profile_update_count[id] = 0;
    }
}
