/* The time service thread: requests, the sync timer, the Wi-Fi trigger and the outcome of each
 * synchronisation, all on one event loop. */
#include "time_service.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_rtc.h"
#include "time_i.h"
#include "time_wifi_link.h"

namespace {

// Runs the time service on one event loop. The sync timer, a new Wi-Fi connection or newly enabled
// settings start an update thread, one at a time; its outcome comes back as custom events, on
// which the loop joins the thread and arms the one-shot timer for the next run. Other threads post
// a message and block until the loop has answered it. Settings and schedule are changed here on
// the service thread, which is why no mutex guards them.
uint32_t seconds_to_ms(int32_t seconds) {
    return static_cast<uint32_t>(seconds) * 1000u;
}

/* An interval stretched by the server's RATE kisses, never beyond the longest background one. */
uint32_t scaled_ms(Time* time, int32_t seconds) {
    // The product needs 64 bits: 172800 s times a scale of 65536 is over 11 billion. An interval
    // of 10800 s at scale 4 becomes 43200 s; at scale 32 it would be 345600 s and is cut to 172800
    // s, which still fits 32 bits as milliseconds.
    uint64_t scaled = uint64_t(seconds) * time->interval_scale;
    if(scaled > TIME_BACKGROUND_SYNC_INTERVAL_MAX) scaled = TIME_BACKGROUND_SYNC_INTERVAL_MAX;
    return seconds_to_ms(int32_t(scaled));
}

void start_update(Time* time) {
    if(time->is_time_update_ongoing) {
        MIVO_LOG_T(TIME_TAG, "update already running");
        return;
    }
    if(time->server_refused) {
        MIVO_LOG_W(TIME_TAG, "Time server refused us: not asked again until its settings change");
        return;
    }
    // Stays set until finish_update, so triggers that come in between are dropped, not queued.
    time->is_time_update_ongoing = true;
    MIVO_LOG_D(TIME_TAG, "Starting thread...");
    time->update_thread = mivo_thread_alloc_ex(TIME_UPDATE_THREAD_NAME, TIME_UPDATE_THREAD_STACK, time_update_thread, time);
    mivo_thread_start(time->update_thread);
}

void start_update_pending(void* context) {
    start_update(static_cast<Time*>(context));
}

void on_sync_timer(void* context) {
    MIVO_LOG_T(TIME_TAG, "updating: background timer fired");
    start_update(static_cast<Time*>(context));
}

void finish_update(Time* time, bool succeeded, uint32_t kiss) {
    if(time->update_thread != nullptr) {
        // The outcome event can arrive while the thread is still returning, so it is joined before
        // it is freed. This also has to happen before the flag is cleared, as the next start
        // overwrites the pointer.
        mivo_thread_join(time->update_thread);
        mivo_thread_free(time->update_thread);
        time->update_thread = nullptr;
    }
    time->is_time_update_ongoing = false;
    if(succeeded) {
        MIVO_LOG_D(TIME_TAG, "SNTP time update successful");
    } else {
        MIVO_LOG_E(TIME_TAG, "SNTP time update failed");
    }
    if(kiss & TimeEventServerRefused) {
        time->server_refused = true;
        // The return below skips the timer start, so no further run is scheduled; new settings
        // clear the refusal.
        mivo_event_loop_timer_stop(time->sync_timer);
        time->status = TimeStatusRetry;
        return;
    }
    if(kiss & TimeEventServerSlowDown) {
        // The scale goes 1, 2, 4 and so on and stops at 65536, so repeated kisses cannot overflow
        // it to 0.
        if(time->interval_scale < (1u << 16)) time->interval_scale *= 2;
        MIVO_LOG_W(TIME_TAG, "Time server asks for fewer requests: intervals now x%lu",
            static_cast<unsigned long>(time->interval_scale));
    }
    // The settings may have been disabled during the run; starting the timer now would undo the
    // stop made by set_settings.
    if(!time->settings.is_enabled) return;
    if(succeeded) {
        mivo_event_loop_timer_start(time->sync_timer, scaled_ms(time, time->settings.background_sync_interval));
        time->status = TimeStatusInSync;
    } else {
        // The scale applies to retries too: after one slow-down kiss a retry interval of 600 s
        // becomes 1200 s.
        mivo_event_loop_timer_start(time->sync_timer, scaled_ms(time, time->settings.retry_sync_interval));
        time->status = TimeStatusRetry;
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* time = static_cast<Time*>(context);
    if(events & TimeEventWifiConnected) {
        MIVO_LOG_T(TIME_TAG, "updating: wi-fi connected");
        start_update(time);
    }
    /* Both outcomes in one delivery cannot happen: one run at a time raises one. */
    const uint32_t kiss = events & (TimeEventServerRefused | TimeEventServerSlowDown);
    // A kiss counts only when it is delivered with an outcome: events of 18 (2 + 16) mean a failed
    // run that also doubles the intervals.
    if(events & TimeEventUpdateSuccess) finish_update(time, true, kiss);
    if(events & TimeEventUpdateFailure) finish_update(time, false, kiss);
}

/* On the thread that changed the Wi-Fi state: only an event for the loop. */
void on_wifi_state(const void* value, void* context) {
    auto* time = static_cast<Time*>(context);
    const WifiState state = static_cast<const WifiInfo*>(value)->state;
    const WifiState previous = time->last_wifi_state;
    time->last_wifi_state = state;
    // Only the change to connected counts, so further reports during a connection start nothing.
    // The state begins as unknown, so a first report of connected counts as a change.
    if(state == WifiStateConnected && previous != WifiStateConnected) {
        mivo_event_loop_set_custom_event(time->event_loop, TimeEventWifiConnected);
    }
}

bool set_settings(Time* time, const TimeSettings* settings) {
    /* The ranges hold for every caller, not only for the file: an interval of 0 would start
     * one exchange after another. */
    if(!time_settings_valid(settings)) {
        MIVO_LOG_W(TIME_TAG, "Settings out of range refused");
        return false;
    }
    // Saved before it is copied, so that after a failed save the service goes on with the old
    // settings.
    if(!time_settings_save(settings)) return false;
    time->settings = *settings;
    /* New settings, maybe a new server: its kisses are the old one's. */
    time->server_refused = false;
    time->interval_scale = 1;
    mivo_state_set(time->settings_state, &time->settings);
    if(time->settings.is_enabled) {
        // Runs on a later turn of the loop. If an update is still running then, this start is
        // dropped, and the outcome of that run arms the timer with the new intervals.
        mivo_event_loop_pend_callback(time->event_loop, start_update_pending, time);
    } else {
        mivo_event_loop_timer_stop(time->sync_timer);
    }
    return true;
}

LocalTime local_time_now(Time* time) {
    DateTimeMs utc;
    mivo_hal_rtc_get_datetime(&utc);
    return time_local_time_of(&time->settings.timezone, &utc.dt);
}

void on_message(MivoEventLoopObject object, void* context) {
    auto* time = static_cast<Time*>(context);
    TimeMessage message;
    // A timeout of 0 keeps the loop from blocking if the queue turns out to be empty.
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) != MivoStatusOk) return;
    bool success = true;
    switch(message.type) {
    case TimeMessageTypeGetSettings:
        *message.data.settings_out = time->settings;
        break;
    case TimeMessageTypeSetSettings:
        success = set_settings(time, message.data.settings_in);
        break;
    case TimeMessageTypeGetLocalTime:
        *message.data.local_time = local_time_now(time);
        break;
    default:
        mivo_crash("TimeSrv: unknown message");
    }
    // The result goes out before the unlock: the message's pointers lead to the caller's
    // variables, which may be gone as soon as the caller wakes.
    if(message.is_success != nullptr) *message.is_success = success;
    mivo_api_lock_unlock(message.lock);
}

void post_and_wait(Time* time, TimeMessage* message) {
    mivo_check(time != nullptr);
    // Created locked before the message is posted, so an answer that comes before the wait begins
    // is not lost. With four messages already queued, the put itself waits for room.
    message->lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(time->queue, message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message->lock);
}

} // namespace

int32_t time_srv(void* context) {
    (void)context;
    MIVO_LOG_I(TIME_TAG, "Service starting...");
    auto* time = static_cast<Time*>(calloc(1, sizeof(Time)));
    mivo_check(time != nullptr);
    // The zero left by calloc would turn every scaled interval into 0.
    time->interval_scale = 1;
    time->event_loop = mivo_event_loop_alloc();
    time->queue = mivo_message_queue_alloc(TIME_MESSAGE_QUEUE_LENGTH, sizeof(TimeMessage));
    time->sync_timer = mivo_event_loop_timer_alloc(time->event_loop, on_sync_timer, MivoEventLoopTimerTypeOnce, time);
    /* Missing or invalid values fall back to their defaults, and the file is repaired. */
    time_settings_load(&time->settings);
    time->settings_state = mivo_state_alloc(sizeof(TimeSettings));
    mivo_state_set(time->settings_state, &time->settings);
    time->status = TimeStatusBoot;
    if(time->settings.is_enabled) {
        mivo_event_loop_timer_start(time->sync_timer, seconds_to_ms(time->settings.boot_delay));
    }
    mivo_event_loop_subscribe_message_queue(time->event_loop, time->queue, MivoEventLoopEventIn, on_message, time);
    mivo_event_loop_set_custom_event_callback(time->event_loop, on_custom_event, time);
    // Set before subscribing, because the callback compares against it.
    time->last_wifi_state = WifiStateUnknown;
    time->wifi = mivo_record_open("wifi");
    mivo_state_subscribe(time_wifi_link_state(time->wifi), on_wifi_state, time);
    // Published last, so that whoever opens the record finds the queue, the settings and their
    // state ready.
    mivo_record_create(TIME_RECORD, time);
    mivo_event_loop_run(time->event_loop);
    mivo_crash("TimeSrv returned");
}

void time_get_settings(Time* time, TimeSettings* out) {
    mivo_check(out != nullptr);
    TimeMessage message = {};
    message.type = TimeMessageTypeGetSettings;
    message.data.settings_out = out;
    post_and_wait(time, &message);
}

bool time_set_settings(Time* time, const TimeSettings* settings) {
    mivo_check(settings != nullptr);
    // Stays on this stack, as does the message; that works because the call does not return before
    // the service has answered.
    bool success = false;
    TimeMessage message = {};
    message.type = TimeMessageTypeSetSettings;
    message.is_success = &success;
    message.data.settings_in = settings;
    post_and_wait(time, &message);
    return success;
}

LocalTime time_get_local_time(Time* time) {
    LocalTime local = {};
    TimeMessage message = {};
    message.type = TimeMessageTypeGetLocalTime;
    message.data.local_time = &local;
    post_and_wait(time, &message);
    return local;
}

MivoState* time_get_settings_state(Time* time) {
    mivo_check(time != nullptr);
    // Read directly, without a message: the pointer is set before the record is published and is
    // not changed afterwards.
    return time->settings_state;
}
