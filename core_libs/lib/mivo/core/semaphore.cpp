/*
 * Puts a kernel semaphore and an event loop link into one heap block, so that threads, interrupts
 * and an event loop can share the object. Acquire and release change the kernel count first and
 * notify the link only when that succeeded: Out after an acquire, In after a release. The contract
 * at the end lets the event loop find the link and ask for the present level.
 */
#include "mivo/core/semaphore.h"

#include <cstdlib>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop_i.h"
#include "mivo/core/kernel.h"

struct MivoSemaphore {
    KernelStaticQueue container;
    MivoEventLoopLink link;
};

// The handle is the address of the container, so none is stored; alloc checks that the kernel
// returned this same address.
static KernelQueueHandle semaphore_handle(MivoSemaphore* semaphore) {
    return reinterpret_cast<KernelQueueHandle>(&semaphore->container);
}

MivoSemaphore* mivo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    mivo_check(!kernel_in_isr());
    mivo_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = static_cast<MivoSemaphore*>(calloc(1, sizeof(MivoSemaphore)));
    mivo_check(semaphore);
    // A maximum of 1 is a binary semaphore: given once when it starts at 1.
    KernelQueueHandle handle =
        kernel_semaphore_create_static(max_count, initial_count, &semaphore->container);
    mivo_check(handle == semaphore_handle(semaphore));
    return semaphore;
}

void mivo_semaphore_free(MivoSemaphore* semaphore) {
    mivo_check(!kernel_in_isr());
    mivo_check(semaphore);
    mivo_check(mivo_event_loop_link_is_empty(&semaphore->link));
    kernel_queue_delete(semaphore_handle(semaphore));
    free(semaphore);
}

MivoStatus mivo_semaphore_acquire(MivoSemaphore* semaphore, MivoWait timeout) {
    mivo_check(semaphore);

    // Nothing may block in this context, so a timeout other than 0 is refused before the count is
    // touched.
    if(mivo_kernel_is_irq_or_masked()) {
        if(timeout != 0) return MivoStatusErrorParameter;
        bool woken = false;
        if(!kernel_semaphore_take_from_isr(semaphore_handle(semaphore), &woken)) return MivoStatusErrorResource;
    } else if(!kernel_semaphore_take(semaphore_handle(semaphore), timeout)) {
        return timeout == 0 ? MivoStatusErrorResource : MivoStatusErrorTimeout;
    }

    // A taken unit leaves room for a release: with a maximum of 3, going from 3 to 2 raises the
    // space from 0 to 1.
    mivo_event_loop_link_notify(&semaphore->link, MivoEventLoopEventOut);
    return MivoStatusOk;
}

MivoStatus mivo_semaphore_release(MivoSemaphore* semaphore) {
    mivo_check(semaphore);

    bool given;
    if(mivo_kernel_is_irq_or_masked()) {
        bool woken = false;
        given = kernel_semaphore_give_from_isr(semaphore_handle(semaphore), &woken);
    } else {
        given = kernel_semaphore_give(semaphore_handle(semaphore));
    }
    if(!given) return MivoStatusErrorResource;

    mivo_event_loop_link_notify(&semaphore->link, MivoEventLoopEventIn);
    return MivoStatusOk;
}

uint32_t mivo_semaphore_get_count(MivoSemaphore* semaphore) {
    mivo_check(semaphore);
    return kernel_queue_count(semaphore_handle(semaphore));
}

uint32_t mivo_semaphore_get_space(MivoSemaphore* semaphore) {
    mivo_check(semaphore);
    return kernel_queue_space(semaphore_handle(semaphore));
}

static MivoEventLoopLink* semaphore_get_link(MivoEventLoopObject object) {
    return &static_cast<MivoSemaphore*>(object)->link;
}

// In and Out can both be true, as with a count of 1 out of 3. An event equal to neither crashes.
static bool semaphore_get_level(MivoEventLoopObject object, MivoEventLoopEvent event) {
    auto* semaphore = static_cast<MivoSemaphore*>(object);
    if(event == MivoEventLoopEventIn) return kernel_queue_count(semaphore_handle(semaphore)) > 0;
    if(event == MivoEventLoopEventOut) return kernel_queue_space(semaphore_handle(semaphore)) > 0;
    mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
}

const MivoEventLoopContract mivo_semaphore_contract = {
    .get_link = semaphore_get_link,
    .get_level = semaphore_get_level,
};
