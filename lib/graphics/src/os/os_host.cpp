/*
 * The host implementation of the OS hooks, used when the embedding sets none (tests, tools):
 * std::thread, a timed mutex that refuses to be taken twice by one thread, and a thread sync on
 * a condition variable.
 */
#include "os/os_i.h"

#include "graphics/log.h"
#include "misc/lv_allocator_i.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Implements the OS hooks on the C++ standard library. Each init hook allocates an object and
// stores it in the handle of the caller's struct; the other hooks cast that handle back, and the
// delete hooks destroy the object and clear the handle. The mutex keeps its owner's thread id
// beside the lock, so that a second lock by the holder or an unlock by another thread trips an
// assertion. The sync pairs a mutex with a condition variable, while the flag they guard lives in
// lv_thread_sync_t.
struct HostMutex {
    std::timed_mutex mutex;
    // The default id means that nobody holds the mutex. Atomic because a thread compares it with
    // its own id before it has the mutex.
    std::atomic<std::thread::id> owner{};
};

struct HostSync {
    std::mutex mutex;
    std::condition_variable cv;
};

// Name, priority and stack size are ignored, as std::thread takes none of them. The new thread
// reads callback and user_data through the pointer, so both are stored before it starts and the
// lv_thread_t must stay in place.
lv_result_t host_thread_init(lv_thread_t* thread, const char*, lv_thread_prio_t, void (*callback)(void*), size_t,
                             void* user_data) {
    thread->callback = callback;
    thread->user_data = user_data;
    thread->handle = lvgfx::make<std::thread>([thread] { thread->callback(thread->user_data); });
    return LV_RESULT_OK;
}

/* Joins: the thread must be on its way out. */
lv_result_t host_thread_delete(lv_thread_t* thread) {
    auto* t = static_cast<std::thread*>(thread->handle);
    if(t == nullptr) return LV_RESULT_INVALID;
    // Must come before destroy: destroying a std::thread that is still joinable ends the program.
    t->join();
    lvgfx::destroy(t);
    thread->handle = nullptr;
    return LV_RESULT_OK;
}

lv_result_t host_mutex_init(lv_mutex_t* mutex) {
    mutex->handle = lvgfx::make<HostMutex>();
    return LV_RESULT_OK;
}

lv_result_t host_mutex_lock(lv_mutex_t* mutex) {
    auto* m = static_cast<HostMutex*>(mutex->handle);
    // Checked before locking, because locking a std::timed_mutex again on the thread that holds it
    // is undefined behaviour.
    LV_ASSERT_MSG(m->owner.load() != std::this_thread::get_id(), "graphics: lock taken twice by one thread");
    m->mutex.lock();
    m->owner = std::this_thread::get_id();
    return LV_RESULT_OK;
}

lv_result_t host_mutex_lock_timed(lv_mutex_t* mutex, uint32_t timeout_ms) {
    auto* m = static_cast<HostMutex*>(mutex->handle);
    LV_ASSERT_MSG(m->owner.load() != std::this_thread::get_id(), "graphics: lock taken twice by one thread");
    // On a timeout the owner stays untouched, since it names the thread that still holds the
    // mutex.
    if(!m->mutex.try_lock_for(std::chrono::milliseconds(timeout_ms))) return LV_RESULT_INVALID;
    m->owner = std::this_thread::get_id();
    return LV_RESULT_OK;
}

lv_result_t host_mutex_unlock(lv_mutex_t* mutex) {
    auto* m = static_cast<HostMutex*>(mutex->handle);
    LV_ASSERT_MSG(m->owner.load() == std::this_thread::get_id(), "graphics: lock released by a thread not holding it");
    // Cleared while the mutex is still held. After the unlock, this write could wipe out the id of
    // the next holder.
    m->owner = std::thread::id{};
    m->mutex.unlock();
    return LV_RESULT_OK;
}

lv_result_t host_mutex_delete(lv_mutex_t* mutex) {
    lvgfx::destroy(static_cast<HostMutex*>(mutex->handle));
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

lv_result_t host_sync_init(lv_thread_sync_t* sync) {
    sync->handle = lvgfx::make<HostSync>();
    sync->pending = false;
    sync->waiter = nullptr;
    return LV_RESULT_OK;
}

lv_result_t host_sync_wait(lv_thread_sync_t* sync) {
    auto* s = static_cast<HostSync*>(sync->handle);
    std::unique_lock lock(s->mutex);
    // The predicate covers spurious wakes and a signal that came before the wait. The flag does
    // not count: two signals ahead of one wait let only that one wait through.
    s->cv.wait(lock, [sync] { return sync->pending; });
    sync->pending = false;
    return LV_RESULT_OK;
}

lv_result_t host_sync_signal(lv_thread_sync_t* sync) {
    auto* s = static_cast<HostSync*>(sync->handle);
    {
        // The flag changes under the mutex, or a signal could fall between the waiter's check and
        // its sleep and be lost.
        std::lock_guard lock(s->mutex);
        sync->pending = true;
    }
    s->cv.notify_one();
    return LV_RESULT_OK;
}

lv_result_t host_sync_delete(lv_thread_sync_t* sync) {
    lvgfx::destroy(static_cast<HostSync*>(sync->handle));
    sync->handle = nullptr;
    return LV_RESULT_OK;
}

} // namespace

// The entries are positional and must follow the field order of lv_os_hooks_t. Several share one
// signature, such as lock and unlock, so the compiler would accept a swapped pair.
const lv_os_hooks_t lvgfx_host_os_hooks = {
    host_thread_init, host_thread_delete, host_mutex_init,  host_mutex_lock,   host_mutex_lock_timed,
    host_mutex_unlock, host_mutex_delete, host_sync_init,   host_sync_wait,    host_sync_signal,
    host_sync_delete,
};
