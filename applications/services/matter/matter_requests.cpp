/* The requests' handlers and the co-processor's frames, on the service thread. One request is in
 * hand at a time; the frames that answer it (BackendReady, PairingCodes) complete it. */
#include <cstdio>
#include <cstring>

#include "matter_cd.h"
#include "matter_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_rtc.h"
#include "mivo_hal_version.h"
#include "power.h"

namespace {

/* A board whose OTP block holds no hardware version identifies as this one. */
constexpr uint8_t kFallbackHwVersion = 4;
constexpr const char* kFallbackHwVersionCode = "4.R15.B7.C2";

// One status covers both failures: no channel, and a frame that was not taken whole within
// kMatterSendTimeoutMs. A partly sent frame is not resumed.
MatterStatus send(Matter* matter, const MatterFrame& frame) {
    if(!matter->channel) return MatterStatusTimeout;
    size_t sent = intercom_tx(matter->channel, frame.bytes, sizeof(frame.bytes), kMatterSendTimeoutMs);
    return sent == sizeof(frame.bytes) ? MatterStatusOk : MatterStatusTimeout;
}

void publish(Matter* matter, const MatterEvent& event) {
    mivo_pubsub_publish(matter->event_pubsub, &event);
}

// The local starts as Unknown and is then overwritten with a copy of the stored byte.
uint8_t switch_state(Matter* matter) {
    uint8_t state = MatterSwitchStateUnknown;
    mivo_state_get(matter->switch_state, &state);
    return state;
}

/* Subscribers hear only real changes: a report of the state the switch already has is none. */
void store_switch_state(Matter* matter, uint8_t state) {
    if(switch_state(matter) != state) mivo_state_set(matter->switch_state, &state);
}

// Sends the declaration and the hardware version as one frame. An Ok from here means that the
// frame went out. The backend counts as ready when BackendReady arrives, which is why handle keeps
// the request in hand after it.
MatterStatus init_backend(Matter* matter) {
    const MatterCertificationType type = matter->certification.actual;
    if(type >= MatterCertificationTypeMax) return MatterStatusBadConfig;
    uint8_t cd[MATTER_CD_MAX_SIZE];
    size_t cd_size = matter_cd_read(type, cd, sizeof(cd));
    if(cd_size == 0) {
        MIVO_LOG_E(MATTER_TAG, "Failed to read certification data file");
        return MatterStatusFsError;
    }
    MIVO_LOG_D(MATTER_TAG, "Certification data file read success");
    uint8_t version = mivo_hal_version_get_hw_version();
    const char* code = mivo_hal_version_get_hw_version_code();
    // The number and the code text are replaced together, so that the frame does not pair a
    // fallback number with some other board's code.
    if(version == 0) {
        version = kFallbackHwVersion;
        code = kFallbackHwVersionCode;
    }
    MatterFrame frame;
    matter_frame_initialization(&frame, version, code, cd, cd_size);
    return send(matter, frame);
}

/* A status for the caller, or the request stays in hand (`*result` says why). */
MatterStatus handle(Matter* matter, MatterHandlerResult* result) {
    *result = MatterHandlerDone;
    MatterApiMessage& message = matter->current;
    MatterFrame frame;
    switch(message.type) {
    case MatterApiMessageTypeInitBackend: {
        MatterStatus status = init_backend(matter);
        // A waiting result is set after a successful send and not before. If the send fails, the
        // result stays Done and matter_run_request completes the request with the error at once.
        if(status == MatterStatusOk) *result = MatterHandlerWaitForResponse;
        return status;
    }
    case MatterApiMessageTypeSetSwitchState: {
        // Asking for the state the switch already has succeeds without a frame. With On stored, a
        // second request for On returns Ok and no subscriber is called.
        if(switch_state(matter) == message.data.byte) return MatterStatusOk;
        matter_frame_switch_state(&frame, MatterSwitchState(message.data.byte));
        MatterStatus status = send(matter, frame);
        /* The co-processor now holds this state: so does the record, for every subscriber. */
        if(status == MatterStatusOk) store_switch_state(matter, message.data.byte);
        return status;
    }
    case MatterApiMessageTypeSetSwitchStartupMode:
        matter_frame_startup_mode(&frame, MatterSwitchStartupMode(message.data.byte));
        return send(matter, frame);
    case MatterApiMessageTypeStartCommissioning: {
        matter_frame_empty(&frame, MatterFrameTypeCommission);
        MatterStatus status = send(matter, frame);
        if(status == MatterStatusOk) *result = MatterHandlerWaitForResponse;
        return status;
    }
    // Copies the whole structure into the caller's memory, which is valid because the caller is
    // still blocked in its request.
    case MatterApiMessageTypeGetFabrics: *message.data.fabrics = matter->fabrics; return MatterStatusOk;
    case MatterApiMessageTypeFactoryReset:
    case MatterApiMessageTypeResetPairings: {
        matter_frame_empty(&frame, MatterFrameTypeReset);
        MatterStatus status = send(matter, frame);
        /* Resetting the pairings alone leaves the reboot to the caller. */
        if(status != MatterStatusOk || message.type == MatterApiMessageTypeResetPairings) return status;
        // Subscribers hear of the reboot after the Reset frame is out and before the delay starts,
        // which gives them kMatterRebootDelayMs, 2500 ms, to react. The request stays in hand
        // during that time, so the API slot remains taken.
        MatterEvent event = {};
        event.type = MatterEventTypeWillReboot;
        publish(matter, event);
        *result = MatterHandlerWaitForReboot;
        return MatterStatusOk;
    }
    case MatterApiMessageTypeNone: break;
    }
    mivo_crash("Matter: no request in hand");
    return MatterStatusTimeout;
}

void on_pairing_codes(Matter* matter, const MatterIncoming& in) {
    // Codes that arrive when no commissioning request is in hand, for instance after its timeout,
    // are dropped. Without this test they would complete some other caller's request, and
    // data.info would be read from a union that holds another member.
    if(matter->current.type != MatterApiMessageTypeStartCommissioning) return;
    mivo_event_loop_timer_stop(matter->response_timer);
    MatterCommissioningInfo* info = matter->current.data.info;
    // The codes are copied before matter_complete, because the caller may leave and give up this
    // memory as soon as its lock opens. They are copied for an unsuccessful answer as well, and
    // the status tells the caller whether they count.
    if(info) {
        snprintf(info->qr_code, sizeof(info->qr_code), "%s", in.pairing_codes.qr_code);
        snprintf(info->manual_code, sizeof(info->manual_code), "%s", in.pairing_codes.manual_code);
        info->window_duration_s = kMatterWindowDurationS;
    }
    MIVO_LOG_I(MATTER_TAG, "QR code: %s", in.pairing_codes.qr_code);
    MIVO_LOG_I(MATTER_TAG, "Manual code: %s", in.pairing_codes.manual_code);
    matter_complete(matter, in.pairing_codes.success ? MatterStatusOk : MatterStatusUnprovisioned);
}

// Starts the initialisation that a co-processor restart calls for, provided that the API slot is
// free. It tries the semaphore with no wait, since the service thread must not block on a slot
// that it has to release itself. If the slot is taken, restart_pending stays set and the next
// matter_complete queues another try.
void init_when_free(void* context) {
    auto* matter = static_cast<Matter*>(context);
    if(!matter->restart_pending || mivo_semaphore_acquire(matter->api_semaphore, 0) != MivoStatusOk) return;
    matter->restart_pending = false;
    // Clearing the message leaves status and lock null, which marks a request that nobody waits
    // for. matter_complete then skips both but still releases the semaphore acquired above.
    matter->current = {};
    matter->current.type = MatterApiMessageTypeInitBackend;
    matter_run_request(matter);
}

} // namespace

void matter_on_restart(Matter* matter) {
    if(!matter->backend_started) return; /* the link's start initialises it */
    MIVO_LOG_W(MATTER_TAG, "Co-processor restarted, initializing again");
    // The running response timer tells a request that waits for the co-processor from one that
    // waits for the reboot. The latter needs no answer any more, so it is left in hand.
    if(matter->current.type != MatterApiMessageTypeNone && mivo_event_loop_timer_is_running(matter->response_timer)) {
        /* The answer it waits for went with the co-processor's memory. */
        mivo_event_loop_timer_stop(matter->response_timer);
        matter_complete(matter, MatterStatusTimeout);
    }
    // Set after the waiting request has been completed, so the direct call below gets the first
    // try at the slot. If another caller takes the slot first, the flag carries the restart over
    // to the end of that request.
    matter->restart_pending = true;
    init_when_free(matter);
}

// Either completes the request here or leaves it in hand with a timer running, so that something
// is bound to end it later: an answering frame, the timeout, a restart or the reboot.
void matter_run_request(Matter* matter) {
    if(matter->current.type == MatterApiMessageTypeNone) return;
    MatterHandlerResult result = MatterHandlerDone;
    MatterStatus status = handle(matter, &result);
    switch(result) {
    case MatterHandlerDone: matter_complete(matter, status); break;
    // Starting the timer after the send loses no answer, because incoming frames are handled on
    // this same thread and must wait until this function has returned.
    case MatterHandlerWaitForResponse: mivo_event_loop_timer_start(matter->response_timer, kMatterResponseTimeoutMs); break;
    case MatterHandlerWaitForReboot: mivo_event_loop_timer_start(matter->reboot_timer, kMatterRebootDelayMs); break;
    }
}

// Ends the request in hand and makes room for the next one. It must run once per acquired
// semaphore: a second call would release a slot that nobody holds and let two requests in at the
// same time.
void matter_complete(Matter* matter, MatterStatus status) {
    // Works from a copy, because matter->current must be empty before the semaphore is released.
    // From that moment another caller may write its own request there.
    MatterApiMessage message = matter->current;
    matter->current = {};
    // Zeroing is not enough, since 0 is MatterApiMessageTypeInitBackend. Without this line an idle
    // service would look as if it were initialising the backend.
    matter->current.type = MatterApiMessageTypeNone;
    // The status is stored before the lock opens, because the pointer leads into the waiting
    // caller's stack frame, which may be gone right afterwards.
    if(message.status) *message.status = status;
    if(message.lock) mivo_api_lock_unlock(message.lock);
    mivo_semaphore_release(matter->api_semaphore);
    // Queued on the event loop and not called directly, so the new initialisation does not start
    // inside the handler that is finishing this request.
    if(matter->restart_pending) mivo_event_loop_pend_callback(matter->event_loop, init_when_free, matter);
}

void matter_on_response_timeout(void* context) {
    auto* matter = static_cast<Matter*>(context);
    // A timeout with nothing in hand must not reach matter_complete, which would release the
    // semaphore once too often.
    if(matter->current.type == MatterApiMessageTypeNone) return;
    MIVO_LOG_E(MATTER_TAG, "Response timeout");
    matter_complete(matter, MatterStatusTimeout);
}

void matter_on_reboot_timer(void* context) {
    auto* matter = static_cast<Matter*>(context);
    auto* power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    mivo_record_close(RECORD_POWER);
    /* Only a stand-in of the power service comes back here. */
    matter_complete(matter, MatterStatusOk);
}

// Frames fall into two groups. BackendReady and PairingCodes answer a request and are ignored
// unless that request is in hand. The others are reports that may come at any time, and they
// update the record and its subscribers without touching the request.
void matter_handle_frame(Matter* matter, const MatterFrame* frame) {
    MatterIncoming in;
    MatterFrameRead read = matter_frame_read(frame->bytes, sizeof(frame->bytes), &in);
    // The size passed in is that of the frame's own array, so a wrong size cannot occur here and
    // the message needs just the two reasons. A rejected frame changes nothing, and a request that
    // waits goes on waiting until its timer ends it.
    if(read != MatterFrameReadOk) {
        MIVO_LOG_W(MATTER_TAG, "Ignoring frame of type %u (%s)", unsigned(frame->bytes[0]),
            read == MatterFrameReadBadType ? "not from the co-processor" : "value out of range");
        return;
    }
    switch(in.type) {
    case MatterFrameTypeBackendReady:
        // A late BackendReady, arriving when its request has already timed out, must not complete
        // the request that is in hand by then.
        if(matter->current.type != MatterApiMessageTypeInitBackend) return;
        mivo_event_loop_timer_stop(matter->response_timer);
        matter_complete(matter, MatterStatusOk);
        break;
    case MatterFrameTypeSwitchState: store_switch_state(matter, in.switch_state); break;
    case MatterFrameTypePairingCodes: on_pairing_codes(matter, in); break;
    case MatterFrameTypeCommissionStatus: {
        // Status and time are stored before the event goes out, so a subscriber that asks for the
        // fabrics afterwards finds the new values. Repeated reports of one status are published
        // each time, unlike an unchanged fabric count.
        matter->fabrics.last_status = in.commission_status;
        matter->fabrics.last_status_at = int64_t(mivo_hal_rtc_get_timestamp_ms());
        MatterEvent event = {};
        event.type = MatterEventTypeCommissioning;
        event.commissioning.status = in.commission_status;
        publish(matter, event);
        break;
    }
    case MatterFrameTypeFabricCountUpdate: {
        // An unchanged count is no news: with 2 stored, a report of 2 returns here, while a report
        // of 3 is stored and published.
        if(matter->fabrics.count == in.fabric_count) return;
        matter->fabrics.count = in.fabric_count;
        MatterEvent event = {};
        event.type = MatterEventTypeFabricCountChanged;
        event.fabric_count = in.fabric_count;
        publish(matter, event);
        break;
    }
    default: break;
    }
}
