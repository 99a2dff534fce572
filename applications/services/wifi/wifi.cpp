/* The Wi-Fi service thread: one request at a time through the API semaphore, sent to the
 * co-processor on WifiControl and finished by its one answer. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "device_name.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "network.h"
#include "status_bar_wifi_link.h"
#include "wifi_i.h"
#include "wifi_power_link.h"
#include "wifi_settings.h"

namespace {

// Byte 0 of an answer is its type and byte 1 its status. The scan records lie from byte 4 up to
// the count at byte 1012, which leaves them 1008 bytes.
constexpr size_t kResponseStatusOffset = 1;
constexpr size_t kPayloadOffset = 4;
constexpr size_t kScanCountOffset = 1012;

// Declared here because complete() queues it, while it reaches complete() itself through
// process_request().
void reinit_when_free(void* context);

/* Answers the request in flight with `status` (unless it has one) and frees the API. */
void end_request(Wifi* wifi, WifiStatus status) {
    WifiMessage& request = wifi->request;
    if(request.lock != nullptr) {
        // WifiStatusMax marks a status not yet given, so the first one recorded wins and a
        // follow-up step cannot overwrite it.
        if(request.status != nullptr && *request.status == WifiStatusMax) *request.status = status;
        // The status must be in place before this: blocking_request() wakes here and its status
        // variable goes with its stack frame. That is also why both pointers are cleared next.
        mivo_api_lock_unlock(request.lock);
    }
    request.lock = nullptr;
    request.status = nullptr;
    wifi->in_flight = false;
    // Comes last, because whoever gets the semaphore may overwrite `request` at once.
    mivo_semaphore_release(wifi->api_semaphore);
}

// The normal end of a request. A pending init is queued instead of called, so the current handler
// unwinds before process_request() is entered again. If another caller takes the semaphore first,
// the end of that request queues the init once more.
void complete(Wifi* wifi, WifiStatus status) {
    end_request(wifi, status);
    if(wifi->reinit_pending) mivo_event_loop_pend_callback(wifi->event_loop, reinit_when_free, wifi);
}

// Logs first: after complete() the request may already be another caller's.
void fail(Wifi* wifi, WifiStatus status) {
    MIVO_LOG_E(WIFI_TAG, "Request type: %d failed with status: %d", int(wifi->request.request_type), int(status));
    complete(wifi, status);
}

// Takes the address from the shared state, so it must run after the state has received it.
void log_connection(Wifi* wifi) {
    WifiInfo info;
    mivo_state_get(wifi->state, &info);
    const uint8_t* a = info.ip_config.ip4.address.bytes;
    MIVO_LOG_I(WIFI_TAG, "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu", info.ssid, a[0],
        a[1], a[2], a[3]);
}

// Fills in the type byte only; the caller has prepared the rest of the buffer. The whole
// fixed-size buffer goes out, whatever the request.
void send(Wifi* wifi) {
    wifi->request_buffer[0] = wifi->request.request_type;
    const size_t sent = intercom_tx(wifi->control, wifi->request_buffer, kWifiRequestSize, kWifiControlSendMs);
    if(sent < kWifiRequestSize) {
        fail(wifi, WifiStatusTimeout);
        return;
    }
    // Setting this after the transmission is early enough: the receive thread only queues the
    // answer, and on_response() runs on this same thread once the handler has returned.
    wifi->in_flight = true;
}

void on_response_message(const void* data, size_t size, void* context);

// Runs on the service thread with the API semaphore held and `request` filled in. Each path must
// end in complete() or fail(), or send a message whose answer does so; otherwise the semaphore
// stays taken and a blocked caller waits on.
void process_request(Wifi* wifi) {
    WifiMessage& request = wifi->request;
    // The current state decides whether the request is allowed; a refusal is answered at once and
    // nothing is sent.
    const WifiStatus refusal = wifi_state_check_request_type(wifi_state_current(wifi), request.request_type);
    if(refusal != WifiStatusOk) {
        fail(wifi, refusal);
        return;
    }
    // Wipes what the previous request left, such as a passphrase, as the buffer is sent at full
    // length.
    std::memset(wifi->request_buffer, 0, sizeof(wifi->request_buffer));
    switch(request.request_type) {
    case WifiRequestTypeInit:
        MIVO_LOG_I(WIFI_TAG, "Initializing");
        // The channel is opened by the first init and kept, so an init after a restart uses it
        // again.
        if(wifi->control == nullptr) {
            wifi->control =
                intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, on_response_message, wifi);
        }
        send(wifi);
        break;
    case WifiRequestTypeConnect:
        // The credentials follow the type, which send() writes to byte 0.
        std::memcpy(wifi->request_buffer + 1, &request.data.connect.credentials, sizeof(WifiCredentials));
        // Made before sending, so readers of the state see the attempt while the answer is still
        // due.
        wifi_state_transition(wifi, WifiStateConnecting, &request.data.connect.credentials);
        MIVO_LOG_I(WIFI_TAG, "Connecting to \"%s\"", request.data.connect.credentials.ssid);
        send(wifi);
        break;
    case WifiRequestTypeDisconnect:
        MIVO_LOG_I(WIFI_TAG, "Disconnecting");
        wifi_state_transition(wifi, WifiStateDisconnecting, nullptr);
        send(wifi);
        break;
    case WifiRequestTypeScan: send(wifi); break;
    // Settled on this side alone: the saved settings are reset, nothing is sent and the connection
    // state is not touched.
    case WifiRequestTypeForget: {
        MIVO_LOG_I(WIFI_TAG, "Forgetting saved network");
        WifiSettings settings;
        complete(wifi, wifi_settings_reset(&settings) ? WifiStatusOk : WifiStatusError);
        break;
    }
    // Arrives through the override queue when the intercom reports a fault, so it changes only
    // this side and expects no answer.
    case WifiRequestTypeDeinit:
        MIVO_LOG_W(WIFI_TAG, "Deinitializing due to error");
        wifi_net_down(wifi);
        wifi_state_transition(wifi, WifiStateUnknown, nullptr);
        complete(wifi, WifiStatusOk);
        break;
    default: complete(wifi, WifiStatusError); break;
    }
}

void auto_connect(void* context);

// The radio has joined; the connection counts only once the network interface is up as well.
// `request` still holds the credentials and IP settings of the caller, because the semaphore is
// not released before complete().
void on_connect_answer(Wifi* wifi) {
    WifiMessage& request = wifi->request;
    if(wifi_net_up(wifi, &request.data.connect.ip_config)) {
        wifi_state_transition(wifi, WifiStateConnected, nullptr);
        // Saved only after the interface came up, so auto_connect() later loads a network that has
        // worked. A failed save is logged and the connection still counts as a success.
        WifiSettings settings = {};
        settings.credentials = request.data.connect.credentials;
        settings.ip_config = request.data.connect.ip_config;
        if(!wifi_settings_save(&settings)) MIVO_LOG_E(WIFI_TAG, "Failed to save settings");
        log_connection(wifi);
        complete(wifi, WifiStatusOk);
        return;
    }
    /* The co-processor is associated: tell it to let go, as a follow-up of this request. The
     * caller sees ConfigurationFailed, the first status recorded. */
    if(request.lock != nullptr && request.status != nullptr && *request.status == WifiStatusMax) {
        *request.status = WifiStatusConfigurationFailed;
    }
    // The same request slot is used again with the semaphore still held, so the caller stays
    // blocked until the disconnection ends. However that goes, end_request() keeps the status
    // recorded above.
    request.request_type = WifiRequestTypeDisconnect;
    process_request(wifi);
}

// Matches an answer with the request in flight, then applies it. An answer that comes when nothing
// is in flight, or whose type differs, changes nothing.
void on_response(Wifi* wifi, const WifiResponse& response) {
    const uint8_t type = response.bytes[0];
    const uint8_t status = response.bytes[kResponseStatusOffset];
    if(!wifi->in_flight || type != wifi->request.request_type) {
        /* The peer broke its one-answer-per-request rule; nothing of it reaches the state. */
        MIVO_LOG_E(WIFI_TAG, "Unexpected response type %d dropped", int(type));
        return;
    }
    // Cleared before the answer is handled, because a follow-up disconnection sets it again in
    // send().
    wifi->in_flight = false;
    if(status != WifiStatusOk) {
        // After a failed connect or disconnect the link is treated as gone. A failed init or scan
        // leaves the state as it was.
        if(type == WifiRequestTypeConnect || type == WifiRequestTypeDisconnect) {
            wifi_net_down(wifi);
            wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
        }
        // The status byte comes from the peer. A value of WifiStatusMax or above becomes
        // WifiStatusError, since WifiStatusMax itself would read as "not answered yet".
        fail(wifi, status < WifiStatusMax ? WifiStatus(status) : WifiStatusError);
        return;
    }
    switch(type) {
    case WifiRequestTypeInit:
        // The interface is created once; an init after a restart finds it and skips this step.
        if(!wifi->netif_added) wifi_net_create(wifi, &response.bytes[kPayloadOffset]);
        wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
        // Queued, not called: the semaphore is held until complete() below, so a direct call would
        // find the API taken and give up.
        mivo_event_loop_pend_callback(wifi->event_loop, auto_connect, wifi);
        complete(wifi, WifiStatusOk);
        break;
    case WifiRequestTypeScan: {
        auto& scan = wifi->request.data.scan;
        /* The message holds 28 records whatever count the peer claims. */
        uint8_t count = std::min<uint8_t>(response.bytes[kScanCountOffset], WIFI_SCAN_RESULTS_MAX);
        // If the peer claims 40 records and the caller has room for 10, the first limit gives 28
        // and this one 10.
        count = std::min(count, scan.max_count);
        // Without a lock nobody waits for this scan, and the result pointers must not be written
        // through.
        if(wifi->request.lock != nullptr && scan.results != nullptr && scan.count != nullptr) {
            std::memcpy(scan.results, &response.bytes[kPayloadOffset], size_t(count) * sizeof(WifiScanResult));
            *scan.count = count;
        }
        complete(wifi, WifiStatusOk);
        break;
    }
    case WifiRequestTypeConnect: on_connect_answer(wifi); break;
    case WifiRequestTypeDisconnect:
        wifi_net_down(wifi);
        wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
        complete(wifi, WifiStatusOk);
        break;
    default: complete(wifi, WifiStatusError); break;
    }
}

bool schedule(Wifi* wifi, WifiRequestType type, const WifiSettings* settings);

// Handles reports the co-processor sends unasked, whatever request is in flight. Connected falls
// to Reconnecting when the peer lost the link, and Reconnecting ends in Connected or Disconnected.
// Other pairs leave the state alone and only refresh the link data below.
void on_backend_info(Wifi* wifi, const WifiResponse& report) {
    const WifiState state = wifi_state_current(wifi);
    if(wifi_state_check_request_type(state, WifiRequestTypeBackendInfo) != WifiStatusOk) return;
    const uint8_t backend = report.bytes[kPayloadOffset];
    // A copy taken before any transition, so the network's name and IP settings are still at hand
    // for the reconnection.
    WifiInfo info;
    mivo_state_get(wifi->state, &info);
    if(state == WifiStateConnected && backend == WifiBackendStateReconnecting) {
        MIVO_LOG_W(WIFI_TAG, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        wifi_net_down(wifi);
        wifi_state_transition(wifi, WifiStateReconnecting, nullptr);
    } else if(state == WifiStateReconnecting && backend == WifiBackendStateConnected) {
        MIVO_LOG_I(WIFI_TAG, "Reconnected to \"%s\"", info.ssid);
        // Brings the interface up again with the IP settings the connection had before.
        if(wifi_net_up(wifi, &info.ip_config)) {
            wifi_state_transition(wifi, WifiStateConnected, nullptr);
            log_connection(wifi);
        } else {
            // The radio is linked but the interface did not come up, so the co-processor is asked
            // to let go; the answer to that moves the state to Disconnected.
            schedule(wifi, WifiRequestTypeDisconnect, nullptr);
        }
    } else if(state == WifiStateReconnecting && backend == WifiBackendStateDisconnected) {
        wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
    }
    // Gives direct access to the shared state, so it must be paired with the release below, with
    // no return in between.
    auto* live = static_cast<WifiInfo*>(mivo_state_acquire(wifi->state));
    std::memcpy(live->bssid, &report.bytes[5], WIFI_BSSID_SIZE);
    std::memcpy(&live->rssi, &report.bytes[12], sizeof(live->rssi));
    // Low byte first: 0x24 in byte 16 and 0x00 in byte 17 give channel 36.
    live->channel = uint16_t(report.bytes[16] | (report.bytes[17] << 8));
    mivo_state_release(wifi->state);
}

// Reports and answers share one channel and are told apart by byte 0. Reports must not reach
// on_response(), which would drop them as unexpected.
void handle_control(Wifi* wifi, const WifiResponse& message) {
    if(message.bytes[0] == WifiRequestTypeBackendInfo) {
        on_backend_info(wifi, message);
    } else {
        on_response(wifi, message);
    }
}

// Empties the queue in one go without waiting. drain_overflow() calls it directly for the same
// purpose.
void on_response_queue(MivoEventLoopObject object, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiResponse message;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) == MivoStatusOk) {
        handle_control(wifi, message);
    }
}

// The messages that filled the queue came before the ones in the overflow slots, so the queue is
// emptied first. Then the loop takes the answer, then the report, until both slots are empty.
void drain_overflow(Wifi* wifi) {
    on_response_queue(wifi->response_queue, wifi);
    WifiOverflow& overflow = *wifi->overflow;
    for(;;) {
        WifiResponse message;
        {
            // Held for the copy only: handling a message can take long, and the receive thread
            // needs this lock.
            std::lock_guard guard(overflow.lock);
            if(overflow.has_response) {
                message = overflow.response;
                overflow.has_response = false;
            } else if(overflow.has_report) {
                message = overflow.report;
                overflow.has_report = false;
            } else {
                return;
            }
        }
        handle_control(wifi, message);
    }
}

/* Intercom receive thread: queue and return, never wait for the service thread. */
void on_response_message(const void* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Later code reads fixed offsets as far as byte 1012, so a message of another size is not let
    // through.
    if(size != kWifiResponseSize) {
        MIVO_LOG_E(WIFI_TAG, "Control message of %u bytes dropped", unsigned(size));
        return;
    }
    if(mivo_message_queue_put(wifi->response_queue, data, 0) == MivoStatusOk) return;
    WifiOverflow& overflow = *wifi->overflow;
    // Remembered here so that the log line is written after the lock is released.
    bool dropped = false;
    {
        std::lock_guard guard(overflow.lock);
        if(static_cast<const uint8_t*>(data)[0] == WifiRequestTypeBackendInfo) {
            /* Only the latest report matters: it carries the link as it is now. */
            std::memcpy(overflow.report.bytes, data, kWifiResponseSize);
            overflow.has_report = true;
        } else if(!overflow.has_response) {
            // One slot is enough for answers, as one request is in flight at a time.
            std::memcpy(overflow.response.bytes, data, kWifiResponseSize);
            overflow.has_response = true;
        } else {
            overflow.dropped++;
            dropped = true;
        }
    }
    if(dropped) MIVO_LOG_E(WIFI_TAG, "Control message dropped: more answers than requests");
    // Several overflows may be served by one event, which is why drain_overflow() loops until
    // nothing is left.
    mivo_event_loop_set_custom_event(wifi->event_loop, WifiCustomEventOverflow);
}

// Throws away whatever the co-processor has sent so far, so an answer to an abandoned request is
// not taken for the answer to the next one. Waiting reports go too.
void drop_answers(Wifi* wifi) {
    WifiResponse discard;
    while(mivo_message_queue_get(wifi->response_queue, &discard, 0) == MivoStatusOk) {
    }
    std::lock_guard guard(wifi->overflow->lock);
    wifi->overflow->has_response = false;
    wifi->overflow->has_report = false;
}

void take_override(Wifi* wifi) {
    WifiMessage message;
    if(mivo_message_queue_get(wifi->override_queue, &message, 0) != MivoStatusOk) return;
    if(mivo_semaphore_acquire(wifi->api_semaphore, 0) != MivoStatusOk && wifi->in_flight) {
        /* The request in flight is abandoned; the semaphore passes to the override. */
        WifiMessage& request = wifi->request;
        if(request.lock != nullptr) {
            if(request.status != nullptr && *request.status == WifiStatusMax) *request.status = WifiStatusError;
            mivo_api_lock_unlock(request.lock);
        }
        // end_request() is not used here: it would release the semaphore, and another caller could
        // fill `request` before the override does.
        wifi->in_flight = false;
    }
    drop_answers(wifi);
    wifi->request = message;
    process_request(wifi);
}

/* The init after a restart, once the API is free; the saved network follows from its answer. */
void reinit_when_free(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // More than one call may be queued, and the flag lets only the first act. If the API is taken
    // the flag stays set, and complete() queues another try when the present request ends.
    if(!wifi->reinit_pending || mivo_semaphore_acquire(wifi->api_semaphore, 0) != MivoStatusOk) return;
    // Cleared before the init starts; otherwise a failing init would queue itself again through
    // complete().
    wifi->reinit_pending = false;
    // No lock and no status: nobody waits for this init.
    wifi->request = {};
    wifi->request.request_type = WifiRequestTypeInit;
    process_request(wifi);
}

/* The co-processor came back from its bootloader with a radio that was never initialised and
 * has joined nothing: what this side shows must say so at once, and the radio is set up again. */
void on_restart(Wifi* wifi) {
    // Nothing has been set up yet, so there is nothing to repeat; the first init comes from the
    // intercom's status.
    if(wifi_state_current(wifi) == WifiStateUnknown && wifi->control == nullptr) return;
    MIVO_LOG_W(WIFI_TAG, "Co-processor restarted, initializing again");
    if(wifi->in_flight) {
        /* Its answer went with the co-processor's memory. */
        end_request(wifi, WifiStatusError);
    }
    drop_answers(wifi);
    wifi_net_down(wifi);
    if(wifi_state_current(wifi) != WifiStateUnknown) wifi_state_transition(wifi, WifiStateUnknown, nullptr);
    // Set before the try. A request that was posted but not yet begun still holds the semaphore;
    // it runs first, and its end brings the init back.
    wifi->reinit_pending = true;
    reinit_when_free(wifi);
}

// Only raises an event, so the state is changed on the service thread alone.
void on_coprocessor_restart(const void* message, void* context) {
    (void)message;
    auto* wifi = static_cast<Wifi*>(context);
    mivo_event_loop_set_custom_event(wifi->event_loop, WifiCustomEventRestart);
}

void on_override(MivoEventLoopObject, void* context) {
    take_override(static_cast<Wifi*>(context));
}

void on_custom_event(uint32_t events, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(events & ~(WifiCustomEventRequest | WifiCustomEventOverflow | WifiCustomEventRestart)) {
        mivo_crash("Multiple Wifi events");
    }
    // One call may carry several events. The restart goes first, so answers from before it are
    // discarded and a request posted meanwhile is checked against the new state. Overflowed
    // answers are handled before a new request begins.
    if(events & WifiCustomEventRestart) on_restart(wifi);
    if(events & WifiCustomEventOverflow) drain_overflow(wifi);
    if(events & WifiCustomEventRequest) process_request(wifi);
}

/* Non-blocking: dropped when a request is in flight. */
bool schedule(Wifi* wifi, WifiRequestType type, const WifiSettings* settings) {
    // Holding the semaphore is what gives the right to write `request`. Here it is passed on to
    // the event handler, and the end of the request releases it.
    if(mivo_semaphore_acquire(wifi->api_semaphore, 0) != MivoStatusOk) return false;
    WifiMessage message = {};
    message.request_type = type;
    if(settings != nullptr) {
        message.data.connect.credentials = settings->credentials;
        message.data.connect.ip_config = settings->ip_config;
    }
    wifi->request = message;
    // Leaves the work to the event loop, so a caller inside a handler, such as on_backend_info(),
    // finishes first.
    mivo_event_loop_set_custom_event(wifi->event_loop, WifiCustomEventRequest);
    return true;
}

// Joins the saved network after an init. If another request has taken the API by then, that one
// goes ahead and this attempt is dropped.
void auto_connect(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiSettings settings = {};
    wifi_settings_load(&settings);
    if(settings.credentials.ssid[0] == '\0') {
        MIVO_LOG_I(WIFI_TAG, "No SSID specified");
        return;
    }
    schedule(wifi, WifiRequestTypeConnect, &settings);
}

// Uses the override queue because a request in flight may hold the semaphore, waiting for an
// answer that a faulty intercom will not bring.
void schedule_deinit(Wifi* wifi) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDeinit;
    if(mivo_message_queue_put(wifi->override_queue, &message, kWifiOverrideWaitMs) != MivoStatusOk) {
        MIVO_LOG_E(WIFI_TAG, "Failed to override current request: timeout");
    }
}

// A working intercom starts an init, an unknown status changes nothing, and any other value is a
// fault that takes the service down to Unknown.
void on_intercom_status(const void* value, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    switch(*static_cast<const uint8_t*>(value)) {
    case IntercomStatusOk: schedule(wifi, WifiRequestTypeInit, nullptr); break;
    case IntercomStatusUnknown: break;
    default: schedule_deinit(wifi); break;
    }
}

/* Power thread: the shutdown waits for the disconnection, but never for ever. */
void on_power_event(const void* event, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(!wifi_power_event_is_shutdown(event)) return;
    if(mivo_semaphore_acquire(wifi->api_semaphore, kWifiApiWaitMs) != MivoStatusOk) {
        MIVO_LOG_E(WIFI_TAG, "Request timed out");
        return;
    }
    // The lock is used again for each shutdown event, so a flag left from an earlier one must go,
    // or the wait below would return at once.
    mivo_event_flag_clear(wifi->shutdown_lock, MIVO_API_LOCK_EVENT);
    // Kept in the service object and not on this stack: the wait below can give up first, and
    // end_request() may still write the status later.
    wifi->shutdown_status = WifiStatusMax;
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDisconnect;
    message.status = &wifi->shutdown_status;
    message.lock = wifi->shutdown_lock;
    wifi->request = message;
    mivo_event_loop_set_custom_event(wifi->event_loop, WifiCustomEventRequest);
    const uint32_t flags =
        mivo_event_flag_wait(wifi->shutdown_lock, MIVO_API_LOCK_EVENT, MivoFlagWaitAny, kWifiShutdownAnswerMs);
    if(flags & MivoFlagError) MIVO_LOG_W(WIFI_TAG, "No answer to the disconnection at shutdown");
}

// Hands a request to the service thread and sleeps until it is ended. It must not be called on the
// service thread, which would then wait for itself. Only the wait for the semaphore has a limit;
// once the request is posted, the caller depends on end_request().
WifiStatus blocking_request(Wifi* wifi, WifiMessage* message) {
    mivo_check(wifi != nullptr);
    WifiStatus status = WifiStatusMax;
    if(mivo_semaphore_acquire(wifi->api_semaphore, kWifiApiWaitMs) != MivoStatusOk) {
        MIVO_LOG_E(WIFI_TAG, "Request timed out");
        // Nothing has been posted at this point, so the request in progress is not disturbed.
        return WifiStatusTimeout;
    }
    // Points into this stack frame, which is valid because the function does not return before the
    // unlock.
    message->status = &status;
    message->lock = mivo_api_lock_alloc_locked();
    wifi->request = *message;
    mivo_event_loop_set_custom_event(wifi->event_loop, WifiCustomEventRequest);
    mivo_api_lock_wait_unlock_and_free(message->lock);
    return status;
}

void build_host_name(Wifi* wifi) {
    auto* device_name = static_cast<DeviceName*>(mivo_record_open(DEVICE_NAME_RECORD));
    MivoString* name = mivo_string_alloc();
    device_name_get(device_name, name);
    mivo_record_close(DEVICE_NAME_RECORD);
    wifi_host_name_from_device_name(mivo_string_get_cstr(name), wifi->host_name, sizeof(wifi->host_name));
    mivo_string_free(name);
}

} // namespace

int32_t wifi_srv(void* context) {
    (void)context;
    auto* wifi = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    mivo_check(wifi != nullptr);
    // The overflow area holds a lock, which has to be constructed; zeroed memory alone would not
    // do.
    wifi->overflow = new(calloc(1, sizeof(WifiOverflow))) WifiOverflow();
    wifi->event_loop = mivo_event_loop_alloc();
    wifi->response_queue = mivo_message_queue_alloc(kWifiResponseQueueLength, sizeof(WifiResponse));
    // A single slot: a second override waits for the first to be taken, up to the limit in
    // schedule_deinit().
    wifi->override_queue = mivo_message_queue_alloc(1, sizeof(WifiMessage));
    // Starts free, so the first request can take it at once; the DHCP semaphore below starts
    // taken.
    wifi->api_semaphore = mivo_semaphore_alloc(1, 1);
    wifi->dhcp_semaphore = mivo_semaphore_alloc(1, 0);
    wifi->shutdown_lock = mivo_api_lock_alloc_locked();
    wifi->state = mivo_state_alloc(sizeof(WifiInfo));
    wifi->intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    void* power = mivo_record_open(WIFI_POWER_RECORD);
    mivo_pubsub_subscribe(wifi_power_channel(power), on_power_event, wifi);
    build_host_name(wifi);
    mivo_record_open(NETWORK_RECORD);
    mivo_event_loop_set_custom_event_callback(wifi->event_loop, on_custom_event, wifi);
    mivo_event_loop_subscribe_message_queue(wifi->event_loop, wifi->response_queue, MivoEventLoopEventIn,
        on_response_queue, wifi);
    mivo_event_loop_subscribe_message_queue(wifi->event_loop, wifi->override_queue, MivoEventLoopEventIn,
        on_override, wifi);
    mivo_state_subscribe(intercom_get_state(wifi->intercom), on_intercom_status, wifi);
    mivo_pubsub_subscribe(intercom_get_restart_pubsub(wifi->intercom), on_coprocessor_restart, wifi);
    // Published after the queues, locks and callbacks are in place, since a caller may post a
    // request as soon as it has the record.
    mivo_record_create(WIFI_RECORD, wifi);
    mivo_event_loop_run(wifi->event_loop);
    mivo_crash("WifiSrv returned");
}

MivoState* wifi_get_state(Wifi* wifi) {
    mivo_check(wifi != nullptr);
    return wifi->state;
}

/* The status bar follows the connection through these two, knowing the record only as a pointer
 * and the state's values by its own names of them. */
constexpr bool same_value(uint8_t bar, WifiState wifi) {
    return bar == static_cast<uint8_t>(wifi);
}
// Stops the build if the two enumerations drift apart, because status_bar_wifi_state_of() passes
// the number on without translating it.
static_assert(same_value(StatusBarWifiStateUnknown, WifiStateUnknown) &&
        same_value(StatusBarWifiStateDisconnected, WifiStateDisconnected) &&
        same_value(StatusBarWifiStateConnected, WifiStateConnected) &&
        same_value(StatusBarWifiStateConnecting, WifiStateConnecting) &&
        same_value(StatusBarWifiStateDisconnecting, WifiStateDisconnecting) &&
        same_value(StatusBarWifiStateReconnecting, WifiStateReconnecting),
    "the status bar reads the connection state as this service numbers it");

MivoState* status_bar_wifi_state(void* wifi) {
    return wifi_get_state(static_cast<Wifi*>(wifi));
}

uint8_t status_bar_wifi_state_of(const void* info) {
    return static_cast<const WifiInfo*>(info)->state;
}

// Copies the state without taking the API semaphore, so it answers even while a request is
// running.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    mivo_check(wifi != nullptr);
    mivo_check(info != nullptr);
    mivo_state_get(wifi->state, info);
    return WifiStatusOk;
}

// `results` must have room for `max_count` records. `results` and `count` are written only when
// the scan succeeds, so they mean nothing after another status.
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    mivo_check(results != nullptr);
    mivo_check(count != nullptr);
    mivo_check(max_count >= 1);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeScan;
    message.data.scan.results = results;
    message.data.scan.count = count;
    message.data.scan.max_count = max_count;
    return blocking_request(wifi, &message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    mivo_check(credentials != nullptr);
    mivo_check(ip_config != nullptr);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeConnect;
    message.data.connect.credentials = *credentials;
    // Ends both texts inside their arrays. A name that fills all WIFI_SSID_SIZE bytes loses its
    // last one, and the log lines that print it as a string stay within bounds.
    message.data.connect.credentials.ssid[WIFI_SSID_SIZE - 1] = '\0';
    message.data.connect.credentials.passphrase[WIFI_PASSPHRASE_SIZE - 1] = '\0';
    message.data.connect.ip_config = *ip_config;
    return blocking_request(wifi, &message);
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDisconnect;
    return blocking_request(wifi, &message);
}

WifiStatus wifi_forget(Wifi* wifi) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeForget;
    return blocking_request(wifi, &message);
}
