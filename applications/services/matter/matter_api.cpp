/* The public calls: blocking ones take the API semaphore, hand their message to the service
 * thread and wait until it has been answered. */
#include "matter_cd.h"
#include "matter_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

namespace {

// Carries a message through one full exchange. The semaphore taken here is released by
// matter_complete on the service thread, not in this function, so it covers the whole time the
// request is in hand and keeps a second caller from overwriting matter->current. Waiting longer
// than kMatterApiWaitMs for the slot gives MatterStatusTimeout with nothing sent.
MatterStatus request(Matter* matter, MatterApiMessage message) {
    mivo_check(matter != nullptr);
    if(mivo_semaphore_acquire(matter->api_semaphore, kMatterApiWaitMs) != MivoStatusOk) return MatterStatusTimeout;
    MatterStatus status = MatterStatusTimeout;
    // The service thread writes its answer through this pointer into the stack frame below. That
    // is valid because the wait further down does not end before matter_complete has stored the
    // status and opened the lock.
    message.status = &status;
    message.lock = mivo_api_lock_alloc_locked();
    MivoApiLock lock = message.lock;
    matter->current = message;
    // The event must follow the assignment to matter->current, since the service thread reads the
    // request from there once it is woken.
    mivo_event_loop_set_custom_event(matter->event_loop, MatterCustomEventRequest);
    mivo_api_lock_wait_unlock_and_free(lock);
    return status;
}

MatterApiMessage message_of(MatterApiMessageType type) {
    MatterApiMessage message = {};
    message.type = type;
    return message;
}

} // namespace

// The state travels as one byte. Unknown is a value the record can hold but not one that can be
// requested, so the check stops the program on it.
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    mivo_check(state == MatterSwitchStateOff || state == MatterSwitchStateOn);
    MatterApiMessage message = message_of(MatterApiMessageTypeSetSwitchState);
    message.data.byte = state;
    return request(matter, message);
}

MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    mivo_check(mode <= MatterSwitchStartupModeLast);
    MatterApiMessage message = message_of(MatterApiMessageTypeSetSwitchStartupMode);
    message.data.byte = mode;
    return request(matter, message);
}

// The service thread fills *info while this call is blocked, so a caller can pass the address of a
// local variable.
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info) {
    mivo_check(info != nullptr);
    MatterApiMessage message = message_of(MatterApiMessageTypeStartCommissioning);
    message.data.info = info;
    return request(matter, message);
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics) {
    mivo_check(fabrics != nullptr);
    MatterApiMessage message = message_of(MatterApiMessageTypeGetFabrics);
    message.data.fabrics = fabrics;
    return request(matter, message);
}

MatterStatus matter_factory_reset(Matter* matter) {
    return request(matter, message_of(MatterApiMessageTypeFactoryReset));
}

MatterStatus matter_reset_pairings(Matter* matter) {
    return request(matter, message_of(MatterApiMessageTypeResetPairings));
}

MivoPubSub* matter_get_pubsub(Matter* matter) {
    mivo_check(matter != nullptr);
    return matter->event_pubsub;
}

MivoState* matter_get_switch_state(Matter* matter) {
    mivo_check(matter != nullptr);
    return matter->switch_state;
}

MatterCertificationConfig matter_get_certification_config(Matter* matter) {
    mivo_check(matter != nullptr);
    /* Set once before the record exists and never changed. */
    return matter->certification;
}

// Writes the file on the caller's own thread without the semaphore or a message. The configuration
// held in the record stays as it was, so matter_get_certification_config keeps returning the old
// one until the file is loaded again.
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type) {
    mivo_check(matter != nullptr && type < MatterCertificationTypeMax);
    return matter_cd_save_selection(type);
}
