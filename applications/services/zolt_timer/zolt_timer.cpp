/* The timer service's thread: start-up, the request queue, the poll and the cloud's
 * subscriptions. */
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "zolt_timer_i.h"
#include "zolt_timer_json.h"

namespace {

// Runs on the timer's thread, the owner of the fields, so no case needs a lock. The Get cases
// write straight through the caller's pointers, which stay valid because the caller is blocked
// until on_queue unlocks it. Profile ids index `settings` unchecked: the public requests check
// them before posting, and the MQTT callbacks use constants.
void handle(ZoltTimer* timer, ZoltTimerApiMessage* message) {
    auto& data = message->data;
    switch(message->type) {
    case ZoltTimerApiMessageTypeStart: zolt_timer_handle_start(timer, data.profile_id); break;
    case ZoltTimerApiMessageTypeStop: zolt_timer_handle_stop(timer); break;
    case ZoltTimerApiMessageTypeAddTime: zolt_timer_handle_add_time(timer, data.time_minutes); break;
    case ZoltTimerApiMessageTypeToggle: zolt_timer_handle_toggle(timer); break;
    case ZoltTimerApiMessageTypeSkip: zolt_timer_handle_skip(timer); break;
    case ZoltTimerApiMessageTypeFinalize: zolt_timer_handle_finalize(timer); break;
    case ZoltTimerApiMessageTypeGetRunInfo:
        data.run_info->state = timer->state;
        data.run_info->config = timer->timer_config;
        data.run_info->current_interval_idx = timer->current_interval_index;
        break;
    case ZoltTimerApiMessageTypeGetSnapshot: *data.snapshot_out = timer->last_known_snapshot; break;
    case ZoltTimerApiMessageTypeSetSnapshot: zolt_timer_apply_snapshot(timer, &data.snapshot); break;
    case ZoltTimerApiMessageTypeGetProfile:
        *data.get_profile.out = timer->settings[data.get_profile.profile_id].profile;
        break;
    case ZoltTimerApiMessageTypeSetProfile:
        zolt_timer_handle_set_profile(timer, data.set_profile.profile_id, &data.set_profile.profile,
            data.set_profile.is_from_cloud);
        break;
    // A preset is put together from two places: both configurations come from the slot's profile,
    // the demo flag from the slot itself.
    case ZoltTimerApiMessageTypeGetPreset: {
        const ZoltTimerSettings& slot = timer->settings[data.get_preset.profile_id];
        data.get_preset.out->app_config = slot.profile.app_config;
        data.get_preset.out->timer_config = slot.profile.timer_config;
        data.get_preset.out->is_demo_mode_enabled = slot.is_demo_mode_enabled;
        break;
    }
    case ZoltTimerApiMessageTypeSetPreset:
        zolt_timer_handle_set_preset(timer, data.set_preset.profile_id, &data.set_preset.preset);
        break;
    default: mivo_crash("Unknown ZoltTimer message type");
    }
}

// Takes one message per call. The timeout is 0 because the loop calls this when the queue has
// something to read, and an empty queue here is treated as a fatal error.
void on_queue(MivoEventLoopObject object, void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    ZoltTimerApiMessage message;
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) == MivoStatusOk);
    handle(timer, &message);
    // Must come after handle: once released, the caller reads its result and frees the lock.
    // Posted messages carry a null lock and skip this.
    if(message.lock) mivo_api_lock_unlock(message.lock);
}

void on_poll(void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    zolt_timer_update(timer, zolt_timer_now_ms());
}

/* On the MQTT thread, which the timer thread may be waiting on to publish: a full queue drops
 * the message rather than wait. The peer's next publication brings the state again. */
void post_from_mqtt(ZoltTimer* timer, const ZoltTimerApiMessage& message, const char* what) {
    if(mivo_message_queue_put(timer->api_queue, &message, kZoltTimerMqttPostTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_W(ZOLT_TIMER_TAG, "Dropping incoming %s: queue full", what);
    }
}

// Parsing is done here on the MQTT thread, so malformed data never takes up a place in the queue.
// The snapshot itself is applied later by the timer's thread, through the same message that
// zolt_timer_set_snapshot posts.
void on_snapshot_message(const MqttMessage* mqtt_message, void* context) {
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(mqtt_message, &size));
    ZoltTimerApiMessage message;
    // Also leaves `lock` null, so on_queue does not try to release a waiting caller.
    std::memset(&message, 0, sizeof(message));
    message.type = ZoltTimerApiMessageTypeSetSnapshot;
    if(!zolt_timer_snapshot_deserialize(&message.data.snapshot, data, size)) {
        MIVO_LOG_W(ZOLT_TIMER_TAG, "Invalid snapshot data");
        return;
    }
    post_from_mqtt(static_cast<ZoltTimer*>(context), message, "snapshot");
}

// Shared by both profile topics. The is_from_cloud flag set here is what tells these profiles from
// those of zolt_timer_set_profile, which leaves it false.
void on_profile_message(const MqttMessage* mqtt_message, ZoltTimer* timer, ZoltTimerProfileId id) {
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(mqtt_message, &size));
    ZoltTimerApiMessage message;
    std::memset(&message, 0, sizeof(message));
    message.type = ZoltTimerApiMessageTypeSetProfile;
    message.data.set_profile.profile_id = id;
    message.data.set_profile.is_from_cloud = true;
    if(!zolt_timer_profile_deserialize(&message.data.set_profile.profile, data, size)) {
        MIVO_LOG_W(ZOLT_TIMER_TAG, id == ZoltTimerProfileIdZolt ? "Invalid zolt profile data" : "Invalid custom profile data");
        return;
    }
    post_from_mqtt(timer, message, "profile");
}

// The subscription passes on just one context, the timer, so each topic needs its own function to
// supply the profile id.
void on_zolt_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(message, static_cast<ZoltTimer*>(context), ZoltTimerProfileIdZolt);
}

void on_custom_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(message, static_cast<ZoltTimer*>(context), ZoltTimerProfileIdCustom);
}

/* On the MQTT thread: only a flag for the timer's thread, never a wait. */
void on_mqtt_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    // The type is tested first: status_changed is meaningful for that one event type only.
    if(event->type != MqttEventTypeStatusChanged || event->data.status_changed.status != MqttStatusConnectedLinked) return;
    mivo_event_loop_set_custom_event(static_cast<ZoltTimer*>(context)->event_loop, kZoltTimerEventLinkUp);
}

// Builds the service in an order that matters. Queue, loop and channels come before the MQTT
// subscriptions, whose callbacks run on another thread and use them at once. The record comes
// last, so whoever opens it finds a complete timer.
ZoltTimer* zolt_timer_alloc(void) {
    auto* timer = static_cast<ZoltTimer*>(calloc(1, sizeof(ZoltTimer)));
    mivo_check(timer != nullptr);
    // Must run on the service thread: post_and_wait compares callers with this id to catch the
    // service waiting on itself.
    timer->thread_id = mivo_thread_get_current_id();
    timer->event_loop = mivo_event_loop_alloc();
    timer->poll_timer = mivo_event_loop_timer_alloc(timer->event_loop, on_poll, MivoEventLoopTimerTypePeriodic, timer);
    timer->snapshot_timer =
        mivo_event_loop_timer_alloc(timer->event_loop, zolt_timer_on_snapshot_timer, MivoEventLoopTimerTypeOnce, timer);
    timer->profile_timer =
        mivo_event_loop_timer_alloc(timer->event_loop, zolt_timer_on_profile_timer, MivoEventLoopTimerTypeOnce, timer);
    timer->api_queue = mivo_message_queue_alloc(kZoltTimerQueueLength, sizeof(ZoltTimerApiMessage));
    timer->event_pubsub = mivo_pubsub_alloc();
    timer->profiles_pubsub = mivo_pubsub_alloc();
    timer->app_link = zolt_timer_app_link_alloc();

    timer->matter_switch_state = MatterSwitchStateUnknown;
    // Set before the MQTT subscription below, whose callback raises a custom event.
    mivo_event_loop_set_custom_event_callback(timer->event_loop, zolt_timer_on_custom_event, timer);

    timer->mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
    mivo_event_loop_subscribe_message_queue(timer->event_loop, timer->api_queue, MivoEventLoopEventIn, on_queue, timer);
    mivo_pubsub_subscribe(mqtt_get_pubsub(timer->mqtt), on_mqtt_event, timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kZoltTimerSnapshotTopic, on_snapshot_message, timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kZoltTimerProfileTopics[ZoltTimerProfileIdZolt], on_zolt_profile_message, timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kZoltTimerProfileTopics[ZoltTimerProfileIdCustom],
        on_custom_profile_message, timer);

    zolt_timer_smart_home_setup(timer);

    // Done before the loop runs, so the first profile or preset request already finds the stored
    // values.
    for(uint8_t id = 0; id < ZoltTimerProfileIdMax; id++) {
        zolt_timer_settings_load(ZoltTimerProfileId(id), &timer->settings[id]);
    }

    /* A run that went on before a reset is restored once the loop runs; the last known
     * snapshot's timestamp is 0 until then. */
    zolt_timer_saved_state_load(&timer->saved_state);
    // The saved run takes the same path as a snapshot from the cloud, so there is one set of rules
    // for accepting it.
    ZoltTimerApiMessage message;
    std::memset(&message, 0, sizeof(message));
    message.type = ZoltTimerApiMessageTypeSetSnapshot;
    message.data.snapshot = timer->saved_state.snapshot;
    // No waiting here: this thread is the queue's reader and its loop has not started, so nobody
    // would make room.
    mivo_check(mivo_message_queue_put(timer->api_queue, &message, 0) == MivoStatusOk);

    mivo_record_create(ZOLT_TIMER_RECORD, timer);
    return timer;
}

} // namespace

// Allocation happens on this thread, which then stays in the loop for good; a loop that ends is
// treated as a crash.
int32_t zolt_timer_srv(void* context) {
    (void)context;
    ZoltTimer* timer = zolt_timer_alloc();
    mivo_event_loop_run(timer->event_loop);
    mivo_crash("ZoltTimerSrv returned");
}

// The array is static, so the pointer stays valid after the return. Callers share it and must
// neither free nor change it.
const char** zolt_timer_get_mode_names(void) {
    static const char* mode_names[ZoltTimerModeMax] = {"Off", "Simple", "Interval"};
    return mode_names;
}
