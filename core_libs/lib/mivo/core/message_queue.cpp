/*
 * Puts a kernel queue and its message storage in one heap block and lets an event loop watch it.
 * Put and get choose the interrupt or the task form of the kernel call from the calling context.
 * After a successful put, get or reset the queue's link is notified, and the contract at the end
 * lets a loop ask whether the queue is readable or writable now. The kernel handle is not stored
 * but derived from the container's address.
 */
#include "mivo/core/message_queue.h"

#include <cstdlib>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop_i.h"
#include "mivo/core/kernel.h"

/* One heap block: the queue, then count x size bytes of messages. */
struct MivoMessageQueue {
    KernelStaticQueue container;
    MivoEventLoopLink link;
};

static KernelQueueHandle message_queue_handle(MivoMessageQueue* queue) {
    return reinterpret_cast<KernelQueueHandle>(&queue->container);
}

// A zero timeout never waited, so failure means full or empty right now; any other timeout means
// the wait ran out.
static MivoStatus message_queue_failure(MivoWait timeout) {
    return timeout == 0 ? MivoStatusErrorResource : MivoStatusErrorTimeout;
}

MivoMessageQueue* mivo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    mivo_check(!mivo_kernel_is_irq_or_masked());
    mivo_check(msg_count > 0 && msg_size > 0);

    // Multiplied in 64 bits because 65536 messages of 65536 bytes would wrap to 0 in 32 bits. The
    // next check then keeps the sum with the header within size_t.
    const uint64_t storage_size = uint64_t(msg_count) * msg_size;
    mivo_check(storage_size <= SIZE_MAX - sizeof(MivoMessageQueue));
    auto* queue = static_cast<MivoMessageQueue*>(calloc(1, sizeof(MivoMessageQueue) + size_t(storage_size)));
    mivo_check(queue);

    // `queue + 1` is the first byte after the struct, where the message storage begins.
    KernelQueueHandle handle =
        kernel_queue_create_static(msg_count, msg_size, queue + 1, &queue->container);
    // Every later call rebuilds the handle by casting the container's address, so the kernel's
    // handle must be that same address.
    mivo_check(handle == message_queue_handle(queue));
    return queue;
}

void mivo_message_queue_free(MivoMessageQueue* queue) {
    mivo_check(!kernel_in_isr());
    mivo_check(queue);
    mivo_check(mivo_event_loop_link_is_empty(&queue->link));
    kernel_queue_delete(message_queue_handle(queue));
    free(queue);
}

MivoStatus mivo_message_queue_put(MivoMessageQueue* queue, const void* msg, MivoWait timeout) {
    mivo_check(queue);
    if(msg == nullptr) return MivoStatusErrorParameter;

    // Nothing can block here, so a non-zero timeout is refused before the queue is touched.
    if(mivo_kernel_is_irq_or_masked()) {
        if(timeout != 0) return MivoStatusErrorParameter;
        bool woken = false;
        if(!kernel_queue_send_from_isr(message_queue_handle(queue), msg, &woken)) {
            return MivoStatusErrorResource;
        }
    } else if(!kernel_queue_send(message_queue_handle(queue), msg, timeout)) {
        return message_queue_failure(timeout);
    }

    // Reached only once the message is in; both failure paths return earlier without notifying.
    mivo_event_loop_link_notify(&queue->link, MivoEventLoopEventIn);
    return MivoStatusOk;
}

MivoStatus mivo_message_queue_get(MivoMessageQueue* queue, void* msg, MivoWait timeout) {
    mivo_check(queue);
    if(msg == nullptr) return MivoStatusErrorParameter;

    if(mivo_kernel_is_irq_or_masked()) {
        if(timeout != 0) return MivoStatusErrorParameter;
        bool woken = false;
        if(!kernel_queue_receive_from_isr(message_queue_handle(queue), msg, &woken)) {
            return MivoStatusErrorResource;
        }
    } else if(!kernel_queue_receive(message_queue_handle(queue), msg, timeout)) {
        return message_queue_failure(timeout);
    }

    mivo_event_loop_link_notify(&queue->link, MivoEventLoopEventOut);
    return MivoStatusOk;
}

uint32_t mivo_message_queue_get_count(MivoMessageQueue* queue) {
    mivo_check(queue);
    return kernel_queue_count(message_queue_handle(queue));
}

uint32_t mivo_message_queue_get_space(MivoMessageQueue* queue) {
    mivo_check(queue);
    return kernel_queue_space(message_queue_handle(queue));
}

MivoStatus mivo_message_queue_reset(MivoMessageQueue* queue) {
    mivo_check(queue);
    if(kernel_in_isr()) return MivoStatusErrorISR;
    kernel_queue_reset(message_queue_handle(queue));
    // Sent even if the queue was already empty, as the count is not looked at first.
    mivo_event_loop_link_notify(&queue->link, MivoEventLoopEventOut);
    return MivoStatusOk;
}

static MivoEventLoopLink* message_queue_get_link(MivoEventLoopObject object) {
    return &static_cast<MivoMessageQueue*>(object)->link;
}

// With 4 slots, 0 messages give Out only, 1 to 3 give both In and Out, and 4 give In only. Any
// other event value crashes.
static bool message_queue_get_level(MivoEventLoopObject object, MivoEventLoopEvent event) {
    auto* queue = static_cast<MivoMessageQueue*>(object);
    if(event == MivoEventLoopEventIn) return kernel_queue_count(message_queue_handle(queue)) > 0;
    if(event == MivoEventLoopEventOut) return kernel_queue_space(message_queue_handle(queue)) > 0;
    mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
}

const MivoEventLoopContract mivo_message_queue_contract = {
    .get_link = message_queue_get_link,
    .get_level = message_queue_get_level,
};
