/* The intercom service: start-up, status handling, the transmit slot and the heartbeat. */
#include <algorithm>
#include <cstdlib>

#include "intercom_i.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_serial_control.h"

namespace {

constexpr uint32_t kRxThreadStack = 2048;
constexpr uint32_t kHeartbeatThreadStack = 768;

// Indexed by IntercomChannelId, so the order must follow that enum. The meta channel, 11, has no
// entry.
constexpr const char* kChannelNames[INTERCOM_CHANNEL_COUNT] = {"Input", "Wifi", "WifiData",
    "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug"};

// Only posts an event, so the handshake and the start of operation run on the service's loop and
// not on whichever thread set the status.
void on_status(const void* value, void* context) {
    (void)value;
    auto* intercom = static_cast<Intercom*>(context);
    mivo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventStatusChanged);
}

// The slot is not given back here: on_custom_event does that on the loop, once it has stopped the
// frame's watchdog.
void on_tx_complete(MivoHalSerialHandle* handle, MivoHalSerialTxEvent event, void* context) {
    (void)handle;
    (void)event;
    auto* intercom = static_cast<Intercom*>(context);
    mivo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
}

void on_tx_timeout(void* context) {
    intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

/* Takes the transmit slot within `timeout` and queues one frame from it. */
bool send_frame(Intercom* intercom, uint8_t channel_id, const void* data, size_t size, uint32_t timeout) {
    // The slot guards tx_frame as well as the line. It stays taken on return and is released only
    // when the loop handles FrameSent, so nobody refills the buffer while DMA reads it.
    if(mivo_semaphore_acquire(intercom->tx_semaphore, timeout) != MivoStatusOk) return false;
    intercom_frame_fill(&intercom->tx_frame, channel_id, data, size);
    mivo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
    // True means queued: the loop starts the transfer later, and a failure then shows only in the
    // status.
    return true;
}

// Waits for the slot without limit, so a caller blocks while the link is starting, paused or down.
void send_meta(Intercom* intercom, IntercomMetaFrameType type, uint8_t channel_id) {
    IntercomMetaFrame meta = {uint8_t(type), channel_id};
    mivo_check(send_frame(intercom, IntercomChannelIdMax, &meta, sizeof(meta), MivoWaitForever));
}

int32_t heartbeat_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    for(;;) {
        send_meta(intercom, IntercomMetaFrameTypeHeartbeat, 0);
        mivo_delay_ms(INTERCOM_HEARTBEAT_PERIOD_MS);
    }
}

// Runs on the loop once the status turns Ok, after the handshake has finished using the port byte
// by byte.
void begin_operation(Intercom* intercom) {
    mivo_hal_serial_set_tx_callback(intercom->serial, on_tx_complete, intercom);
    mivo_hal_serial_dma_init(intercom->serial);
    intercom->rx_thread = mivo_thread_alloc_ex("IntercomRxSrv", kRxThreadStack, intercom_rx_thread, intercom);
    mivo_thread_start(intercom->rx_thread);
    intercom->heartbeat_thread =
        mivo_thread_alloc_ex("IntercomHeartbeatSrv", kHeartbeatThreadStack, heartbeat_thread, intercom);
    mivo_thread_start(intercom->heartbeat_thread);
    // The slot was created empty, so this release lets the first frame out. It comes last because
    // a frame needs the completion callback and DMA in place.
    mivo_semaphore_release(intercom->tx_semaphore);
}

[[noreturn]] void stop_for_good(const char* reason) {
    MIVO_LOG_E(INTERCOM_TAG, "%s", reason);
    MIVO_LOG_E(INTERCOM_TAG, "Unrecoverable error encountered. Suspending service...");
    // The loop puts the thread back to sleep should anything resume it. On the service thread this
    // also ends event handling, so a slot taken by then is not given back by FrameSent.
    for(;;) mivo_thread_suspend(mivo_thread_get_current_id());
}

// One step of the start-up sequence. Setting a new status inside the Unknown case comes back
// through on_status as another event, so Unknown leads to Ok and then to begin_operation in a
// later call.
void on_status_changed(Intercom* intercom) {
    switch(intercom_status(intercom)) {
    case IntercomStatusUnknown:
        intercom_set_status(intercom, intercom_sync_serial(intercom) ? IntercomStatusOk : IntercomStatusErrorSync);
        break;
    case IntercomStatusOk: begin_operation(intercom); break;
    case IntercomStatusErrorSync: stop_for_good("Failed to sync with the other side");
    case IntercomStatusErrorFraming: stop_for_good("Corrupt frame received");
    case IntercomStatusErrorTimeout: stop_for_good("Other side is not responding");
    default: mivo_crash("Invalid IntercomStatus value");
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if(events & IntercomCustomEventFrameSent) {
        // Stopped before the slot is released, so the watchdog of a finished frame is not left
        // running into the next one.
        mivo_event_loop_timer_stop(intercom->tx_timer);
        mivo_semaphore_release(intercom->tx_semaphore);
    }
    if(events & IntercomCustomEventDataAvailable) {
        // Armed before the transfer starts, so a frame the peer holds back from its first byte is
        // covered too. The whole 1024 bytes go out even for a two-byte meta payload.
        mivo_event_loop_timer_start(intercom->tx_timer, INTERCOM_FRAME_TIMEOUT_MS);
        mivo_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
            sizeof(IntercomFrame));
    }
    if(events & IntercomCustomEventStatusChanged) on_status_changed(intercom);
}

Intercom* intercom_alloc(void) {
    // Zeroed memory is the starting state: no channel open, no callback set, not paused, no
    // restarts counted.
    auto* intercom = static_cast<Intercom*>(calloc(1, sizeof(Intercom)));
    mivo_check(intercom != nullptr);
    intercom->event_loop = mivo_event_loop_alloc();
    // At most one holder and none available yet: senders wait here until begin_operation.
    intercom->tx_semaphore = mivo_semaphore_alloc(1, 0);
    intercom->resync_done = mivo_semaphore_alloc(1, 0);
    intercom->tx_timer =
        mivo_event_loop_timer_alloc(intercom->event_loop, on_tx_timeout, MivoEventLoopTimerTypeOnce, intercom);
    intercom->serial = mivo_hal_serial_control_acquire(MivoHalSerialIdUsart1);
    mivo_check(intercom->serial != nullptr);
    intercom->status = mivo_state_alloc(sizeof(uint8_t));
    intercom->restarts = mivo_pubsub_alloc();
    mivo_event_loop_set_custom_event_callback(intercom->event_loop, on_custom_event, intercom);

    mivo_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    mivo_hal_serial_set_hw_flow_control(intercom->serial, MivoHalSerialHwFlowControlRtsCts);

    for(IntercomChannel& channel : intercom->channels) {
        channel.owner = intercom;
        channel.flags = mivo_event_flag_alloc();
        channel.callback_lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    }

    // Set before subscribing: the subscription delivers Unknown at once, and the event that
    // on_status posts for it starts the handshake when the loop runs.
    intercom_set_status(intercom, IntercomStatusUnknown);
    mivo_state_subscribe(intercom->status, on_status, intercom);
    return intercom;
}

} // namespace

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
    uint8_t value = status;
    mivo_state_set(intercom->status, &value);
}

IntercomStatus intercom_status(Intercom* intercom) {
    uint8_t value = 0;
    mivo_state_get(intercom->status, &value);
    return IntercomStatus(value);
}

int32_t intercom_srv(void* context) {
    (void)context;
    Intercom* intercom = intercom_alloc();
    // Created before the loop runs, so users can find the service before the link is up; opening a
    // channel then blocks until the slot is first released.
    mivo_record_create(INTERCOM_RECORD, intercom);
    mivo_event_loop_run(intercom->event_loop);
    mivo_crash("IntercomSrv returned");
}

MivoState* intercom_get_state(Intercom* intercom) {
    mivo_check(intercom != nullptr);
    return intercom->status;
}

bool intercom_pause(Intercom* intercom) {
    mivo_check(intercom != nullptr);
    // The slot is already held by the earlier pause; acquiring it again would wait for a release
    // that only a resume brings.
    if(intercom->paused) return true;
    MIVO_LOG_W(INTERCOM_TAG, "Pausing the link");
    // Twice the frame time-out leaves a frame in flight time to finish or to trip its watchdog.
    // Success means its completion was handled, and the slot is then kept on purpose.
    intercom->paused = mivo_semaphore_acquire(intercom->tx_semaphore, 2 * INTERCOM_FRAME_TIMEOUT_MS) == MivoStatusOk;
    return intercom->paused;
}

bool intercom_resume(Intercom* intercom) {
    mivo_check(intercom != nullptr);
    if(!intercom->paused) return true;
    MIVO_LOG_W(INTERCOM_TAG, "Resuming the link");
    // The receive thread owns reception on the port, so it runs the handshake while this thread
    // waits for resync_done.
    mivo_thread_flags_set(mivo_thread_get_id(intercom->rx_thread), IntercomRxThreadFlagResume);
    /* The handshake has its own budget; the receive thread always answers within it. */
    mivo_check(mivo_semaphore_acquire(intercom->resync_done, MivoWaitForever) == MivoStatusOk);
    if(!intercom->resync_ok) return false;
    // Possible only now, as intercom_resync has released the slot each announcement needs. With
    // channels 1 and 5 open, two meta frames go out, with payloads {0, 1} and {0, 5}.
    for(size_t id = 0; id < IntercomChannelIdMax; id++) {
        if(intercom->channels[id].open) send_meta(intercom, IntercomMetaFrameTypeChannelReady, uint8_t(id));
    }
    intercom->restart_count++;
    MIVO_LOG_I(INTERCOM_TAG, "Co-processor restarted: %lu", (unsigned long)intercom->restart_count);
    const uint32_t count = intercom->restart_count;
    mivo_pubsub_publish(intercom->restarts, &count);
    return true;
}

MivoPubSub* intercom_get_restart_pubsub(Intercom* intercom) {
    mivo_check(intercom != nullptr);
    return intercom->restarts;
}

bool intercom_resync(Intercom* intercom) {
    /* The peer restarted: what it announced before counts no more. */
    for(IntercomChannel& channel : intercom->channels) {
        // Makes intercom_tx wait for a new ChannelReady instead of sending to a peer that has not
        // opened the channel yet.
        mivo_event_flag_clear(channel.flags, IntercomChannelFlagReady);
    }
    // The handshake polls single bytes, which a running DMA reception would take away from it.
    mivo_hal_serial_dma_rx_stop(intercom->serial);
    const bool ok = intercom_sync_serial(intercom);
    // Stored before resync_done is given, since intercom_resume reads it right after waking.
    intercom->resync_ok = ok;
    if(ok) {
        // Cleared before the slot is released, so the flag does not claim a slot that a sender may
        // already hold.
        intercom->paused = false;
        mivo_semaphore_release(intercom->tx_semaphore);
    } else {
        intercom_set_status(intercom, IntercomStatusErrorSync);
    }
    // Given on failure too, or intercom_resume would wait for ever.
    mivo_semaphore_release(intercom->resync_done);
    return ok;
}

const char* intercom_channel_name(IntercomChannelId id) {
    mivo_check(id < IntercomChannelIdMax);
    return kChannelNames[id];
}

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId id,
    IntercomRxCallback callback, void* context) {
    mivo_check(intercom != nullptr);
    mivo_check(id < IntercomChannelIdMax);
    IntercomChannel* channel = &intercom->channels[id];
    // Callback and context change together under the lock, so the receive thread cannot pair a new
    // callback with an old context. They are in place before the peer is told it may send.
    mivo_mutex_acquire(channel->callback_lock, MivoWaitForever);
    channel->callback = callback;
    channel->context = context;
    mivo_mutex_release(channel->callback_lock);
    // Set before the announcement, so a resume that runs while this call waits for the slot
    // announces the channel as well.
    channel->open = true;
    send_meta(intercom, IntercomMetaFrameTypeChannelReady, id);
    MIVO_LOG_D(INTERCOM_META_TAG, "THIS side ready: %s", kChannelNames[id]);
    return channel;
}

void intercom_channel_release(IntercomChannel* channel) {
    mivo_check(channel != nullptr);
    // Waits for a running callback to finish. That guarantee cannot hold for a call from inside
    // the callback, which runs with this lock held.
    mivo_mutex_acquire(channel->callback_lock, MivoWaitForever);
    channel->callback = nullptr;
    channel->context = nullptr;
    mivo_mutex_release(channel->callback_lock);
}

// One deadline covers the wait for the peer and all frames. The slot is taken per frame, so frames
// of two concurrent callers on a channel may interleave.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms) {
    mivo_check(channel != nullptr && data != nullptr && size > 0);
    Intercom* intercom = channel->owner;
    const bool forever = timeout_ms == MivoWaitForever;
    const uint32_t start = mivo_get_tick();
    const uint32_t limit = forever ? 0 : mivo_ms_to_ticks(timeout_ms);
    auto time_left = [&]() -> uint32_t {
        if(forever) return MivoWaitForever;
        // Unsigned subtraction survives a tick wrap: start 0xFFFFFFF0 and now 0x10 give 32
        // elapsed.
        uint32_t elapsed = mivo_get_tick() - start;
        return elapsed >= limit ? 0 : limit - elapsed;
    };

    // The flag is left set, because readiness holds for later sends and other waiting threads.
    uint32_t ready = mivo_event_flag_wait(channel->flags, IntercomChannelFlagReady,
        MivoFlagWaitAny | MivoFlagNoClear, forever ? MivoWaitForever : limit);
    if(ready & MivoFlagError) return 0;

    // The channel's position in the array is its id on the wire.
    const uint8_t channel_id = uint8_t(channel - intercom->channels);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < size) {
        // 2500 bytes go as 1019, 1019 and 462. If the slot does not come free for the third, 2038
        // is returned.
        size_t chunk = std::min<size_t>(size - sent, INTERCOM_FRAME_PAYLOAD_MAX);
        if(!send_frame(intercom, channel_id, bytes + sent, chunk, time_left())) break;
        sent += chunk;
    }
    return sent;
}
