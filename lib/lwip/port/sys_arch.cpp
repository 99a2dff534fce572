/* The IP stack's operating-system layer on the core runtime: its mutexes, semaphores, mailboxes
 * and threads, the protection mutex, the per-thread netconn semaphores and the core-lock check. */
#include "lwip/opt.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"

#include <atomic>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/mutex.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"

namespace {

MivoMutex* g_protection = nullptr;
MivoThreadId g_tcpip_thread = nullptr;
/* The task that holds the core lock, kept here so that the check every core function makes
 * compares two handles instead of asking the kernel. Written only by the holder while it holds
 * the lock, so a thread reads its own handle there exactly when it holds the lock. */
std::atomic<MivoThreadId> g_core_lock_holder{nullptr};

/* The stack's time-outs: 0 waits without limit. */
MivoWait to_wait(u32_t timeout_ms) {
    return timeout_ms == 0 ? MivoWaitForever : mivo_ms_to_ticks(timeout_ms);
}

struct ThreadStart {
    lwip_thread_fn function;
    void* argument;
};

int32_t thread_body(void* context) {
    ThreadStart start = *static_cast<ThreadStart*>(context);
    delete static_cast<ThreadStart*>(context);
    start.function(start.argument);
    return 0;
}

/* A stack thread whose function returned frees itself once the scrubber has deleted its task. */
void thread_state_changed(MivoThread* thread, MivoThreadState state, void*) {
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

} // namespace

extern "C" {

void sys_init(void) {
    mivo_check(g_protection == nullptr);
    g_protection = mivo_mutex_alloc(MivoMutexTypeRecursive);
}

u32_t sys_now(void) {
    return mivo_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    mivo_check(mivo_mutex_acquire(g_protection, MivoWaitForever) == MivoStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t) {
    mivo_check(mivo_mutex_release(g_protection) == MivoStatusOk);
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    mivo_check(mutex->mutex == nullptr);
    mutex->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    SYS_STATS_INC_USED(mutex);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    mivo_check(mivo_mutex_acquire(mutex->mutex, MivoWaitForever) == MivoStatusOk);
    if(mutex == &lock_tcpip_core) g_core_lock_holder.store(mivo_thread_get_current_id(), std::memory_order_relaxed);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    if(mutex == &lock_tcpip_core) g_core_lock_holder.store(nullptr, std::memory_order_relaxed);
    mivo_check(mivo_mutex_release(mutex->mutex) == MivoStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    SYS_STATS_DEC(mutex.used);
    mivo_mutex_free(mutex->mutex);
    mutex->mutex = nullptr;
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    mivo_check(count <= 1);
    sem->semaphore = mivo_semaphore_alloc(1, count);
    SYS_STATS_INC_USED(sem);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    /* A binary semaphore: a second signal before the wait has nothing to add. */
    mivo_semaphore_release(sem->semaphore);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    const MivoStatus status = mivo_semaphore_acquire(sem->semaphore, to_wait(timeout));
    if(status == MivoStatusOk) return 1;
    mivo_check(status == MivoStatusErrorTimeout || status == MivoStatusErrorResource);
    return SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    SYS_STATS_DEC(sem.used);
    mivo_semaphore_free(sem->semaphore);
    sem->semaphore = nullptr;
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    mivo_check(size > 0);
    mbox->queue = mivo_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    SYS_STATS_INC_USED(mbox);
    return ERR_OK;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    SYS_STATS_DEC(mbox.used);
    mivo_message_queue_free(mbox->queue);
    mbox->queue = nullptr;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    mivo_check(mivo_message_queue_put(mbox->queue, &msg, MivoWaitForever) == MivoStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if(mivo_message_queue_put(mbox->queue, &msg, 0) == MivoStatusOk) return ERR_OK;
    SYS_STATS_INC(mbox.err);
    return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    void* message = nullptr;
    const MivoStatus status = mivo_message_queue_get(mbox->queue, &message, to_wait(timeout));
    if(status == MivoStatusOk) {
        if(msg != nullptr) *msg = message;
        return 1;
    }
    if(status != MivoStatusErrorTimeout && status != MivoStatusErrorResource) {
        mivo_crash("sys_arch_mbox_fetch: unexpected error");
    }
    if(msg != nullptr) *msg = nullptr;
    return SYS_ARCH_TIMEOUT;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* message = nullptr;
    if(mivo_message_queue_get(mbox->queue, &message, 0) == MivoStatusOk) {
        if(msg != nullptr) *msg = message;
        return 0;
    }
    if(msg != nullptr) *msg = nullptr;
    return SYS_MBOX_EMPTY;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int) {
    mivo_check(stacksize > 0);
    MivoThread* mivo_thread = mivo_thread_alloc_ex(
        name, static_cast<uint32_t>(stacksize), thread_body, new ThreadStart{thread, arg});
    mivo_thread_set_state_callback(mivo_thread, thread_state_changed);
    mivo_thread_start(mivo_thread);
    return mivo_thread;
}

sys_sem_t* sys_arch_netconn_sem_get(void) {
    return static_cast<sys_sem_t*>(mivo_thread_local_storage_pointer_get(nullptr, 0));
}

void sys_arch_netconn_sem_alloc(void) {
    if(sys_arch_netconn_sem_get() != nullptr) return;
    auto* sem = static_cast<sys_sem_t*>(mem_malloc(sizeof(sys_sem_t)));
    mivo_check(sem != nullptr);
    sem->semaphore = nullptr;
    mivo_check(sys_sem_new(sem, 0) == ERR_OK);
    mivo_thread_local_storage_pointer_set(nullptr, 0, sem);
}

void sys_arch_netconn_sem_free(void) {
    sys_sem_t* sem = sys_arch_netconn_sem_get();
    if(sem == nullptr) return;
    sys_sem_free(sem);
    mem_free(sem);
    mivo_thread_local_storage_pointer_set(nullptr, 0, nullptr);
}

void sys_mark_tcpip_thread(void) {
    g_tcpip_thread = mivo_thread_get_current_id();
}

void sys_check_core_locking(void) {
    if(mivo_kernel_is_irq_or_masked()) mivo_crash("Function called from an ISR");
    if(g_tcpip_thread == nullptr) return;
    /* A thread outside the kernel has no handle: like the kernel's own answer for the lock's
     * holder, the check then tells only that no task holds the lock. */
    if(g_core_lock_holder.load(std::memory_order_relaxed) != mivo_thread_get_current_id()) {
        mivo_crash("Function called without core lock");
    }
}

} // extern "C"
