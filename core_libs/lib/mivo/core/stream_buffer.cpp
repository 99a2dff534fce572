#include "mivo/core/stream_buffer.h"

#include <cstdlib>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop_i.h"
#include "mivo/core/kernel.h"

/* One heap block: the buffer, then size + 1 bytes of storage (the kernel keeps one byte free to
 * tell a full buffer from an empty one). */
struct MivoStreamBuffer {
    KernelStaticStreamBuffer container;
    MivoEventLoopLink link;
    size_t trigger_level;
};

static KernelStreamBufferHandle stream_buffer_handle(MivoStreamBuffer* buffer) {
    return reinterpret_cast<KernelStreamBufferHandle>(&buffer->container);
}

/* The reading side is ready once the trigger level is present (a level of 0 counts as 1, as
 * for a blocked reader). A watcher is woken, and called again after it left bytes behind, only
 * then: a reader that takes less than everything does not run again on the rest. */
static bool stream_buffer_reached_trigger(MivoStreamBuffer* buffer) {
    const size_t level = buffer->trigger_level > 0 ? buffer->trigger_level : 1;
    return kernel_stream_buffer_bytes_available(stream_buffer_handle(buffer)) >= level;
}

MivoStreamBuffer* mivo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    mivo_check(size > 0);
    // A level above the size could never be reached: readers would never wake.
    mivo_check(trigger_level <= size);
    mivo_check(size <= SIZE_MAX - sizeof(MivoStreamBuffer) - 1);

    const size_t storage_size = size + 1;
    auto* buffer = static_cast<MivoStreamBuffer*>(calloc(1, sizeof(MivoStreamBuffer) + storage_size));
    mivo_check(buffer);
    buffer->trigger_level = trigger_level;

    KernelStreamBufferHandle handle = kernel_stream_buffer_create_static(
        storage_size, trigger_level, buffer + 1, &buffer->container);
    mivo_check(handle == stream_buffer_handle(buffer));
    return buffer;
}

void mivo_stream_buffer_free(MivoStreamBuffer* buffer) {
    mivo_check(buffer);
    mivo_check(mivo_event_loop_link_is_empty(&buffer->link));
    kernel_stream_buffer_delete(stream_buffer_handle(buffer));
    free(buffer);
}

size_t mivo_stream_buffer_send(MivoStreamBuffer* buffer, const void* data, size_t length, MivoWait timeout) {
    mivo_check(buffer);
    mivo_check(data || length == 0);

    size_t written;
    if(mivo_kernel_is_irq_or_masked()) {
        bool woken = false;
        written = kernel_stream_buffer_send_from_isr(stream_buffer_handle(buffer), data, length, &woken);
    } else {
        written = kernel_stream_buffer_send(stream_buffer_handle(buffer), data, length, timeout);
    }

    if(written > 0 && stream_buffer_reached_trigger(buffer)) {
        mivo_event_loop_link_notify(&buffer->link, MivoEventLoopEventIn);
    }
    return written;
}

size_t mivo_stream_buffer_receive(MivoStreamBuffer* buffer, void* data, size_t length, MivoWait timeout) {
    mivo_check(buffer);
    mivo_check(data || length == 0);

    size_t read;
    if(mivo_kernel_is_irq_or_masked()) {
        bool woken = false;
        read = kernel_stream_buffer_receive_from_isr(stream_buffer_handle(buffer), data, length, &woken);
    } else {
        read = kernel_stream_buffer_receive(stream_buffer_handle(buffer), data, length, timeout);
    }

    if(read > 0) mivo_event_loop_link_notify(&buffer->link, MivoEventLoopEventOut);
    return read;
}

size_t mivo_stream_buffer_bytes_available(MivoStreamBuffer* buffer) {
    mivo_check(buffer);
    return kernel_stream_buffer_bytes_available(stream_buffer_handle(buffer));
}

size_t mivo_stream_buffer_spaces_available(MivoStreamBuffer* buffer) {
    mivo_check(buffer);
    return kernel_stream_buffer_spaces_available(stream_buffer_handle(buffer));
}

MivoStatus mivo_stream_buffer_reset(MivoStreamBuffer* buffer) {
    mivo_check(buffer);
    if(!kernel_stream_buffer_reset(stream_buffer_handle(buffer))) return MivoStatusError;
    mivo_event_loop_link_notify(&buffer->link, MivoEventLoopEventOut);
    return MivoStatusOk;
}

static MivoEventLoopLink* stream_buffer_get_link(MivoEventLoopObject object) {
    return &static_cast<MivoStreamBuffer*>(object)->link;
}

static bool stream_buffer_get_level(MivoEventLoopObject object, MivoEventLoopEvent event) {
    auto* buffer = static_cast<MivoStreamBuffer*>(object);
    if(event == MivoEventLoopEventIn) return stream_buffer_reached_trigger(buffer);
    if(event == MivoEventLoopEventOut) return kernel_stream_buffer_spaces_available(stream_buffer_handle(buffer)) > 0;
    mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
}

const MivoEventLoopContract mivo_stream_buffer_contract = {
    .get_link = stream_buffer_get_link,
    .get_level = stream_buffer_get_level,
};
