/* The command engine: system requests this side sends, the co-processor's answers and its link
 * reports. Runs on the BLE thread under the service lock. */
#include <cstring>

#include "device_name.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "ble_i.h"

namespace {

// One bit per command, the form in which ble_complete takes the commands it may end: Enable is 3,
// so its bit is 1 << 3 = 8.
constexpr uint32_t bit(BleSystemCommand command) {
    return 1u << command;
}
// Has the bit of each system command set, so ble_complete ends the waiting call whichever command
// it is for.
constexpr uint32_t kAnyCommand = ~0u;

BleServiceStatus status_of(Ble* ble) {
    return BleServiceStatus(ble->status.load());
}

void set_status(Ble* ble, BleServiceStatus status) {
    ble->status.store(status);
}

// Announces the status stored here with an all-zero address. Reports that bring a peer address are
// published by on_set_status instead.
void publish_local(Ble* ble) {
    BleState state = {};
    state.status = status_of(ble);
    ble_publish(ble, &state);
}

/* Sends a header-only or data-carrying system Request; a failed send completes the caller. */
void send_system(Ble* ble, BleSystemCommand command, const uint8_t* data, size_t size) {
    BleFrameHeader header = {};
    header.command = command;
    header.source = BleIntercomFrameSourceSystem;
    header.frame_type = BleIntercomFrameTypeRequest;
    header.data_size = uint32_t(size);
    // Without this completion the caller would sit out its full wait for an answer to a frame that
    // never left.
    if(!ble_send(ble, &header, data)) {
        MIVO_LOG_W(BLE_U5_TAG, "Command %d not sent", int(command));
        ble_complete(ble, bit(command), false, nullptr, 0);
    }
}

// Keeps the text and ends a caller waiting for this command with false. The status is left alone,
// so a path that means Error sets it before calling this.
void fail(Ble* ble, BleSystemCommand command, const char* text) {
    ble_set_error(ble, text);
    ble_complete(ble, bit(command), false, nullptr, 0);
}

void send_device_name(Ble* ble) {
    MivoString* name = mivo_string_alloc();
    device_name_get(static_cast<DeviceName*>(ble->device_name), name);
    const char* text = mivo_string_get_cstr(name);
    // The length includes the terminating NUL: a name of 6 letters goes out as 7 bytes.
    send_system(ble, BleSystemCommandSetDeviceName, reinterpret_cast<const uint8_t*>(text), strlen(text) + 1);
    // The string can go at once, because ble_send has copied the text into tx_buffer.
    mivo_string_free(name);
}

/* Once all four services are ready: Ready, the name followed, the saved choice restored. */
void on_service_step(Ble* ble, BleServiceObject* service, bool result, void* context) {
    (void)service;
    (void)result;
    (void)context;
    // step_done calls this after a service's step for as long as the callback is set, so the steps
    // before the last service is ready end here.
    if(!ble_gatt_all_ready(ble)) return;
    // Ready must be stored before Enable is requested: request() sends Enable only from Ready, and
    // during Initialization it would merely leave the caller waiting.
    set_status(ble, BleServiceStatusReady);
    ble_follow_device_name(ble);
    // Cleared because later updates pass through step_done too; a second run would put an
    // advertising or linked radio back to Ready.
    ble_set_service_post_process_callback(ble, nullptr, nullptr);
    /* A caller who asked to enable during the initialisation gets the co-processor's answer to
     * the Enable that follows, not a success for a radio that is not advertising. */
    if(ble->enabled || ble_api_waiting_for(ble, BleSystemCommandEnable)) {
        mivo_event_loop_set_custom_event(ble->event_loop, BleEventEnableOnStart);
    }
    // The Init caller is released here and not at the co-processor's Init answer, so true means
    // that all four services are ready as well.
    ble_complete(ble, bit(BleSystemCommandInit), true, nullptr, 0);
}

// Decides from the local status whether a command needs the radio, can be answered at once or has
// to wait. A branch that sends leaves the completion to response(), which runs when the answer
// arrives.
void request(Ble* ble, BleSystemCommand command, const uint8_t* data, size_t size) {
    const BleServiceStatus status = status_of(ble);
    const bool error = status == BleServiceStatusError;
    // Relies on the order of the enum: Ready (2) to Connected (5) count as initialised, while
    // Error (6) lies above the range and has its own flag.
    const bool initialised = status >= BleServiceStatusReady && status <= BleServiceStatusConnected;
    switch(command) {
    case BleSystemCommandInit:
        // During Initialization none of these branches applies: the caller keeps waiting until
        // on_service_step completes Init.
        if(status == BleServiceStatusReset) {
            send_system(ble, command, nullptr, 0);
        } else if(initialised) {
            ble_complete(ble, bit(command), true, nullptr, 0);
        } else if(error) {
            fail(ble, command, "No init, error occurred");
        }
        break;
    case BleSystemCommandDeinit:
        if(error) break;
        // No frame is sent for Deinit. The service ends its users locally and enters Error, which
        // a restart of the co-processor can lift through ble_command_restart.
        ble_set_error(ble, "Intercom error");
        set_status(ble, BleServiceStatusError);
        ble_http_repeater_stop();
        ble_streaming_stop(ble->stream);
        ble_gatt_deinit(ble);
        ble_complete(ble, kAnyCommand, false, nullptr, 0);
        break;
    case BleSystemCommandEnable:
        if(status == BleServiceStatusReady) {
            send_system(ble, command, nullptr, 0);
        } else if(status >= BleServiceStatusAdvertising && status <= BleServiceStatusConnected) {
            ble_complete(ble, bit(command), true, nullptr, 0);
        } else if(error) {
            fail(ble, command, "No enable, error occurred");
        }
        /* Reset and Initialization: the end of the initialisation completes the caller. */
        break;
    case BleSystemCommandDisable:
        if(error) {
            // With enabled cleared, on_service_step finds no saved choice to restore when the
            // initialisation ends.
            fail(ble, command, "No disable, error occurred");
        } else if(!initialised) {
            /* Nothing advertises before the initialisation: already disabled. */
            if(ble_settings_save_enabled(false)) ble->enabled = false;
            ble_complete(ble, bit(command), true, nullptr, 0);
        } else {
            send_system(ble, command, nullptr, 0);
        }
        break;
    case BleSystemCommandGetStatus:
        if(error) {
            fail(ble, command, "No status, error occurred");
        } else {
            send_system(ble, command, nullptr, 0);
        }
        break;
    case BleSystemCommandForgetPairing: send_system(ble, command, data, size); break;
    // The name is read afresh from the device name service, so the data of the request is not
    // used.
    case BleSystemCommandSetDeviceName: send_device_name(ble); break;
    default: ble_complete(ble, bit(command), false, nullptr, 0); break;
    }
}

void on_set_status(Ble* ble, const BleFrameHeader* header, const uint8_t* data) {
    // The size is tested first, so data[0] is read only from a report of the full length.
    if(header->data_size != kBleStateSize || data[0] > BleServiceStatusError) {
        MIVO_LOG_W(BLE_U5_TAG, "Status report refused");
        return;
    }
    BleState reported = {};
    reported.status = BleServiceStatus(data[0]);
    // Copies 17 bytes and leaves the zeroed last one as terminator, whatever the co-processor sent
    // there. An address such as AA:BB:CC:DD:EE:FF fills exactly those 17.
    std::memcpy(reported.remote_device_address, data + 1, sizeof(reported.remote_device_address) - 1);
    if(!header->result) {
        set_status(ble, BleServiceStatusError);
        ble_set_error(ble, "Failed to get state from remote");
    } else if(status_of(ble) == BleServiceStatusError) {
        // A good report does not lift a local Error; it is dropped before anything is stored or
        // published.
        ble_set_error(ble, "Local service error");
        return;
    } else if(reported.status == BleServiceStatusError) {
        set_status(ble, BleServiceStatusError);
        ble_set_error(ble, "Remote service error");
    } else {
        set_status(ble, reported.status);
    }
    std::memcpy(ble->remote_device_address, reported.remote_device_address, sizeof(ble->remote_device_address));
    ble_publish(ble, &reported);
    // The stream follows the stored status and not the reported one: a report whose result is 0
    // has just made the stored one Error.
    ble_streaming_update(ble->stream, status_of(ble));
}

void response(Ble* ble, const BleFrameHeader* header, const uint8_t* data) {
    const auto command = BleSystemCommand(header->command);
    const bool result = header->result == 1;
    if(status_of(ble) == BleServiceStatusError) {
        /* Error is final: a late answer changes nothing, it only ends a wait. */
        ble_complete(ble, bit(command), false, nullptr, 0);
        return;
    }
    switch(command) {
    case BleSystemCommandInit:
        if(status_of(ble) != BleServiceStatusReset) break; /* a repeated answer */
        if(!result) {
            // Error is stored before fail() wakes the caller, so a caller who looks at the status
            // next already finds it.
            set_status(ble, BleServiceStatusError);
            fail(ble, command, "Remote init failed");
            break;
        }
        set_status(ble, BleServiceStatusInitialization);
        // Set before the work is queued, so on_service_step sees the services' steps from the
        // first one on. The Init caller stays waiting until then.
        ble_set_service_post_process_callback(ble, on_service_step, nullptr);
        for(size_t i = 0; i < kBleServiceCount; i++) ble_gatt_queue_init(ble, BleServiceIndex(i));
        send_device_name(ble);
        break;
    case BleSystemCommandEnable: {
        // The size is checked before data[0] is read. Only 3 to 5 count as enabled, so an answer
        // of 2 (Ready) is reported to the caller as a failure.
        const bool valid = result && header->data_size == 1 && data[0] >= BleServiceStatusAdvertising &&
                           data[0] <= BleServiceStatusConnected;
        // An answer that arrives while the status is below Ready changes neither the status nor
        // the saved choice.
        if(valid && status_of(ble) >= BleServiceStatusReady) {
            set_status(ble, BleServiceStatus(data[0]));
            // The flag in memory changes only when the file was written, so the two stay in step.
            if(ble_settings_save_enabled(true)) ble->enabled = true;
        }
        ble_complete(ble, bit(command), valid, nullptr, 0);
        if(valid) ble_http_repeater_start(ble);
        publish_local(ble);
        break;
    }
    case BleSystemCommandDisable:
        if(result) {
            set_status(ble, BleServiceStatusReady);
            std::memset(ble->remote_device_address, 0, sizeof(ble->remote_device_address));
            if(ble_settings_save_enabled(false)) ble->enabled = false;
        } else {
            // A failed Disable puts the service into Error, unlike a failed Enable, which leaves
            // the status as it was.
            set_status(ble, BleServiceStatusError);
            ble_set_error(ble, "Disable failed");
        }
        /* The tunnel and the stream have ended when the caller hears of it. */
        ble_http_repeater_stop();
        ble_streaming_stop(ble->stream);
        publish_local(ble);
        ble_complete(ble, bit(command), result, nullptr, 0);
        break;
    case BleSystemCommandGetStatus: {
        if(!result) {
            set_status(ble, BleServiceStatusError);
            fail(ble, command, "Failed to get state from remote");
            break;
        }
        // A malformed answer fails this one call and leaves the status alone; the two branches
        // around it, which carry a real failure, set Error.
        if(header->data_size != kBleStateSize || data[0] > BleServiceStatusError) {
            fail(ble, command, "Malformed state from remote");
            break;
        }
        if(data[0] == BleServiceStatusError) {
            set_status(ble, BleServiceStatusError);
            fail(ble, command, "Remote service error");
            break;
        }
        // The caller gets the state bytes as they came. The stored status is not updated from
        // them; that is left to SetStatus reports.
        ble_complete(ble, bit(command), true, data, kBleStateSize);
        break;
    }
    case BleSystemCommandForgetPairing:
    case BleSystemCommandSetDeviceName: ble_complete(ble, bit(command), result, nullptr, 0); break;
    default: break; /* Deinit and SetStatus have no answer */
    }
}

} // namespace

// Takes over the request a caller has left in the shared call slot. If the call has already ended,
// there is nothing to do.
void ble_command_from_caller(Ble* ble) {
    BleApiCall& api = *ble->api;
    uint8_t command;
    size_t size;
    uint8_t data[kBleFrameDataMax];
    {
        // The request is copied out so that the lock can be released before request() runs: that
        // may reach ble_complete, which takes the same lock.
        std::lock_guard guard(api.lock);
        if(!api.waiting || api.completed) return;
        command = api.command;
        size = api.request_size;
        std::memcpy(data, api.request, size);
    }
    if(command < BleSystemCommandInit || command > BleSystemCommandSetDeviceName) {
        ble_complete(ble, kAnyCommand, false, nullptr, 0);
        return;
    }
    request(ble, BleSystemCommand(command), data, size);
}

// Runs a command without a caller of its own. Completion goes by command alone, so a caller who
// happens to wait for the same command still gets the outcome.
void ble_command_internal(Ble* ble, BleSystemCommand command) {
    request(ble, command, nullptr, 0);
}

// Brings everything back to the state before Init and starts over. It works from Error too, since
// the status is set to Reset without looking at the old one.
void ble_command_restart(Ble* ble) {
    if(ble->channel == nullptr) return; /* not started yet: the link's start does it all */
    MIVO_LOG_W(BLE_TAG, "Co-processor restarted, initializing again");
    ble_http_repeater_stop();
    ble_streaming_stop(ble->stream);
    ble_gatt_deinit(ble);
    // Removed until the new Init answer sets it again, so steps of the old initialisation are not
    // taken for progress of the new one.
    ble_set_service_post_process_callback(ble, nullptr, nullptr);
    std::memset(ble->remote_device_address, 0, sizeof(ble->remote_device_address));
    /* A caller waiting for the old radio's answer hears now: it will not come. */
    ble_complete(ble, kAnyCommand, false, nullptr, 0);
    // Has to come before the request below, because request() sends Init only from Reset.
    set_status(ble, BleServiceStatusReset);
    publish_local(ble);
    request(ble, BleSystemCommandInit, nullptr, 0);
}

// Answers go to response(). Of the co-processor's own requests SetStatus alone is taken, and it is
// not answered; a Request for Enable, say, is logged and dropped.
void ble_command_on_frame(Ble* ble, const BleFrameHeader* header, const uint8_t* data) {
    if(header->frame_type == BleIntercomFrameTypeResponse) {
        response(ble, header, data);
    } else if(header->command == BleSystemCommandSetStatus) {
        on_set_status(ble, header, data);
    } else {
        MIVO_LOG_W(BLE_U5_TAG, "Request %d from remote ignored", int(header->command));
    }
}

// Ends the waiting call if its command is in the mask. With a caller waiting for Enable (bit 8), a
// completion for Disable (bit 16) gives 16 & 8 = 0 and changes nothing.
void ble_complete(Ble* ble, uint32_t commands, bool result, const uint8_t* data, size_t size) {
    BleApiCall& api = *ble->api;
    {
        std::lock_guard guard(api.lock);
        // The first completion wins: once completed is set, later ones return here and the caller
        // is not unlocked twice.
        if(!api.waiting || api.completed || !(commands & (1u << api.command))) return;
        api.result = result;
        // An answer longer than the slot is cut to fit. Without data the size is 0 and the null
        // pointer is not touched.
        api.answer_size = std::min(size, sizeof(api.answer));
        if(api.answer_size > 0) std::memcpy(api.answer, data, api.answer_size);
        api.completed = true;
    }
    /* Outside the lock: the waiting caller may run at once. */
    mivo_api_lock_unlock(ble->api_done);
}

// A momentary view: the caller may give up right after the lock is released.
bool ble_api_waiting_for(Ble* ble, BleSystemCommand command) {
    BleApiCall& api = *ble->api;
    std::lock_guard guard(api.lock);
    return api.waiting && !api.completed && api.command == command;
}

void ble_publish(Ble* ble, const BleState* state) {
    mivo_pubsub_publish(ble->pubsub, state);
}

// Replaces the previous text and logs it. It does not change the status.
void ble_set_error(Ble* ble, const char* text) {
    mivo_string_set_str(ble->error, text);
    MIVO_LOG_W(BLE_TAG, "%s", text);
}

// Builds the frame in the one shared tx_buffer, so two sends must not overlap; the service lock
// provides for that. True means that the channel took the whole frame, not that it was answered.
bool ble_send(Ble* ble, const BleFrameHeader* header, const uint8_t* data) {
    const size_t size = kBleFrameHeaderSize + header->data_size;
    // An oversized frame stops the program rather than overrunning tx_buffer: at most 1004 - 14 =
    // 990 data bytes are allowed.
    mivo_check(size <= kBleFrameSizeMax);
    if(ble->channel == nullptr) return false;
    ble_frame_header_write(ble->tx_buffer, header);
    if(header->data_size > 0) std::memcpy(ble->tx_buffer + kBleFrameHeaderSize, data, header->data_size);
    return intercom_tx(ble->channel, ble->tx_buffer, size, kBleSendWaitMs) == size;
}

// There is a single slot: a new callback replaces the old one, and nullptr makes step_done skip
// the call.
void ble_set_service_post_process_callback(Ble* ble, BlePostProcessCallback callback, void* context) {
    ble->post_process = callback;
    ble->post_process_context = context;
}
