/* The BLE service thread: its events in their fixed order, the receive thread's hand-over, and
 * the blocking command calls. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "device_name.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"
#include "power.h"
#include "ble_i.h"

namespace {

/* Order of handling: link first, then the name, start-up steps, frames, the caller's command. */
constexpr uint32_t kEventOrder[] = {BleEventIntercomInit, BleEventIntercomDeinit, BleEventCoprocessorRestart,
    BleEventDeviceNameChanged,
    BleEventInitOnStart, BleEventEnableOnStart, BleEventServiceWork, BleEventApiCommand};

void on_frame(const void* data, size_t size, void* context);

// Runs on the service thread with ble->lock held by on_custom_event, so the handlers it calls must
// not take that lock again.
void handle_event(Ble* ble, uint32_t event) {
    switch(event) {
    case BleEventIntercomInit:
        // An Ok status can be reported more than once. With the channel already open, going on
        // would open it again, create the GATT objects a second time and repeat the start-up.
        if(ble->channel != nullptr) return;
        ble->channel = intercom_channel_open(ble->intercom, IntercomChannelIdBle, on_frame, ble);
        ble_gatt_create(ble);
        // Init is raised as an event of its own. The running pass works on its own copy of the
        // event bits, so init is handled in a later pass, after this one has ended.
        mivo_event_loop_set_custom_event(ble->event_loop, BleEventInitOnStart);
        break;
    case BleEventIntercomDeinit: ble_command_internal(ble, BleSystemCommandDeinit); break;
    case BleEventCoprocessorRestart: ble_command_restart(ble); break;
    case BleEventDeviceNameChanged: ble_command_internal(ble, BleSystemCommandSetDeviceName); break;
    case BleEventInitOnStart: ble_command_internal(ble, BleSystemCommandInit); break;
    case BleEventEnableOnStart: ble_command_internal(ble, BleSystemCommandEnable); break;
    case BleEventServiceWork: ble_gatt_process_work(ble); break;
    case BleEventApiCommand: ble_command_from_caller(ble); break;
    default: break;
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    /* Events that find the lock taken are raised again, never dropped: a frame or a caller may
     * be waiting on them. */
    if(mivo_mutex_acquire(ble->lock, kBleLockWaitMs) != MivoStatusOk) {
        MIVO_LOG_W(BLE_TAG, "Unable to lock BLE");
        mivo_event_loop_set_custom_event(ble->event_loop, events);
        return;
    }
    // Walks the table, not the bits, so the order holds however the events arrived. Equal events
    // raised before a pass merge into one call. An event missing from kEventOrder is silently
    // skipped, so a new one needs an entry there as well as a case in handle_event.
    for(uint32_t event : kEventOrder) {
        if(events & event) handle_event(ble, event);
    }
    mivo_mutex_release(ble->lock);
}

// Empties the queue without waiting, reusing one heap buffer for all the frames. The lock is taken
// and released for each frame, so a long run of frames does not keep it from others throughout.
void on_rx_queue(MivoEventLoopObject object, void* context) {
    auto* ble = static_cast<Ble*>(context);
    auto* frame = static_cast<BleRxFrame*>(malloc(sizeof(BleRxFrame)));
    mivo_check(frame != nullptr);
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), frame, 0) == MivoStatusOk) {
        BleFrameHeader header;
        const uint8_t* data = nullptr;
        if(!ble_frame_parse(frame->bytes, frame->size, &header, &data)) {
            /* Checked on receipt already; the queue holds only well-formed frames. */
            continue;
        }
        // Waits without limit, unlike on_custom_event: the frame has already left the queue and
        // cannot be raised again, so giving up here would lose it.
        mivo_check(mivo_mutex_acquire(ble->lock, MivoWaitForever) == MivoStatusOk);
        // System frames go to the command side; frames from any other source go to GATT.
        if(header.source == BleIntercomFrameSourceSystem) {
            ble_command_on_frame(ble, &header, data);
        } else {
            ble_gatt_on_frame(ble, &header, data);
        }
        mivo_mutex_release(ble->lock);
    }
    free(frame);
}

/* Intercom receive thread: check, copy, hand over; waits at most 100 ms for room. */
void on_frame(const void* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleFrameHeader header;
    const uint8_t* payload = nullptr;
    if(!ble_frame_parse(static_cast<const uint8_t*>(data), size, &header, &payload)) {
        MIVO_LOG_W(BLE_FRAME_TAG, "Malformed frame of %u bytes dropped", unsigned(size));
        return;
    }
    // Queue items are whole BleRxFrame structs, so the bytes are laid out in one first. The queue
    // keeps its own copy, which is why this one is freed whether or not the put succeeded.
    auto* frame = static_cast<BleRxFrame*>(malloc(sizeof(BleRxFrame)));
    mivo_check(frame != nullptr);
    frame->size = uint16_t(size);
    std::memcpy(frame->bytes, data, size);
    if(mivo_message_queue_put(ble->rx_queue, frame, kBleLockWaitMs) != MivoStatusOk) {
        MIVO_LOG_W(BLE_TAG, "Packet lost!");
    }
    free(frame);
}

// Only raises events, leaving the link work to the service thread. Ok brings the link up, Unknown
// changes nothing, and any other status takes it down.
void on_intercom_status(const void* value, void* context) {
    auto* ble = static_cast<Ble*>(context);
    switch(*static_cast<const uint8_t*>(value)) {
    case IntercomStatusOk: mivo_event_loop_set_custom_event(ble->event_loop, BleEventIntercomInit); break;
    case IntercomStatusUnknown: break;
    default: mivo_event_loop_set_custom_event(ble->event_loop, BleEventIntercomDeinit); break;
    }
}

void on_coprocessor_restart(const void* message, void* context) {
    (void)message;
    auto* ble = static_cast<Ble*>(context);
    mivo_event_loop_set_custom_event(ble->event_loop, BleEventCoprocessorRestart);
}

/* The caller's side of a command: one at a time, answered or given up after kBleApiWaitMs. */
bool call(Ble* ble, BleSystemCommand command, const void* data, size_t size, void* answer, size_t answer_size) {
    mivo_check(ble != nullptr);
    mivo_check(size <= kBleFrameDataMax);
    // The mutex lets one caller at a time use the single BleApiCall. A second caller that cannot
    // get it within kBleLockWaitMs fails without having sent anything.
    if(mivo_mutex_acquire(ble->api_mutex, kBleLockWaitMs) != MivoStatusOk) {
        MIVO_LOG_W(BLE_API_TAG, "API command lock missed");
        return false;
    }
    BleApiCall& api = *ble->api;
    /* No kernel call is made while the call's lock is held: the kernel may hand the CPU over
     * inside one, and a task waiting on a host lock would never give it back. */
    mivo_event_flag_clear(ble->api_done, MIVO_API_LOCK_EVENT);
    {
        std::lock_guard guard(api.lock);
        // The previous outcome is wiped together with filling in the new request. If completed
        // stayed true, a call that timed out would hand back the last call's answer as its own.
        api.waiting = true;
        api.completed = false;
        api.result = false;
        api.command = command;
        api.request_size = size;
        if(size > 0) std::memcpy(api.request, data, size);
        api.answer_size = 0;
    }
    // The command is carried out on the service thread, so a call made from that thread would
    // block the very loop that has to answer it and run into the timeout.
    mivo_event_loop_set_custom_event(ble->event_loop, BleEventApiCommand);
    // The result of the wait is not used. Whether an answer came is read from completed under the
    // lock, so one that arrives just as the wait runs out still counts.
    mivo_event_flag_wait(ble->api_done, MIVO_API_LOCK_EVENT, MivoFlagWaitAny, kBleApiWaitMs);
    bool result = false;
    bool answered = false;
    {
        std::lock_guard guard(api.lock);
        answered = api.completed;
        if(answered) {
            result = api.result;
            // A shorter answer leaves the rest of the caller's buffer as it was, so callers clear
            // it first, as ble_get_state does.
            if(answer != nullptr) std::memcpy(answer, api.answer, std::min(answer_size, api.answer_size));
        }
        // The request is withdrawn under the same lock that guards reading the result, so no
        // answer can slip in between the two steps.
        api.waiting = false;
        api.command = 0;
        std::memset(api.request, 0, sizeof(api.request));
    }
    if(!answered) MIVO_LOG_W(BLE_API_TAG, "No answer to command %d", int(command));
    mivo_mutex_release(ble->api_mutex);
    // False means either that the command failed or that no answer came in time; only the log
    // tells them apart.
    return result;
}

void on_device_name(const void* event, void* context) {
    (void)event;
    auto* ble = static_cast<Ble*>(context);
    // Name changes before ble_follow_device_name are dropped, not kept for later.
    if(!ble->device_name_followed.load()) return;
    mivo_event_loop_set_custom_event(ble->event_loop, BleEventDeviceNameChanged);
}

} // namespace

int32_t ble_srv(void* context) {
    (void)context;
    // Zeroed memory supplies the starting values that other code relies on: a null channel lets
    // the first Ok status open it, and services_created is false until the services exist.
    auto* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
    mivo_check(ble != nullptr);
    ble->status.store(BleServiceStatusReset);
    // BleApiCall contains a C++ lock, so it is constructed in place instead of being left as
    // zeroed bytes.
    ble->api = new(calloc(1, sizeof(BleApiCall))) BleApiCall();
    ble->lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    ble->api_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    ble->api_done = mivo_api_lock_alloc_locked();
    ble->event_loop = mivo_event_loop_alloc();
    ble->rx_queue = mivo_message_queue_alloc(kBleRxQueueLength, sizeof(BleRxFrame));
    ble->error = mivo_string_alloc();
    /* An error is often met on the way down of a broken link: keeping its text takes no memory. */
    mivo_string_reserve(ble->error, kBleErrorTextSize - 1);
    ble->pubsub = mivo_pubsub_alloc();
    ble->intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    ble->power = mivo_record_open(RECORD_POWER);
    ble->device_name = mivo_record_open(DEVICE_NAME_RECORD);
    ble_settings_load_enabled(&ble->enabled);
    ble_http_repeater_init();
    ble->stream = ble_streaming_alloc(ble);
    // The loop, queue and mutexes exist by now. The subscriptions that follow may raise events or
    // deliver frames as soon as they are made, so they must stay below the allocations.
    mivo_event_loop_set_custom_event_callback(ble->event_loop, on_custom_event, ble);
    mivo_event_loop_subscribe_message_queue(ble->event_loop, ble->rx_queue, MivoEventLoopEventIn, on_rx_queue, ble);
    mivo_state_subscribe(intercom_get_state(ble->intercom), on_intercom_status, ble);
    mivo_pubsub_subscribe(intercom_get_restart_pubsub(ble->intercom), on_coprocessor_restart, ble);
    /* Subscribed for the life of the service; the changes count once it is ready. */
    mivo_pubsub_subscribe(device_name_get_pubsub(static_cast<DeviceName*>(ble->device_name)), on_device_name, ble);
    // Published once the fields are filled in, so a client never opens a half-built service.
    mivo_record_create(BLE_RECORD, ble);
    mivo_event_loop_run(ble->event_loop);
    mivo_crash("BleSrv returned");
}

void ble_follow_device_name(Ble* ble) {
    ble->device_name_followed.store(true);
}

MivoPubSub* ble_get_pubsub(Ble* ble) {
    mivo_check(ble != nullptr);
    return ble->pubsub;
}

// Reads the atomic status directly, so it returns at once even while a command is running.
// ble_get_state asks the service thread and can block.
BleServiceStatus ble_get_status(Ble* ble) {
    mivo_check(ble != nullptr);
    return BleServiceStatus(ble->status.load());
}

bool ble_get_state(Ble* ble, BleState* state) {
    mivo_check(state != nullptr);
    BleState answer = {};
    if(!call(ble, BleSystemCommandGetStatus, nullptr, 0, &answer, sizeof(answer))) return false;
    // The address arrives as copied bytes, so the terminator is forced before anyone reads it as
    // text. On failure the caller's state is left untouched.
    answer.remote_device_address[sizeof(answer.remote_device_address) - 1] = '\0';
    *state = answer;
    return true;
}

bool ble_start(Ble* ble) {
    return call(ble, BleSystemCommandEnable, nullptr, 0, nullptr, 0);
}

bool ble_stop(Ble* ble) {
    return call(ble, BleSystemCommandDisable, nullptr, 0, nullptr, 0);
}

bool ble_forget(Ble* ble) {
    BleState state = {};
    // Two separate calls: the API mutex is free between them, so the status may have changed by
    // the time the forget command runs.
    if(!ble_get_state(ble, &state)) return false;
    if(state.status == BleServiceStatusReset || state.status == BleServiceStatusError) return false;
    return call(ble, BleSystemCommandForgetPairing, nullptr, 0, nullptr, 0);
}

// Within a UART service, characteristic 0 carries received data and 1 sent data. Any channel other
// than Nordic selects the HM-10 service. The services must already exist: this checks for them,
// while ble_uart_tx_data just returns false.
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUpdateCallback callback, void* context) {
    mivo_check(ble != nullptr && ble->services_created);
    BleCharacteristicObject* ch =
        ble_gatt_char(ble, channel == BleUartChannelNordic ? BleServiceIndexNordicUart : BleServiceIndexHm10Uart, 0);
    ch->update_context = context;
    ch->update_callback = callback;
}

void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleTxDoneCallback callback, void* context) {
    mivo_check(ble != nullptr && ble->services_created);
    BleCharacteristicObject* ch =
        ble_gatt_char(ble, channel == BleUartChannelNordic ? BleServiceIndexNordicUart : BleServiceIndexHm10Uart, 1);
    ch->tx_done_context = context;
    ch->tx_done_callback = callback;
}

void ble_uart_set_session_callback(Ble* ble, BleUpdateCallback callback, void* context) {
    mivo_check(ble != nullptr && ble->services_created);
    // The session value exists only in the Nordic service, as characteristic 2, the same one
    // ble_uart_session_set_value writes.
    BleCharacteristicObject* ch = ble_gatt_char(ble, BleServiceIndexNordicUart, 2);
    ch->update_context = context;
    ch->update_callback = callback;
}

bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size) {
    mivo_check(ble != nullptr && data != nullptr);
    if(!ble->services_created) return false;
    return ble_service_write_data(
        ble_gatt_char(ble, channel == BleUartChannelNordic ? BleServiceIndexNordicUart : BleServiceIndexHm10Uart, 1),
        data, size);
}

bool ble_uart_session_set_value(Ble* ble, uint32_t value) {
    mivo_check(ble != nullptr);
    if(!ble->services_created) return false;
    // Sent low byte first whatever the CPU's byte order: 0x01020304 goes out as 04 03 02 01.
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return ble_service_write_data(ble_gatt_char(ble, BleServiceIndexNordicUart, 2), bytes, sizeof(bytes));
}
