/* Stream buffers: a byte ring of N + 1 bytes that holds N, one reader and one writer, the
 * reader woken once the trigger level is reached. */
#include "kernel_i.h"

#include <algorithm>
#include <new>

using namespace kernel_detail;

namespace {

constexpr uint32_t kStreamMagic = 0x7a4b5342u;

// head is the next byte to read and tail the next slot to fill, both below size. Equal positions
// mean empty, so one slot stays free to tell a full ring from an empty one.
struct StreamObject {
    uint32_t magic;
    size_t size;
    size_t trigger;
    size_t head;
    size_t tail;
    unsigned char* storage;
    WaitList reader;
    WaitList writer;
};

static_assert(sizeof(StreamObject) <= sizeof(KernelStaticStreamBuffer), "KernelStaticStreamBuffer too small");

StreamObject* stream_of(KernelStreamBufferHandle handle) {
    StreamObject* s = reinterpret_cast<StreamObject*>(handle);
    KERNEL_ASSERT(s && s->magic == kStreamMagic);
    return s;
}

// size is added before the subtraction so the unsigned difference cannot go below zero once the
// ring has wrapped: size 8, head 6, tail 2 gives (2 + 8 - 6) % 8 = 4.
size_t stream_available(const StreamObject* s) {
    return (s->tail + s->size - s->head) % s->size;
}

size_t stream_space(const StreamObject* s) {
    return s->size - 1 - stream_available(s);
}

// Copies what fits and returns that count, possibly 0. Only tail moves here and only head in
// stream_read; the callers hold the kernel lock.
size_t stream_write(StreamObject* s, const void* data, size_t length) {
    size_t n = std::min(length, stream_space(s));
    const unsigned char* in = static_cast<const unsigned char*>(data);
    for(size_t i = 0; i < n; ++i) {
        s->storage[s->tail] = in[i];
        s->tail = (s->tail + 1) % s->size;
    }
    return n;
}

size_t stream_read(StreamObject* s, void* data, size_t length) {
    size_t n = std::min(length, stream_available(s));
    unsigned char* out = static_cast<unsigned char*>(data);
    for(size_t i = 0; i < n; ++i) {
        out[i] = s->storage[s->head];
        s->head = (s->head + 1) % s->size;
    }
    return n;
}

} // namespace

KernelStreamBufferHandle kernel_stream_buffer_create_static(size_t storage_size, size_t trigger_level,
    void* storage, KernelStaticStreamBuffer* buffer_storage) {
    KERNEL_ASSERT(storage && buffer_storage && storage_size >= 2);
    Guard g;
    // The empty parentheses zero head and tail, so the ring starts empty.
    StreamObject* s = new(buffer_storage) StreamObject();
    s->magic = kStreamMagic;
    s->size = storage_size;
    s->storage = static_cast<unsigned char*>(storage);
    // Kept within 1 and the capacity, since a level above it could never be reached: with 16 bytes
    // of storage, 20 becomes 15.
    s->trigger = trigger_level == 0 ? 1 : std::min(trigger_level, storage_size - 1);
    return reinterpret_cast<KernelStreamBufferHandle>(s);
}

void kernel_stream_buffer_delete(KernelStreamBufferHandle handle) {
    Guard g;
    StreamObject* s = stream_of(handle);
    KERNEL_ASSERT(s->reader.head == nullptr && s->writer.head == nullptr);
    // With the magic gone, stream_of asserts on a stale handle. Both memory blocks stay the
    // caller's.
    s->magic = 0;
}

size_t kernel_stream_buffer_send(KernelStreamBufferHandle handle, const void* data, size_t length,
    KernelTick timeout) {
    Guard g;
    StreamObject* s = stream_of(handle);
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    // A message longer than the ring waits for an empty ring, not for room that can never come: 40
    // bytes into a size of 16 wait for 15, and 15 are written.
    size_t wanted = std::min(length, s->size - 1);
    // Space is tested again after each wake-up, because one read may free too little. When waiting
    // ends early, whatever fits is still written.
    while(stream_space(s) < wanted && can_block(self, deadline)) {
        block_current(g.lk, self, &s->writer, deadline);
    }
    size_t written = stream_write(s, data, length);
    // The total held counts, not this write alone: with a trigger of 4 and 3 bytes held, sending
    // one byte wakes the reader.
    if(written > 0 && stream_available(s) >= s->trigger) {
        wake_and_preempt(&s->reader, nullptr);
    }
    return written;
}

size_t kernel_stream_buffer_receive(KernelStreamBufferHandle handle, void* data, size_t length,
    KernelTick timeout) {
    Guard g;
    StreamObject* s = stream_of(handle);
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    // The trigger level plays no part here: a reader that finds one byte takes it at once, and one
    // whose wait times out takes whatever came in below the level.
    while(stream_available(s) == 0 && can_block(self, deadline)) {
        block_current(g.lk, self, &s->reader, deadline);
    }
    size_t read = stream_read(s, data, length);
    if(read > 0) wake_and_preempt(&s->writer, nullptr);
    return read;
}

// Never waits: it stores what fits, and the caller must check the count returned.
size_t kernel_stream_buffer_send_from_isr(KernelStreamBufferHandle handle, const void* data,
    size_t length, bool* higher_priority_woken) {
    Guard g;
    StreamObject* s = stream_of(handle);
    size_t written = stream_write(s, data, length);
    if(written > 0 && stream_available(s) >= s->trigger) {
        wake_and_preempt(&s->reader, higher_priority_woken);
    }
    return written;
}

size_t kernel_stream_buffer_receive_from_isr(KernelStreamBufferHandle handle, void* data,
    size_t length, bool* higher_priority_woken) {
    Guard g;
    StreamObject* s = stream_of(handle);
    size_t read = stream_read(s, data, length);
    if(read > 0) wake_and_preempt(&s->writer, higher_priority_woken);
    return read;
}

size_t kernel_stream_buffer_bytes_available(KernelStreamBufferHandle handle) {
    Guard g;
    return stream_available(stream_of(handle));
}

size_t kernel_stream_buffer_spaces_available(KernelStreamBufferHandle handle) {
    Guard g;
    return stream_space(stream_of(handle));
}

bool kernel_stream_buffer_reset(KernelStreamBufferHandle handle) {
    Guard g;
    StreamObject* s = stream_of(handle);
    // A blocked task is waiting on the present contents, so the ring is emptied only when both
    // lists are.
    if(s->reader.head || s->writer.head) return false;
    s->head = s->tail = 0;
    return true;
}

void kernel_stream_buffer_set_trigger_level(KernelStreamBufferHandle handle, size_t trigger_level) {
    Guard g;
    StreamObject* s = stream_of(handle);
    // Same limits as at creation. A blocked reader is not woken here; the new level is tested at
    // the next send.
    s->trigger = trigger_level == 0 ? 1 : std::min(trigger_level, s->size - 1);
}
