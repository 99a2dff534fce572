/*
 * The OS hooks, the general lock and the render thread.
 *
 * The render thread exists because the firmware lists its threads; rendering itself is
 * synchronous on the thread that runs the refresh, so the thread only waits for its end.
 */
#include "os/os_i.h"

#include "graphics/config.h"
#include "graphics/log.h"

#include <atomic>

namespace {

// Routes the thread, mutex and sync calls of the library through one table of function pointers,
// and owns the general lock behind lv_lock and a thread that does nothing but wait. The table
// starts as the host implementation and can be swapped only while the general lock does not exist,
// so a lock is released and deleted by the implementation that created it. os_init creates the
// lock, then the sync, then the thread; os_deinit takes the thread down before the sync it waits
// on.
lv_os_hooks_t hooks = lvgfx_host_os_hooks;
lv_mutex_t general_lock{};
// True from the creation of the general lock to its deletion. It gates lv_lock and its relatives,
// and bars a change of hooks.
bool general_lock_ready = false;

struct DrawThread {
    lv_thread_t thread{};
    lv_thread_sync_t sync{};
    // Atomic because os_deinit writes it while the thread reads it.
    std::atomic<bool> exit{false};
    // Says that the thread and its sync exist, so os_deinit knows whether there is anything to
    // take down.
    bool running = false;
} draw_thread;

// Sleeps in the sync and looks at exit again after each wake. A failed wait ends the thread too,
// otherwise the loop would spin.
void draw_thread_body(void* user_data) {
    auto* t = static_cast<DrawThread*>(user_data);
    while(!t->exit.load()) {
        if(lv_thread_sync_wait(&t->sync) != LV_RESULT_OK) break;
    }
}

} // namespace

namespace lvgfx {

void os_init() {
    LV_ASSERT(lv_mutex_init(&general_lock) == LV_RESULT_OK);
    general_lock_ready = true;
    // Reset before the thread starts: after an earlier os_deinit the flag is still true and the
    // new thread would leave at once.
    draw_thread.exit = false;
    // The sync has to exist before the thread, whose body waits on it straight away.
    LV_ASSERT(lv_thread_sync_init(&draw_thread.sync) == LV_RESULT_OK);
    LV_ASSERT(lv_thread_init(&draw_thread.thread, LV_DRAW_THREAD_NAME, LV_THREAD_PRIO_HIGH, draw_thread_body,
                             LV_DRAW_THREAD_STACK_SIZE, &draw_thread) == LV_RESULT_OK);
    draw_thread.running = true;
}

void os_deinit() {
    if(draw_thread.running) {
        // The flag goes first, then the signal. The other way round the thread could wake, still
        // read false and wait again, and a thread_delete that joins, as the host's does, would not
        // return.
        draw_thread.exit = true;
        lv_thread_sync_signal(&draw_thread.sync);
        lv_thread_delete(&draw_thread.thread);
        lv_thread_sync_delete(&draw_thread.sync);
        draw_thread.running = false;
    }
    if(general_lock_ready) {
        lv_mutex_delete(&general_lock);
        general_lock_ready = false;
    }
}

} // namespace lvgfx

extern "C" {

// Copies the table, so the caller's struct need not outlive the call; null brings the host hooks
// back. A custom table must fill all eleven entries, because the wrappers below call them without
// a null check.
void lv_os_set_hooks(const lv_os_hooks_t* new_hooks) {
    LV_ASSERT_MSG(!general_lock_ready, "graphics: OS hooks must be set before lv_init");
    if(new_hooks == nullptr) {
        hooks = lvgfx_host_os_hooks;
        return;
    }
    LV_ASSERT(new_hooks->thread_init && new_hooks->thread_delete && new_hooks->mutex_init && new_hooks->mutex_lock &&
              new_hooks->mutex_lock_timed && new_hooks->mutex_unlock && new_hooks->mutex_delete &&
              new_hooks->thread_sync_init && new_hooks->thread_sync_wait && new_hooks->thread_sync_signal &&
              new_hooks->thread_sync_delete);
    hooks = *new_hooks;
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    return hooks.thread_init(thread, name, prio, callback, stack_size, user_data);
}
lv_result_t lv_thread_delete(lv_thread_t* thread) { return hooks.thread_delete(thread); }
lv_result_t lv_mutex_init(lv_mutex_t* mutex) { return hooks.mutex_init(mutex); }
lv_result_t lv_mutex_lock(lv_mutex_t* mutex) { return hooks.mutex_lock(mutex); }
lv_result_t lv_mutex_lock_timed(lv_mutex_t* mutex, uint32_t timeout_ms) { return hooks.mutex_lock_timed(mutex, timeout_ms); }
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) { return hooks.mutex_unlock(mutex); }
lv_result_t lv_mutex_delete(lv_mutex_t* mutex) { return hooks.mutex_delete(mutex); }
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) { return hooks.thread_sync_init(sync); }
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) { return hooks.thread_sync_wait(sync); }
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) { return hooks.thread_sync_signal(sync); }
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) { return hooks.thread_sync_delete(sync); }

void lv_lock(void) {
    LV_ASSERT_MSG(general_lock_ready, "graphics: lv_lock before lv_init");
    LV_ASSERT(lv_mutex_lock(&general_lock) == LV_RESULT_OK);
}

// Unlike lv_lock, a failure is returned instead of asserted. The caller holds the lock, and owes
// an lv_unlock, only on LV_RESULT_OK.
lv_result_t lv_lock_timed(uint32_t timeout_ms) {
    LV_ASSERT_MSG(general_lock_ready, "graphics: lv_lock before lv_init");
    return lv_mutex_lock_timed(&general_lock, timeout_ms);
}

void lv_unlock(void) {
    LV_ASSERT_MSG(general_lock_ready, "graphics: lv_unlock before lv_init");
    LV_ASSERT(lv_mutex_unlock(&general_lock) == LV_RESULT_OK);
}

} // extern "C"
