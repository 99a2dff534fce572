/*
 * The shell bridge's service thread. Three threads meet here: the intercom receive thread (shell
 * output into the receive buffer), the service thread (pipe and buffer callbacks, every change of
 * the session) and the transmit thread (pipe to intercom). Only the service thread starts and
 * stops the transmit thread.
 */
#include "cli_intercom.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "cli/system/cli_system.h"
#include "intercom.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/stream_buffer.h"
#include "mivo/core/thread.h"

namespace {

// Joins a local pipe to a shell on the other side of the intercom, one session at a time. A spawn
// request is queued to the service thread, which announces the session to the peer, attaches the
// pipe and starts the transmit thread. Pipe bytes then leave as Data messages, while incoming Data
// passes through the receive buffer into the pipe. A broken pipe, a Disconnect from the peer, a
// failed send or lost sync all lead to end_session on the service thread, which also releases a
// waiting joiner.
constexpr const char* kTag = "CliIntercom";
constexpr uint32_t kQueueLength = 4;
constexpr size_t kRxBufferSize = 4096;
constexpr size_t kDrainChunk = 126;
// The largest length the six low bits of the status byte can carry.
constexpr size_t kDataMax = 63;
constexpr uint32_t kTxThreadStack = 1024;
constexpr MivoWait kTxWaitMs = 100;
constexpr MivoWait kControlSendMs = 100; /* Spawn and Disconnect */
constexpr MivoWait kDataSendMs = 2000;

/* The status byte: bits 7-6 the type, bits 5-0 the data length. */
enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
};
constexpr uint8_t kLengthMask = 0x3F;

typedef enum {
    CliIntercomInternalEventTypeApiSpawn,
    CliIntercomInternalEventTypeApiJoin,
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
    MivoApiLock api_lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* spawn_status;
    bool close_pipe_on_detach;
} CliIntercomInternalEvent;

/* From the receive thread and the status watcher: signals without data, never lost and never
 * waited for. */
enum {
    CliIntercomCustomEventProtocolDisconnect = 1u << 0,
    CliIntercomCustomEventIntercomDesync = 1u << 1,
};

// For example, Data with 5 bytes gives 2 << 6 | 5 = 0x85. Spawn and Disconnect carry length 0.
uint8_t status_byte(uint8_t type, size_t length) {
    return uint8_t(type << 6 | (length & kLengthMask));
}

} // namespace

struct CliIntercom {
    IntercomChannel* channel;
    void* cli;
    MivoMessageQueue* queue;
    MivoStreamBuffer* rx_buffer;
    MivoEventLoop* event_loop;
    // Null means no session. Set and cleared on the service thread; the transmit thread reads it
    // too, and is started after it is set and joined before it is cleared.
    PipeSide* pipe;
    bool close_pipe_on_detach;
    MivoThread* tx_thread;
    MivoSemaphore* tx_semaphore;
    std::atomic<bool> tx_shutdown;
    std::atomic<bool> session_open; /* read by the receive thread */
    // Counts over the whole life of the service; a new session does not reset it.
    std::atomic<uint32_t> dropped;
    // The lock of the one caller held in cli_intercom_join until the session ends, or null.
    MivoApiLock join_lock;
};

namespace {

bool send_control(CliIntercom* bridge, uint8_t type) {
    uint8_t message = status_byte(type, 0);
    return intercom_tx(bridge->channel, &message, 1, kControlSendMs) == 1;
}

int32_t tx_thread(void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    for(;;) {
        // The result is ignored on purpose: after a signal or after 100 ms the pipe is looked at
        // either way, so a missed signal only delays the bytes.
        mivo_semaphore_acquire(bridge->tx_semaphore, kTxWaitMs);
        // Looked at between rounds, not inside the sending loop: a round under way empties the
        // pipe first unless a send fails. Disconnect is this thread's last message.
        if(bridge->tx_shutdown) {
            send_control(bridge, CliIntercomMessageTypeDisconnect);
            return 0;
        }
        size_t waiting;
        while((waiting = pipe_bytes_available(bridge->pipe)) > 0) {
            uint8_t message[1 + kDataMax];
            // The payload is read in behind the first byte, which is filled in afterwards because
            // the status byte needs the length actually received.
            size_t n = pipe_receive(bridge->pipe, message + 1, std::min(waiting, kDataMax));
            message[0] = status_byte(CliIntercomMessageTypeData, n);
            if(intercom_tx(bridge->channel, message, 1 + n, kDataSendMs) != 1 + n) {
                // With shutdown already set, end_session is joining this thread and needs no
                // event. Otherwise the event makes the service thread end the session; this thread
                // cannot do so itself, because end_session joins it.
                if(!bridge->tx_shutdown) {
                    MIVO_LOG_E(kTag, "TX failed, disconnecting");
                    mivo_event_loop_set_custom_event(bridge->event_loop, CliIntercomCustomEventProtocolDisconnect);
                }
                return 0;
            }
        }
    }
}

// Loops until the buffer is empty or the pipe is full, because both callbacks that call it are
// edge-triggered and may not fire again for bytes left behind. With 300 bytes buffered and room
// for 200 it moves 126, then 74; the other 100 wait for on_pipe_space.
void drain(CliIntercom* bridge) {
    while(bridge->pipe) {
        size_t n = std::min({mivo_stream_buffer_bytes_available(bridge->rx_buffer),
            pipe_spaces_available(bridge->pipe), kDrainChunk});
        if(n == 0) return;
        uint8_t chunk[kDrainChunk];
        n = mivo_stream_buffer_receive(bridge->rx_buffer, chunk, n, 0);
        pipe_send(bridge->pipe, chunk, n);
    }
}

void end_session(CliIntercom* bridge) {
    // Makes repeated endings harmless: a broken pipe and a Disconnect may both arrive for one
    // session, and the second finds no pipe.
    if(!bridge->pipe) return;
    bridge->session_open = false;
    if(bridge->tx_thread) {
        bridge->tx_shutdown = true;
        // Wakes the transmit thread at once instead of letting it sit out its wait.
        mivo_semaphore_release(bridge->tx_semaphore);
        mivo_thread_join(bridge->tx_thread);
        mivo_thread_free(bridge->tx_thread);
        bridge->tx_thread = nullptr;
    }
    // Comes after the join, since the transmit thread reads from this pipe until it returns.
    pipe_detach_from_event_loop(bridge->pipe);
    if(bridge->close_pipe_on_detach) pipe_close(bridge->pipe);
    bridge->pipe = nullptr;
    mivo_stream_buffer_reset(bridge->rx_buffer);
    // The joiner is released last, when the pipe is detached and the bridge is ready for another
    // spawn.
    if(bridge->join_lock) {
        mivo_api_lock_unlock(bridge->join_lock);
        bridge->join_lock = nullptr;
    }
}

void on_pipe_data(PipeSide* pipe, void* context) {
    (void)pipe;
    mivo_semaphore_release(static_cast<CliIntercom*>(context)->tx_semaphore);
}

void on_pipe_space(PipeSide* pipe, void* context) {
    (void)pipe;
    drain(static_cast<CliIntercom*>(context));
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    end_session(static_cast<CliIntercom*>(context));
}

void on_rx_buffer(MivoEventLoopObject object, void* context) {
    (void)object;
    drain(static_cast<CliIntercom*>(context));
}

/* The peer hears Spawn before any byte the user typed: the transmit thread starts only after. */
CliIntercomSpawnStatus api_spawn(CliIntercom* bridge, const CliIntercomInternalEvent& event) {
    MIVO_LOG_D(kTag, "ApiSpawn");
    if(bridge->pipe) return CliIntercomSpawnStatusChannelTaken;
    if(!send_control(bridge, CliIntercomMessageTypeSpawn)) {
        // The session never began, so end_session will not run for this pipe; it is closed here if
        // the caller handed that duty over.
        if(event.close_pipe_on_detach) pipe_close(event.pipe);
        return CliIntercomSpawnStatusTimeout;
    }
    bridge->pipe = event.pipe;
    bridge->close_pipe_on_detach = event.close_pipe_on_detach;
    pipe_attach_to_event_loop(bridge->pipe, bridge->event_loop);
    pipe_set_callback_context(bridge->pipe, bridge);
    pipe_set_data_arrived_callback(bridge->pipe, on_pipe_data, MivoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(bridge->pipe, on_pipe_space, MivoEventLoopEventFlagEdge);
    pipe_set_broken_callback(bridge->pipe, on_pipe_broken, MivoEventLoopEventFlagEdge);
    // The receive thread may have seen the old session still open and added bytes after
    // end_session reset the buffer. Resetting again before session_open is set keeps them out of
    // the new session.
    mivo_stream_buffer_reset(bridge->rx_buffer);
    bridge->session_open = true;
    // Must be cleared before the thread starts, or it would take the last session's shutdown for
    // its own and leave at once.
    bridge->tx_shutdown = false;
    bridge->tx_thread = mivo_thread_alloc_ex("CliIntercomTx", kTxThreadStack, tx_thread, bridge);
    mivo_thread_start(bridge->tx_thread);
    // Makes the transmit thread look at the pipe right away, for bytes written before the
    // callbacks were attached.
    mivo_semaphore_release(bridge->tx_semaphore);
    return CliIntercomSpawnStatusOk;
}

void on_queue(MivoEventLoopObject object, void* context) {
    (void)object;
    auto* bridge = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    if(mivo_message_queue_get(bridge->queue, &event, 0) != MivoStatusOk) return;
    switch(event.type) {
    case CliIntercomInternalEventTypeApiSpawn:
        *event.spawn_status = api_spawn(bridge, event);
        // Unlocked only after the status is written, because the status lives on the stack of the
        // caller this releases.
        mivo_api_lock_unlock(event.api_lock);
        break;
    case CliIntercomInternalEventTypeApiJoin:
        MIVO_LOG_D(kTag, "ApiJoin");
        // Keeps the caller's lock for end_session to open. With no session, or with another joiner
        // already held, the caller is let go at once.
        if(bridge->pipe && !bridge->join_lock) {
            bridge->join_lock = event.api_lock;
        } else {
            mivo_api_lock_unlock(event.api_lock);
        }
        break;
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    if(events & CliIntercomCustomEventProtocolDisconnect) MIVO_LOG_D(kTag, "ProtocolDisconnect");
    // Both events end the session; only the log line tells them apart.
    end_session(bridge);
}

/* Intercom receive thread: never waits, whatever the local reader does. */
void on_message(const void* data, size_t size, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if(size == 0) return;
    uint8_t type = bytes[0] >> 6;
    size_t length = bytes[0] & kLengthMask;
    // A message must be exactly as long as its status byte says: 0x85 needs 6 bytes in all.
    // Anything else is ignored.
    if(size != 1 + length) return;
    switch(type) {
    case CliIntercomMessageTypeSpawn:
        if(length == 0) MIVO_LOG_D(kTag, "ProtocolSpawn");
        break;
    case CliIntercomMessageTypeDisconnect:
        if(length == 0) mivo_event_loop_set_custom_event(bridge->event_loop, CliIntercomCustomEventProtocolDisconnect);
        break;
    case CliIntercomMessageTypeData: {
        if(length == 0) break;
        size_t taken = 0;
        // The zero timeout keeps this thread from waiting. Bytes that do not fit are counted: if
        // the buffer takes 40 of 63, dropped grows by 23. Outside a session the whole payload
        // counts as dropped.
        if(bridge->session_open) taken = mivo_stream_buffer_send(bridge->rx_buffer, bytes + 1, length, 0);
        if(taken < length) bridge->dropped += uint32_t(length - taken);
        break;
    }
    default: break;
    }
}

void on_intercom_status(const void* value, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    // Relies on the order of the status values: the sync error and everything above it end the
    // session.
    if(*static_cast<const uint8_t*>(value) >= IntercomStatusErrorSync) {
        MIVO_LOG_W(kTag, "Intercom lost sync, signaling death");
        mivo_event_loop_set_custom_event(bridge->event_loop, CliIntercomCustomEventIntercomDesync);
    }
}

// Blocks the caller until the service thread opens the lock, so it must not run on that thread.
// The put does not wait, so a queue already holding four requests trips the check.
void post_and_wait(CliIntercom* bridge, CliIntercomInternalEvent* event) {
    event->api_lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(bridge->queue, event, 0) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(event->api_lock);
}

} // namespace

int32_t cli_intercom_srv(void* context) {
    (void)context;
    auto* bridge = static_cast<CliIntercom*>(calloc(1, sizeof(CliIntercom)));
    mivo_check(bridge != nullptr);
    bridge->cli = mivo_record_open(CLI_RECORD);
    auto* intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    bridge->event_loop = mivo_event_loop_alloc();
    bridge->queue = mivo_message_queue_alloc(kQueueLength, sizeof(CliIntercomInternalEvent));
    bridge->rx_buffer = mivo_stream_buffer_alloc(kRxBufferSize, 1);
    bridge->tx_semaphore = mivo_semaphore_alloc(1, 0);
    mivo_event_loop_set_custom_event_callback(bridge->event_loop, on_custom_event, bridge);
    mivo_event_loop_subscribe_message_queue(bridge->event_loop, bridge->queue, MivoEventLoopEventIn, on_queue, bridge);
    mivo_event_loop_subscribe_stream_buffer(bridge->event_loop, bridge->rx_buffer,
        MivoEventLoopEventIn | MivoEventLoopEventFlagEdge, on_rx_buffer, bridge);
    // Opened only now because on_message may run from here on, and it uses the event loop and the
    // receive buffer.
    bridge->channel = intercom_channel_open(intercom, IntercomChannelIdCli, on_message, bridge);
    mivo_state_subscribe(intercom_get_state(intercom), on_intercom_status, bridge);
    mivo_record_create(CLI_INTERCOM_RECORD, bridge);
    mivo_event_loop_run(bridge->event_loop);
    mivo_crash("CliIntercomSrv returned");
}

// Returns once the session has started or been refused, not when it ends; cli_intercom_join waits
// for the end. The pointer to the local status stays valid because this call waits for the answer.
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* bridge, PipeSide* pipe, bool close_pipe_on_detach) {
    mivo_check(bridge != nullptr && pipe != nullptr);
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    CliIntercomInternalEvent event = {CliIntercomInternalEventTypeApiSpawn, nullptr, pipe, &status, close_pipe_on_detach};
    post_and_wait(bridge, &event);
    return status;
}

void cli_intercom_join(CliIntercom* bridge) {
    mivo_check(bridge != nullptr);
    CliIntercomInternalEvent event = {CliIntercomInternalEventTypeApiJoin, nullptr, nullptr, nullptr, false};
    post_and_wait(bridge, &event);
}

uint32_t cli_intercom_dropped_bytes(CliIntercom* bridge) {
    mivo_check(bridge != nullptr);
    return bridge->dropped.load();
}
