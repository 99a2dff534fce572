/* The service's public requests: posted ones are copied into the queue, blocking ones wait
 * until the service thread has answered. */
#include <cstring>

#include "mivo/core/check.h"
#include "zolt_timer_i.h"

namespace {

// Zeroing gives two defaults the callers rely on: a null `lock`, which marks the message as
// posted, and is_from_cloud false for local profiles.
ZoltTimerApiMessage message_of(ZoltTimerApiMessageType type) {
    ZoltTimerApiMessage message;
    std::memset(&message, 0, sizeof(message));
    message.type = type;
    return message;
}

// The queue keeps a copy, so a temporary can be passed. With MivoWaitForever a full queue delays
// the caller instead of losing the request, unlike the MQTT path.
void post(ZoltTimer* timer, const ZoltTimerApiMessage& message) {
    mivo_check(timer != nullptr);
    mivo_check(mivo_message_queue_put(timer->api_queue, &message, MivoWaitForever) == MivoStatusOk);
}

// Takes the message by reference to a non-const object because it fills in the lock itself.
void post_and_wait(ZoltTimer* timer, ZoltTimerApiMessage& message) {
    mivo_check(timer != nullptr);
    /* The service thread waiting on itself never wakes: event subscribers must not ask. */
    mivo_check(mivo_thread_get_current_id() != timer->thread_id);
    // Created already locked and before the put: the service may handle the message at once, and
    // its unlock must find the lock in place. The waiting side frees it, not the service.
    message.lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(timer->api_queue, &message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message.lock);
}

} // namespace

// The id is checked here, in the caller's thread, so a bad one stops at its source instead of
// later inside the service.
void zolt_timer_start(ZoltTimer* timer, ZoltTimerProfileId profile_id) {
    mivo_check(profile_id < ZoltTimerProfileIdMax);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeStart);
    message.data.profile_id = profile_id;
    post(timer, message);
}

// These four carry no arguments. Whether they have an effect is decided by the timer's state when
// the message is handled, not when it is posted.
void zolt_timer_stop(ZoltTimer* timer) { post(timer, message_of(ZoltTimerApiMessageTypeStop)); }
void zolt_timer_toggle(ZoltTimer* timer) { post(timer, message_of(ZoltTimerApiMessageTypeToggle)); }
void zolt_timer_skip(ZoltTimer* timer) { post(timer, message_of(ZoltTimerApiMessageTypeSkip)); }
void zolt_timer_finalize(ZoltTimer* timer) { post(timer, message_of(ZoltTimerApiMessageTypeFinalize)); }

// The sign is kept as given and no range is checked here; the service's handler gets the number
// unchanged.
void zolt_timer_add_time(ZoltTimer* timer, int32_t time_minutes) {
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeAddTime);
    message.data.time_minutes = time_minutes;
    post(timer, message);
}

// The snapshot is copied into the message, so the caller may reuse its own as soon as this
// returns. The null check must come before that copy.
void zolt_timer_set_snapshot(ZoltTimer* timer, const ZoltTimerSnapshot* snapshot) {
    mivo_check(snapshot != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeSetSnapshot);
    message.data.snapshot = *snapshot;
    post(timer, message);
}

void zolt_timer_set_profile(ZoltTimer* timer, ZoltTimerProfileId profile_id, const ZoltTimerProfile* profile) {
    mivo_check(profile_id < ZoltTimerProfileIdMax && profile != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeSetProfile);
    message.data.set_profile.profile_id = profile_id;
    message.data.set_profile.profile = *profile;
    post(timer, message);
}

// Like the profile, the preset travels by value; a return means it is queued, not yet stored.
void zolt_timer_set_preset(ZoltTimer* timer, ZoltTimerProfileId profile_id, const ZoltTimerPreset* preset) {
    mivo_check(profile_id < ZoltTimerProfileIdMax && preset != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeSetPreset);
    message.data.set_preset.profile_id = profile_id;
    message.data.set_preset.preset = *preset;
    post(timer, message);
}

// Only the pointer travels. The service writes to `out` directly, and the wait keeps the caller's
// object alive until that is done.
void zolt_timer_get_run_info(ZoltTimer* timer, ZoltTimerRunInfo* out) {
    mivo_check(out != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeGetRunInfo);
    message.data.run_info = out;
    post_and_wait(timer, message);
}

void zolt_timer_get_snapshot(ZoltTimer* timer, ZoltTimerSnapshot* out) {
    mivo_check(out != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeGetSnapshot);
    message.data.snapshot_out = out;
    post_and_wait(timer, message);
}

void zolt_timer_get_profile(ZoltTimer* timer, ZoltTimerProfileId profile_id, ZoltTimerProfile* out) {
    mivo_check(profile_id < ZoltTimerProfileIdMax && out != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeGetProfile);
    // Filled by position: the id first, then the destination.
    message.data.get_profile = {profile_id, out};
    post_and_wait(timer, message);
}

void zolt_timer_get_preset(ZoltTimer* timer, ZoltTimerProfileId profile_id, ZoltTimerPreset* out) {
    mivo_check(profile_id < ZoltTimerProfileIdMax && out != nullptr);
    ZoltTimerApiMessage message = message_of(ZoltTimerApiMessageTypeGetPreset);
    message.data.get_preset = {profile_id, out};
    post_and_wait(timer, message);
}

// Answers without the queue, so it also works on the service thread. The pointer is set in
// zolt_timer_alloc before the record is published.
MivoPubSub* zolt_timer_get_pubsub(ZoltTimer* timer) {
    mivo_check(timer != nullptr);
    return timer->event_pubsub;
}

MivoPubSub* zolt_timer_get_profiles_pubsub(ZoltTimer* timer) {
    mivo_check(timer != nullptr);
    return timer->profiles_pubsub;
}
