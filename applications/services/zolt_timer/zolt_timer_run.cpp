/* The run: counting whole seconds from the real-time clock, the phases of a run, and the
 * operations the requests ask for. */
#include <cinttypes>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_rtc.h"
#include "zolt_timer_i.h"
#include "zolt_timer_json.h"

namespace {

/* What Add time keeps a phase within, in seconds. */
constexpr int64_t kAddTimeMinS = 300;
// At this ceiling a snapshot's time left is 86,400,000 ms, which still fits in 32 bits.
constexpr int64_t kAddTimeMaxS = 86400;
/* An Infinite run given more time becomes a countdown of this many seconds. */
constexpr uint32_t kInfiniteToSimpleS = 300;

// Indexed by ZoltTimerState, so the order must follow the enum.
const char* const kStateNames[] = {"Idle", "Work", "Rest"};

/* Seconds of the phase the run is in. */
uint32_t phase_length_s(const ZoltTimer* timer) {
    // The state must be set before this is called, since an interval run picks its length by it;
    // Idle crashes in the Simple and Interval modes. Fractions are cut, so 90,500 ms gives 90 s.
    // Infinite has no length and returns 0.
    switch(timer->timer_config.mode) {
    case ZoltTimerModeInfinite: return 0;
    case ZoltTimerModeSimple:
        if(timer->state != ZoltTimerStateWork) mivo_crash("Invalid timer state in simple mode");
        return timer->timer_config.simple.total_time_ms / 1000;
    case ZoltTimerModeInterval:
        if(timer->state == ZoltTimerStateWork) return timer->timer_config.interval.work_time_ms / 1000;
        if(timer->state == ZoltTimerStateRest) return timer->timer_config.interval.rest_time_ms / 1000;
        mivo_crash("Invalid timer state in interval mode");
    default: mivo_crash("Invalid ZoltTimerMode value");
    }
}

/* The demo countdown takes big steps while much is left. */
uint32_t step_s(const ZoltTimer* timer) {
    // From 300 s the demo shows 240, 180, 120, 60, 30, 15, 10, 5, 4 and so on down to 0. A step
    // above 1 is smaller than what is left, so the subtraction in zolt_timer_update cannot wrap
    // below zero.
    if(!timer->is_demo_mode_enabled) return 1;
    const uint32_t left = timer->time_remaining_s;
    if(left > 60) return 60;
    if(left > 30) return 30;
    if(left > 15) return 15;
    if(left > 5) return 5;
    return 1;
}

// In this case zolt_timer_next_state has stopped the timer at the phase end, and catching up must
// not count into the phase that is waiting.
bool waits_for_start_after_phase(const ZoltTimer* timer) {
    return timer->timer_config.mode == ZoltTimerModeInterval && !timer->timer_config.interval.is_autostart_enabled;
}

// Cuts an id that is too long and ends the copy with a terminator in any case; the bounded length
// check does not read past the size, even if the source has no terminator.
void copy_card_id(char (&target)[ZOLT_TIMER_CARD_ID_SIZE], const char* source) {
    const size_t length = strnlen(source, ZOLT_TIMER_CARD_ID_SIZE - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

} // namespace

// Signed, so the result can be compared with and subtracted from the stored int64 timestamps
// without wrapping.
int64_t zolt_timer_now_ms(void) {
    return int64_t(mivo_hal_rtc_get_timestamp_ms());
}

const char* zolt_timer_state_name(ZoltTimerState state) {
    if(state >= ZoltTimerStateMax) mivo_crash("Invalid ZoltTimerState value");
    return kStateNames[state];
}

const char* zolt_timer_mode_name(ZoltTimerMode mode) {
    // Taking over an idle snapshot leaves the mode at ZoltTimerModeMax, so that value gets a name
    // here, while an invalid state crashes in zolt_timer_state_name.
    if(mode >= ZoltTimerModeMax) return "None";
    return zolt_timer_get_mode_names()[mode];
}

void zolt_timer_start_timer(ZoltTimer* timer) {
    // An Infinite run has 0 s remaining, so a polled update would end its phase at the first whole
    // second. It is marked as running but does not start the poll timer.
    if(timer->timer_config.mode != ZoltTimerModeInfinite) {
        mivo_event_loop_timer_start(timer->poll_timer, kZoltTimerPollPeriodMs);
    }
    // Counting begins now, so time spent paused is not charged to the phase.
    timer->prev_tick_timestamp_ms = zolt_timer_now_ms();
    timer->is_timer_running = true;
}

// The remaining and elapsed seconds stay as they are, which lets zolt_timer_start_timer continue a
// paused phase.
void zolt_timer_stop_timer(ZoltTimer* timer) {
    mivo_event_loop_timer_stop(timer->poll_timer);
    timer->is_timer_running = false;
}

void zolt_timer_update(ZoltTimer* timer, int64_t now_ms) {
    if(now_ms < timer->prev_tick_timestamp_ms) {
        /* The clock was set back: count on from the new time. */
        timer->prev_tick_timestamp_ms = now_ms;
        zolt_timer_publish_tick(timer);
        return;
    }
    /* 64 bits: a run restored from a snapshot taken weeks ago catches up all of it. */
    const int64_t span_ms = now_ms - timer->prev_tick_timestamp_ms;
    // Returning without moving prev_tick_timestamp_ms lets short spans add up: polls at 400, 800
    // and 1200 ms give one step at the third, with 200 ms carried over.
    if(span_ms < 1000) return;
    const int64_t steps = span_ms / 1000;
    for(int64_t step = 0; step < steps; step++) {
        const uint32_t increment = step_s(timer);
        // The end of a phase takes a step of its own: a 300 s phase reaches 0 after 300 steps,
        // shows 0, and changes state on the 301st. With autostart the remaining steps then count
        // into the new phase.
        if(timer->time_remaining_s < increment) {
            zolt_timer_next_state(timer, false);
            // Steps left over are dropped here, because there is no running phase to charge them
            // to.
            if(timer->state == ZoltTimerStateIdle || waits_for_start_after_phase(timer)) break;
            continue;
        }
        timer->time_remaining_s -= increment;
        timer->time_elapsed_s += increment;
        // A long catch-up publishes a single tick with the final numbers, not one for each second
        // passed.
        if(step == steps - 1) zolt_timer_publish_tick(timer);
    }
    /* The fraction of a second carries over; what a phase end cut short is dropped. */
    timer->prev_tick_timestamp_ms = now_ms - span_ms % 1000;
}

// Moves the run to its next phase. The forced flag stands for a start or a skip by request: the
// new phase then runs at once, even without autostart. An unforced call comes from a phase that
// ran out.
void zolt_timer_next_state(ZoltTimer* timer, bool forced) {
    const ZoltTimerState old_state = timer->state;
    const bool interval = timer->timer_config.mode == ZoltTimerModeInterval;
    // Counts work and rest phases together from 0, so even indexes are work and odd ones rest;
    // zolt_timer_apply_snapshot relies on this. A start from idle resets it to 0.
    timer->current_interval_index = old_state != ZoltTimerStateIdle && interval ? timer->current_interval_index + 1 : 0;

    ZoltTimerState new_state = ZoltTimerStateIdle;
    switch(old_state) {
    case ZoltTimerStateIdle: new_state = ZoltTimerStateWork; break;
    case ZoltTimerStateWork: {
        // There is no rest after the last work phase. Three cycles make 2 * 3 - 1 = 5 phases, with
        // indexes 0 to 4: after work at index 4 the index becomes 5, which is not below 5, and the
        // run goes idle.
        const int64_t phases = 2 * int64_t(timer->timer_config.interval.cycles_count) - 1;
        new_state = interval && int64_t(timer->current_interval_index) < phases ? ZoltTimerStateRest : ZoltTimerStateIdle;
        break;
    }
    case ZoltTimerStateRest:
        if(!interval) mivo_crash("Invalid timer mode in rest state");
        new_state = ZoltTimerStateWork;
        break;
    default: mivo_crash("Invalid ZoltTimerState value");
    }
    // Set before the calls below, because phase_length_s and the published events read the new
    // state.
    timer->state = new_state;
    MIVO_LOG_I(ZOLT_TIMER_TAG, "State change: %s -> %s", zolt_timer_state_name(old_state), zolt_timer_state_name(new_state));

    if(new_state != ZoltTimerStateIdle) {
        timer->time_elapsed_s = 0;
        timer->time_remaining_s = phase_length_s(timer);
        if((interval && timer->timer_config.interval.is_autostart_enabled) || forced) {
            zolt_timer_start_timer(timer);
            zolt_timer_publish_state_changed(timer);
            zolt_timer_publish_tick(timer);
        } else {
            /* The new phase waits for a start and is announced then. */
            zolt_timer_stop_timer(timer);
            zolt_timer_publish_interval_ended(timer, false);
        }
    } else {
        zolt_timer_stop_timer(timer);
        zolt_timer_publish_state_changed(timer);
        // Reaching the end of the run reports an ended interval for a skip as well; the flag tells
        // subscribers which of the two it was.
        zolt_timer_publish_interval_ended(timer, forced);
    }
}

// Describes the run as it stands now, in last_known_snapshot. The fresh timestamp makes it newer
// than earlier snapshots as long as the clock has not gone back.
void zolt_timer_capture_snapshot(ZoltTimer* timer) {
    ZoltTimerSnapshot& snapshot = timer->last_known_snapshot;
    snapshot.timestamp_ms = zolt_timer_now_ms();
    snapshot.app_config = timer->app_config;
    if(timer->state == ZoltTimerStateIdle) {
        /* The rest of the union keeps its old content; it is not part of the text. */
        snapshot.type = ZoltTimerSnapshotTypeNotStarted;
        return;
    }
    copy_card_id(snapshot.common.card_id, timer->card_id);
    snapshot.common.is_paused = !timer->is_timer_running;
    switch(timer->timer_config.mode) {
    case ZoltTimerModeInfinite: snapshot.type = ZoltTimerSnapshotTypeInfinite; break;
    case ZoltTimerModeSimple:
        snapshot.type = ZoltTimerSnapshotTypeSimple;
        // Just the time left is kept for this mode, so a restored countdown starts with 0 s
        // elapsed.
        snapshot.simple.time_left_ms = timer->time_remaining_s * 1000;
        break;
    case ZoltTimerModeInterval:
        snapshot.type = ZoltTimerSnapshotTypeInterval;
        snapshot.interval.state.index = timer->current_interval_index;
        snapshot.interval.state.time_left_ms = timer->time_remaining_s * 1000;
        // The total is built from the live counters, not the configured length, because Add time
        // may have changed the phase. With 900 s left and 300 s elapsed it is 1,200,000 ms, from
        // which zolt_timer_apply_snapshot gets the 300 s back.
        snapshot.interval.state.time_total_ms = (timer->time_remaining_s + timer->time_elapsed_s) * 1000;
        snapshot.interval.config = timer->timer_config.interval;
        break;
    default: mivo_crash("Invalid ZoltTimerMode value");
    }
}

namespace {

// The run works on copies, so later edits to the slot do not touch a run in progress. Callers do
// this in idle, as it replaces the configuration the current phase depends on.
void load_slot(ZoltTimer* timer, ZoltTimerProfileId profile_id) {
    const ZoltTimerSettings& slot = timer->settings[profile_id];
    timer->app_config = slot.profile.app_config;
    timer->timer_config = slot.profile.timer_config;
    copy_card_id(timer->card_id, slot.profile.metadata.card_id);
    timer->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

/* The run loaded into the timer starts from idle, or the phase in hand resumes. */
void start_or_resume(ZoltTimer* timer) {
    if(timer->state == ZoltTimerStateIdle) {
        // The mode goes out first; zolt_timer_next_state then announces the state and the tick
        // that belong to it.
        zolt_timer_publish_mode_changed(timer);
        zolt_timer_next_state(timer, true);
        MIVO_LOG_I(ZOLT_TIMER_TAG, "Started");
    } else {
        // Also the way out of a phase that waits for a start: its length was already loaded by
        // zolt_timer_next_state.
        zolt_timer_start_timer(timer);
        zolt_timer_publish_initial_state(timer);
        MIVO_LOG_I(ZOLT_TIMER_TAG, "Resumed");
    }
    zolt_timer_capture_and_publish(timer);
}

} // namespace

// Outside idle the profile id is ignored and the phase in hand resumes.
void zolt_timer_handle_start(ZoltTimer* timer, ZoltTimerProfileId profile_id) {
    if(timer->state == ZoltTimerStateIdle) load_slot(timer, profile_id);
    start_or_resume(timer);
}

void zolt_timer_smart_start(ZoltTimer* timer) {
    if(timer->state == ZoltTimerStateIdle) {
        load_slot(timer, ZoltTimerProfileIdZolt);
        // Changes the run's copy alone; the stored slot keeps its own setting.
        timer->app_config.is_smart_home_enabled = true;
        zolt_timer_start_app(timer, &timer->app_config);
    }
    start_or_resume(timer);
}

// The state turns idle before the events and the capture, so they describe a stopped run. Unlike
// the natural end in zolt_timer_next_state, no ended interval is published.
void zolt_timer_handle_stop(ZoltTimer* timer) {
    if(timer->state == ZoltTimerStateIdle) return;
    timer->state = ZoltTimerStateIdle;
    zolt_timer_stop_timer(timer);
    zolt_timer_publish_state_changed(timer);
    MIVO_LOG_I(ZOLT_TIMER_TAG, "Stopped");
    zolt_timer_capture_and_publish(timer);
}

void zolt_timer_handle_toggle(ZoltTimer* timer) {
    /* Idle has nothing to pause or resume: counting there would start a run of a stale (or no)
     * mode by itself. */
    if(timer->state == ZoltTimerStateIdle) return;
    if(timer->is_timer_running) {
        zolt_timer_stop_timer(timer);
        MIVO_LOG_I(ZOLT_TIMER_TAG, "Paused");
    } else {
        zolt_timer_start_timer(timer);
        MIVO_LOG_I(ZOLT_TIMER_TAG, "Resumed");
    }
    zolt_timer_publish_paused(timer);
    zolt_timer_capture_and_publish(timer);
}

void zolt_timer_handle_skip(ZoltTimer* timer) {
    // A paused phase, or one waiting for its start, cannot be skipped.
    if(!timer->is_timer_running) return;
    zolt_timer_next_state(timer, true);
    zolt_timer_capture_and_publish(timer);
    MIVO_LOG_I(ZOLT_TIMER_TAG, "Skipped");
}

void zolt_timer_handle_finalize(ZoltTimer* timer) {
    if(timer->state != ZoltTimerStateIdle) return;
    // In idle this captures a not-started snapshot with a new timestamp, which peers can tell from
    // an earlier one.
    zolt_timer_capture_and_publish(timer);
    MIVO_LOG_I(ZOLT_TIMER_TAG, "Finalized");
}

// Moves the time left by whole steps of the given minutes, snapping to a multiple of the step, and
// works only while the timer runs.
void zolt_timer_handle_add_time(ZoltTimer* timer, int32_t time_minutes) {
    if(!timer->is_timer_running) return;
    if(timer->timer_config.mode == ZoltTimerModeInfinite) {
        if(time_minutes <= 0) return;
        timer->timer_config.mode = ZoltTimerModeSimple;
        timer->time_remaining_s = kInfiniteToSimpleS;
        timer->time_elapsed_s = 0;
        // Needed although the run already counts as running: the poll timer was not started for
        // Infinite, and without it the countdown would stand still.
        zolt_timer_start_timer(timer);
        zolt_timer_publish_initial_state(timer);
        return;
    }
    /* 64 bits: no minute count overflows, and a step of 0 changes nothing. */
    const int64_t step = 60 * int64_t(time_minutes);
    const int64_t left = timer->time_remaining_s;
    if(step == 0) return;
    // Below the minimum a reduction would be raised to 300 s by the limit further down and so
    // lengthen the phase.
    if(step < 0 && left < kAddTimeMinS) return;
    const int64_t size = step < 0 ? -step : step;
    int64_t result;
    // With a step of 300 s, 900 s left becomes 1200 or 600. 1000 s is not a multiple, so it moves
    // to the nearest multiple in the direction asked for: 1200 when adding, 900 when reducing.
    if(left % size == 0) {
        result = left + step;
    } else if(step > 0) {
        result = (left / size + 1) * size;
    } else {
        result = (left / size) * size;
    }
    // Adding 60 s to 100 s gives 120 s, which this raises to 300 s.
    if(result < kAddTimeMinS) result = kAddTimeMinS;
    if(result > kAddTimeMaxS) result = kAddTimeMaxS;
    timer->time_remaining_s = uint32_t(result);
    zolt_timer_start_timer(timer);
    zolt_timer_publish_tick(timer);
    zolt_timer_capture_and_publish(timer);
    MIVO_LOG_I(ZOLT_TIMER_TAG, "Interval override");
}

// Takes over a run described by a snapshot. The checks come before the first change, so a rejected
// snapshot leaves the current run untouched.
void zolt_timer_apply_snapshot(ZoltTimer* timer, const ZoltTimerSnapshot* snapshot) {
    // An equal timestamp counts as the device's own message coming back; applying it would publish
    // it again and keep the exchange going.
    if(snapshot->timestamp_ms <= timer->last_known_snapshot.timestamp_ms) {
        MIVO_LOG_D(ZOLT_TIMER_TAG, "Ignoring stale/own snapshot with timestamp %" PRId64, snapshot->timestamp_ms);
        return;
    }
    if(!zolt_timer_snapshot_is_valid(snapshot)) {
        MIVO_LOG_W(ZOLT_TIMER_TAG, "Ignoring invalid snapshot with timestamp %" PRId64, snapshot->timestamp_ms);
        return;
    }
    // Stopped first, so that a paused snapshot stays stopped; a running one is started again
    // below.
    zolt_timer_stop_timer(timer);
    switch(snapshot->type) {
    case ZoltTimerSnapshotTypeNotStarted:
        timer->timer_config.mode = ZoltTimerModeMax;
        timer->state = ZoltTimerStateIdle;
        break;
    case ZoltTimerSnapshotTypeInfinite:
        timer->timer_config.mode = ZoltTimerModeInfinite;
        timer->state = ZoltTimerStateWork;
        break;
    case ZoltTimerSnapshotTypeSimple:
        timer->timer_config.mode = ZoltTimerModeSimple;
        timer->state = ZoltTimerStateWork;
        timer->time_elapsed_s = 0;
        timer->time_remaining_s = snapshot->simple.time_left_ms / 1000;
        break;
    case ZoltTimerSnapshotTypeInterval: {
        const ZoltTimerSnapshotInterval& interval = snapshot->interval;
        timer->timer_config.mode = ZoltTimerModeInterval;
        timer->current_interval_index = interval.state.index;
        // Phases alternate from index 0, so an odd index is a rest.
        timer->state = interval.state.index % 2 ? ZoltTimerStateRest : ZoltTimerStateWork;
        timer->time_elapsed_s = (interval.state.time_total_ms - interval.state.time_left_ms) / 1000;
        timer->time_remaining_s = interval.state.time_left_ms / 1000;
        timer->timer_config.interval = interval.config;
        break;
    }
    default: mivo_crash("Invalid ZoltTimerSnapshotType value");
    }
    timer->last_known_snapshot = *snapshot;
    if(snapshot->type != ZoltTimerSnapshotTypeNotStarted) copy_card_id(timer->card_id, snapshot->common.card_id);
    timer->app_config = snapshot->app_config;

    if(timer->state != ZoltTimerStateIdle) {
        // Starting sets prev_tick_timestamp_ms to the present, so the snapshot's own time must be
        // written after it. If a snapshot is 90 s old with 300 s left, 300 is published first and
        // the next update counts down to 210, demo steps aside.
        if(!snapshot->common.is_paused) zolt_timer_start_timer(timer);
        /* The next poll catches up the time since the snapshot was taken. */
        timer->prev_tick_timestamp_ms = snapshot->timestamp_ms;
        zolt_timer_start_app(timer, &timer->app_config);
        zolt_timer_publish_initial_state(timer);
    } else {
        zolt_timer_publish_state_changed(timer);
        zolt_timer_exit_app(timer);
    }
    // Scheduled without a new capture, so the snapshot goes out and is stored under the timestamp
    // it arrived with.
    zolt_timer_schedule_snapshot_publication(timer);
}

// Decides by timestamp whether a profile replaces the stored one, in memory only; saving and
// publishing are left to the caller. If 1000 is stored, 900 is outdated, 1000 is the device's own,
// and 1500 is accepted.
ZoltTimerSetProfileResult zolt_timer_set_profile_internal(ZoltTimer* timer, ZoltTimerProfileId id,
    const ZoltTimerProfile* profile) {
    if(!zolt_timer_profile_is_valid(profile)) {
        MIVO_LOG_E(ZOLT_TIMER_TAG, "Ignoring invalid profile with timestamp %" PRId64, profile->timestamp_ms);
        return ZoltTimerSetProfileResultRejectedInvalid;
    }
    ZoltTimerProfile& stored = timer->settings[id].profile;
    if(profile->timestamp_ms < stored.timestamp_ms) {
        MIVO_LOG_D(ZOLT_TIMER_TAG, "Ignoring stale profile with timestamp %" PRId64, profile->timestamp_ms);
        return ZoltTimerSetProfileResultRejectedOutdated;
    }
    if(profile->timestamp_ms == stored.timestamp_ms) {
        MIVO_LOG_D(ZOLT_TIMER_TAG, "Ignoring own profile with timestamp %" PRId64, profile->timestamp_ms);
        return ZoltTimerSetProfileResultRejectedOwn;
    }
    stored = *profile;
    const int64_t now = zolt_timer_now_ms();
    if(profile->timestamp_ms > now) {
        MIVO_LOG_W(ZOLT_TIMER_TAG, "Profile from the future with timestamp %" PRId64, profile->timestamp_ms);
        // A timestamp ahead of the clock is pulled back to the present. Kept as it was, it would
        // make edits on this device look outdated until the clock caught up.
        stored.timestamp_ms = now;
        return ZoltTimerSetProfileResultAcceptedFromFuture;
    }
    return ZoltTimerSetProfileResultAccepted;
}

void zolt_timer_handle_set_profile(ZoltTimer* timer, ZoltTimerProfileId id, const ZoltTimerProfile* profile,
    bool is_from_cloud) {
    const ZoltTimerSetProfileResult result = zolt_timer_set_profile_internal(timer, id, profile);
    if(result == ZoltTimerSetProfileResultAccepted || result == ZoltTimerSetProfileResultAcceptedFromFuture) {
        zolt_timer_settings_save(id, &timer->settings[id]);
    }
    /* A profile from the future is stored under the device's clock. Sent back to a cloud peer
     * whose clock runs ahead, that copy would be older than the peer's, which answers it with
     * its own, and the two would trade it for ever: the cloud already has it, so only the
     * device hears of it. From the device's own clients it goes out as any accepted one. */
    if(result == ZoltTimerSetProfileResultAcceptedFromFuture && is_from_cloud) {
        zolt_timer_announce_profile(timer, id);
        return;
    }
    /* An outdated profile is answered with the newer own one. */
    if(result == ZoltTimerSetProfileResultAccepted || result == ZoltTimerSetProfileResultAcceptedFromFuture ||
        result == ZoltTimerSetProfileResultRejectedOutdated) {
        // An invalid profile or the device's own gets no answer.
        zolt_timer_schedule_profile_publication(timer, id);
    }
}

// Replaces the configuration and demo flag but keeps the slot's title, card id and sort order. A
// run in progress keeps the copies it was started with.
void zolt_timer_handle_set_preset(ZoltTimer* timer, ZoltTimerProfileId id, const ZoltTimerPreset* preset) {
    ZoltTimerSettings& slot = timer->settings[id];
    slot.profile.app_config = preset->app_config;
    slot.profile.timer_config = preset->timer_config;
    slot.is_demo_mode_enabled = preset->is_demo_mode_enabled;
    // The new timestamp lets the edit win over the profile the peers hold.
    slot.profile.timestamp_ms = zolt_timer_now_ms();
    zolt_timer_settings_save(id, &slot);
    zolt_timer_schedule_profile_publication(timer, id);
}
