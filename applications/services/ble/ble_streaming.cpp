/*
 * The BLE stream: while a paired phone is connected, the state publisher's encoded state
 * messages go to it through the HM10 UART's "HM10 Tx", cut into 237-byte chunks:
 *   0: chunk number within the message (from 0), 2: chunk count, 4: payload bytes in this chunk
 *   (at most 231), 6: the payload, zero-filled; all little-endian.
 * A newer message replaces one that has not gone out yet; the publisher's thread only hands over
 * a reference and never waits for the radio.
 */
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "state_publisher.h"
#include "ble_i.h"

// Runs a thread with its own event loop while the phone link is up, and sends the newest state
// message over the UART one chunk at a time. The publisher's callback parks a reference in pending
// under the lock and raises an event; the loop takes that reference out and sends from it with the
// lock released. Start and stop follow the link status. Stop clears the run flag, raises an exit
// event if the loop exists, and joins the thread before it returns.
#define BLE_STREAM_TAG "BleStream"

namespace {

constexpr size_t kChunkSize = 237;
constexpr size_t kChunkHead = 6;
constexpr size_t kChunkPayload = kChunkSize - kChunkHead;
constexpr uint32_t kStackSize = 1024;
constexpr uint32_t kFrameIntervalMs = 1000;
constexpr RateLimiterLimit kLimit = {1000, 1};
// Longest wait for one chunk's completion, so a completion that never comes cannot hold up the
// thread, or a stop that is joining it, for ever.
constexpr uint32_t kTxDoneWaitMs = 250;

enum : uint32_t {
    StreamEventFramePending = 1u << 0,
    StreamEventFrameExit = 1u << 1,
};

} // namespace

struct BleStreaming {
    std::atomic<bool> run;
    uint8_t chunk[kChunkSize];
    // Guards pending and loop, which the publisher's callback, the stream thread and the caller of
    // stop share.
    MivoMutex* lock;
    MivoSemaphore* tx_done;
    int transport; /* -1 when none */
    MivoEventLoop* loop;
    MivoThread* thread;
    // One counted reference or null; whoever takes it out of here must unref it.
    SharedByteArray* pending;
    Ble* ble;
};

namespace {

void put16(uint8_t* out, uint16_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}

/* State publisher thread: keep the newest message, never wait long. */
void on_message(SharedByteArray* message, void* context) {
    auto* stream = static_cast<BleStreaming*>(context);
    // If the lock is not free in time, the new message is skipped and the older one stays pending.
    if(mivo_mutex_acquire(stream->lock, kBleLockWaitMs) != MivoStatusOk) return;
    shared_byte_array_unref(stream->pending);
    stream->pending = shared_byte_array_ref(message);
    MivoEventLoop* loop = stream->loop;
    mivo_mutex_release(stream->lock);
    if(loop != nullptr) mivo_event_loop_set_custom_event(loop, StreamEventFramePending);
}

void on_tx_done(void* context) {
    mivo_semaphore_release(static_cast<BleStreaming*>(context)->tx_done);
}

// The chunk count is rounded up: 500 bytes give (500 + 230) / 231 = 3 chunks, with payloads of
// 231, 231 and 38 bytes. An empty message sends nothing. The run flag is read before each chunk,
// so a stop takes effect between chunks and may leave a message incomplete.
void send_message(BleStreaming* stream, SharedByteArray* message) {
    const uint8_t* data = shared_byte_array_data(message);
    const size_t size = shared_byte_array_size(message);
    const size_t count = (size + kChunkPayload - 1) / kChunkPayload;
    size_t at = 0;
    std::memset(stream->chunk, 0, sizeof(stream->chunk));
    for(uint16_t num = 0; at < size && stream->run.load(); num++) {
        const size_t piece = std::min(size - at, kChunkPayload);
        put16(stream->chunk, num);
        put16(stream->chunk + 2, uint16_t(count));
        put16(stream->chunk + 4, uint16_t(piece));
        std::memcpy(stream->chunk + kChunkHead, data + at, piece);
        // Uses up a completion left over from a chunk whose wait timed out; otherwise the wait
        // below would take it for this chunk's and the buffer would be rewritten too early.
        while(mivo_semaphore_acquire(stream->tx_done, 0) == MivoStatusOk) {
        }
        if(!ble_uart_tx_data(stream->ble, BleUartChannelHm10, stream->chunk, kChunkSize) ||
            mivo_semaphore_acquire(stream->tx_done, kTxDoneWaitMs) != MivoStatusOk) {
            MIVO_LOG_W(BLE_STREAM_TAG, "Chunk %u not taken, message dropped", unsigned(num));
            break;
        }
        // Every chunk goes out at full size, so the payload is cleared to keep the previous
        // chunk's bytes out of the tail of a shorter last one.
        std::memset(stream->chunk + kChunkHead, 0, kChunkPayload);
        at += piece;
    }
}

void on_event(uint32_t events, void* context) {
    auto* stream = static_cast<BleStreaming*>(context);
    // Exit is tested first: if both bits arrive together, the pending message is released and not
    // sent.
    if(events & StreamEventFrameExit) {
        mivo_check(mivo_mutex_acquire(stream->lock, MivoWaitForever) == MivoStatusOk);
        shared_byte_array_unref(stream->pending);
        stream->pending = nullptr;
        mivo_mutex_release(stream->lock);
        mivo_event_loop_stop(stream->loop);
        return;
    }
    if(!(events & StreamEventFramePending)) return;
    if(mivo_mutex_acquire(stream->lock, kBleLockWaitMs) != MivoStatusOk) return;
    // Taking the pointer and clearing the field moves the reference to this function. Sending can
    // then be slow without blocking on_message, which may park a newer message meanwhile.
    SharedByteArray* message = stream->pending;
    stream->pending = nullptr;
    mivo_mutex_release(stream->lock);
    if(message == nullptr) return;
    send_message(stream, message);
    shared_byte_array_unref(message);
}

int32_t stream_thread(void* context) {
    auto* stream = static_cast<BleStreaming*>(context);
    MivoEventLoop* loop = mivo_event_loop_alloc();
    mivo_event_loop_set_custom_event_callback(loop, on_event, stream);
    mivo_check(mivo_mutex_acquire(stream->lock, MivoWaitForever) == MivoStatusOk);
    stream->loop = loop;
    // The flag is read under the same lock that publishes the loop. A stop either came first, so
    // go is false and the loop is not run, or it comes later, finds the loop and sends it the exit
    // event.
    const bool go = stream->run.load();
    mivo_mutex_release(stream->lock);
    ble_uart_set_tx_done_callback(stream->ble, BleUartChannelHm10, on_tx_done, stream);
    /* The publisher starts after this service: without it there is nothing to stream. */
    StatePublisher* publisher = nullptr;
    if(go && mivo_record_exists(STATE_PUBLISHER_RECORD)) {
        publisher = static_cast<StatePublisher*>(mivo_record_open(STATE_PUBLISHER_RECORD));
        stream->transport = state_publisher_add_transport(
            publisher, StatePublisherTransportClassBLE, kFrameIntervalMs, kLimit, on_message, stream);
    } else if(go) {
        MIVO_LOG_W(BLE_STREAM_TAG, "No state publisher");
    }
    // Runs even without a publisher; the thread then idles here until the exit event.
    if(go) mivo_event_loop_run(loop);
    // The transport is removed before the loop is cleared and freed, because on_message raises its
    // events on that loop.
    if(publisher != nullptr) {
        state_publisher_del_transport(publisher, StatePublisherTransportHandle(stream->transport));
        mivo_record_close(STATE_PUBLISHER_RECORD);
    }
    stream->transport = -1;
    ble_uart_set_tx_done_callback(stream->ble, BleUartChannelHm10, nullptr, nullptr);
    mivo_check(mivo_mutex_acquire(stream->lock, MivoWaitForever) == MivoStatusOk);
    stream->loop = nullptr;
    // A message may have been parked after the exit event emptied the field, so it is released
    // once more here.
    shared_byte_array_unref(stream->pending);
    stream->pending = nullptr;
    mivo_mutex_release(stream->lock);
    mivo_event_loop_free(loop);
    return 0;
}

} // namespace

// The zeroed memory matters: start and stop take a null thread as "not running", and on_message
// takes a null loop as "nobody to tell".
BleStreaming* ble_streaming_alloc(Ble* ble) {
    auto* stream = static_cast<BleStreaming*>(calloc(1, sizeof(BleStreaming)));
    mivo_check(stream != nullptr);
    stream->ble = ble;
    stream->lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    stream->tx_done = mivo_semaphore_alloc(1, 0);
    stream->transport = -1;
    return stream;
}

void ble_streaming_start(BleStreaming* stream) {
    // Repeated reports of a connected link end here and leave the running stream alone.
    if(stream->thread != nullptr) return;
    MIVO_LOG_I(BLE_STREAM_TAG, "Stream start");
    stream->run.store(true);
    stream->thread = mivo_thread_alloc_ex("BleStream", kStackSize, stream_thread, stream);
    mivo_thread_start(stream->thread);
}

void ble_streaming_stop(BleStreaming* stream) {
    if(stream->thread == nullptr) return;
    mivo_check(mivo_mutex_acquire(stream->lock, MivoWaitForever) == MivoStatusOk);
    // Cleared under the lock, together with the look at loop, to pair with the check in
    // stream_thread.
    stream->run.store(false);
    if(stream->loop != nullptr) mivo_event_loop_set_custom_event(stream->loop, StreamEventFrameExit);
    mivo_mutex_release(stream->lock);
    mivo_thread_join(stream->thread);
    mivo_thread_free(stream->thread);
    stream->thread = nullptr;
    MIVO_LOG_I(BLE_STREAM_TAG, "Stream stopped");
}

/* BLE thread, on every link report: only a paired, connected phone is streamed to. */
void ble_streaming_update(BleStreaming* stream, BleServiceStatus status) {
    if(stream == nullptr) return;
    if(status == BleServiceStatusConnected) {
        ble_streaming_start(stream);
    } else {
        ble_streaming_stop(stream);
    }
}
