/* The graphics library's threads, mutexes and thread sync on runtime objects. */
#include "mivo_osal.h"

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"
#include "mivo/core/thread.h"

namespace {

// Implements the graphics library's table of operating-system hooks with runtime threads, mutexes
// and thread flags. The library's own structures hold the runtime handle, which the init hooks
// store and the later hooks read back. Misuse such as an unknown priority, a second lock by the
// holder or a foreign unlock stops the system, while a timeout or failed wait comes back as
// LV_RESULT_INVALID. This flag is the one a signal sets on a waiting thread.
constexpr uint32_t kSyncFlag = 1u;

MivoThreadPriority runtime_priority(lv_thread_prio_t prio) {
    switch(prio) {
    case LV_THREAD_PRIO_LOWEST: return MivoThreadPriorityLowest;
    case LV_THREAD_PRIO_LOW: return MivoThreadPriorityLow;
    case LV_THREAD_PRIO_MID: return MivoThreadPriorityNormal;
    case LV_THREAD_PRIO_HIGH: return MivoThreadPriorityHigh;
    case LV_THREAD_PRIO_HIGHEST: return MivoThreadPriorityHighest;
    }
    // Reached when the value is none of the listed priorities, since every case returns.
    mivo_crash("MivoOsal: unknown thread priority");
}

// Adapts the library's void callback to the runtime's signature. The lv_thread_t must still exist
// when the new thread gets here, because the callback and its argument are read from it.
int32_t thread_body(void* context) {
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

/* A library thread is never deleted; one whose body returned frees its own object. */
void thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

lv_result_t thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
    size_t stack_size, void* user_data) {
    mivo_check(thread != nullptr && callback != nullptr);
    thread->callback = callback;
    thread->user_data = user_data;
    MivoThread* runtime = mivo_thread_alloc_ex(name, uint32_t(stack_size), thread_body, thread);
    mivo_thread_set_priority(runtime, runtime_priority(prio));
    mivo_thread_set_state_callback(runtime, thread_state);
    // The handle is stored before the start, since the new thread may run at once and look at its
    // own object.
    thread->handle = runtime;
    mivo_thread_start(runtime);
    return LV_RESULT_OK;
}

lv_result_t thread_delete(lv_thread_t* thread) {
    mivo_check(thread != nullptr);
    mivo_crash("MivoOsal: Cannot delete threads");
}

MivoMutex* mutex_of(lv_mutex_t* mutex) {
    // mutex_delete clears the handle, so using a deleted mutex stops here instead of reaching a
    // freed object.
    mivo_check(mutex != nullptr && mutex->handle != nullptr);
    return static_cast<MivoMutex*>(mutex->handle);
}

lv_result_t mutex_init(lv_mutex_t* mutex) {
    mivo_check(mutex != nullptr);
    mutex->handle = mivo_mutex_alloc(MivoMutexTypeNormal);
    return LV_RESULT_OK;
}

/* A second take by the holder would wait for itself for ever. */
void check_not_held_by_caller(MivoMutex* mutex) {
    // Another thread cannot make the caller the owner or end its ownership, so the answer still
    // holds when the acquire follows.
    if(mivo_mutex_get_owner(mutex) == mivo_thread_get_current_id()) {
        mivo_crash("MivoOsal: mutex taken twice by its holder");
    }
}

lv_result_t mutex_lock(lv_mutex_t* mutex) {
    MivoMutex* m = mutex_of(mutex);
    check_not_held_by_caller(m);
    return mivo_mutex_acquire(m, MivoWaitForever) == MivoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t mutex_lock_timed(lv_mutex_t* mutex, uint32_t timeout_ms) {
    MivoMutex* m = mutex_of(mutex);
    // Checked before the timeout is considered: a holder that tries again crashes even with a
    // timeout of 0, rather than getting LV_RESULT_INVALID.
    check_not_held_by_caller(m);
    return mivo_mutex_acquire(m, mivo_ms_to_ticks(timeout_ms)) == MivoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t mutex_unlock(lv_mutex_t* mutex) {
    MivoMutex* m = mutex_of(mutex);
    if(mivo_mutex_get_owner(m) != mivo_thread_get_current_id()) {
        mivo_crash("MivoOsal: mutex released by a thread that does not hold it");
    }
    return mivo_mutex_release(m) == MivoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t mutex_delete(lv_mutex_t* mutex) {
    mivo_mutex_free(mutex_of(mutex));
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

lv_result_t sync_init(lv_thread_sync_t* sync) {
    mivo_check(sync != nullptr);
    sync->waiter = nullptr;
    sync->pending = false;
    return LV_RESULT_OK;
}

// One thread at a time may wait on a sync object, as it has a single waiter slot. A signal that
// came earlier is used up and the call returns without blocking.
lv_result_t sync_wait(lv_thread_sync_t* sync) {
    mivo_check(sync != nullptr);
    bool pending;
    {
        MIVO_CRITICAL_SECTION();
        pending = sync->pending;
        sync->pending = false;
        // Registering in the same critical section as the test leaves no gap in which a signal
        // could be missed. A signal arriving just before the flag wait below leaves the flag set,
        // so that wait ends at once.
        if(!pending) sync->waiter = mivo_thread_get_current_id();
    }
    if(pending) return LV_RESULT_OK;
    uint32_t flags = mivo_thread_flags_wait(kSyncFlag, MivoFlagWaitAll, MivoWaitForever);
    return (flags & MivoFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t sync_signal(lv_thread_sync_t* sync) {
    mivo_check(sync != nullptr);
    void* waiter;
    {
        MIVO_CRITICAL_SECTION();
        waiter = sync->waiter;
        // Taking the waiter out means one wake per wait. Signals with nobody waiting do not add
        // up: two in a row leave one pending, which releases one later wait.
        sync->waiter = nullptr;
        if(waiter == nullptr) sync->pending = true;
    }
    if(waiter != nullptr) mivo_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t sync_delete(lv_thread_sync_t* sync) {
    mivo_check(sync != nullptr);
    return LV_RESULT_OK;
}

// The entries are matched by position, so their order must follow the members of lv_os_hooks_t.
const lv_os_hooks_t kHooks = {thread_init, thread_delete, mutex_init, mutex_lock, mutex_lock_timed, mutex_unlock,
    mutex_delete, sync_init, sync_wait, sync_signal, sync_delete};

} // namespace

const lv_os_hooks_t* mivo_osal_hooks(void) {
    return &kHooks;
}
