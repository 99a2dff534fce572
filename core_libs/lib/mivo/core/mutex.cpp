/*
 * Wraps a kernel mutex, normal or recursive, in one heap block and turns the kernel's yes or no
 * into status codes. The handle is derived from the container's address on each call, so the
 * object must stay where it was allocated until it is freed.
 */
#include "mivo/core/mutex.h"

#include <cstdlib>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop_i.h"

/* The link stays empty: no event loop watches a mutex. It keeps the layout of the other
 * synchronisation objects. */
struct MivoMutex {
    KernelStaticQueue container;
    MivoEventLoopLink link;
};

static KernelQueueHandle mutex_handle(MivoMutex* mutex) {
    return reinterpret_cast<KernelQueueHandle>(&mutex->container);
}

MivoMutex* mivo_mutex_alloc(MivoMutexType type) {
    mivo_check(!kernel_in_isr());
    mivo_check(type == MivoMutexTypeNormal || type == MivoMutexTypeRecursive);
    auto* mutex = static_cast<MivoMutex*>(calloc(1, sizeof(MivoMutex)));
    mivo_check(mutex);
    KernelQueueHandle handle = kernel_mutex_create_static(type == MivoMutexTypeRecursive, &mutex->container);
    // Guards the cast in mutex_handle(), which the other calls rely on.
    mivo_check(handle == mutex_handle(mutex));
    return mutex;
}

void mivo_mutex_free(MivoMutex* mutex) {
    mivo_check(!kernel_in_isr());
    mivo_check(mutex);
    mivo_check(mivo_event_loop_link_is_empty(&mutex->link));
    kernel_queue_delete(mutex_handle(mutex));
    free(mutex);
}

MivoStatus mivo_mutex_acquire(MivoMutex* mutex, MivoWait timeout) {
    mivo_check(mutex);
    if(kernel_in_isr()) return MivoStatusErrorISR;
    if(kernel_mutex_take(mutex_handle(mutex), timeout)) return MivoStatusOk;
    // With timeout 0 the mutex was merely taken at that moment; otherwise the whole wait passed
    // without getting it.
    return timeout == 0 ? MivoStatusErrorResource : MivoStatusErrorTimeout;
}

MivoStatus mivo_mutex_release(MivoMutex* mutex) {
    mivo_check(mutex);
    if(kernel_in_isr()) return MivoStatusErrorISR;
    return kernel_mutex_give(mutex_handle(mutex)) ? MivoStatusOk : MivoStatusErrorResource;
}

MivoThreadId mivo_mutex_get_owner(MivoMutex* mutex) {
    mivo_check(mutex);
    return kernel_mutex_holder(mutex_handle(mutex));
}
