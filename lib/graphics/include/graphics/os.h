/*
 * The operating-system layer: threads, mutexes and thread synchronisation, and the library's
 * one general lock.
 *
 * The library calls the hooks set with lv_os_set_hooks; without hooks it uses the host's own
 * threads (for tests and tools). The firmware's glue implements them on its runtime.
 *
 * lv_lock is a normal, non-recursive mutex. lv_timer_handler takes it itself, so timer, animation
 * and event callbacks that run from the handler already hold it and must not take it again.
 * Every other thread takes it around each use of the library.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

/* Records the hooks fill in; the library never looks inside them. */
typedef struct {
    void* handle;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    void* handle;
} lv_mutex_t;

/* A waiting thread and a pending flag: a signal without a waiter is kept for the next wait. */
typedef struct {
    void* handle;
    void* waiter;
    bool pending;
} lv_thread_sync_t;

typedef struct {
    /* Starts a thread that runs callback(user_data) at once. */
    lv_result_t (*thread_init)(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                               void (*callback)(void*), size_t stack_size, void* user_data);
    lv_result_t (*thread_delete)(lv_thread_t* thread);
    lv_result_t (*mutex_init)(lv_mutex_t* mutex);
    lv_result_t (*mutex_lock)(lv_mutex_t* mutex);
    /* Waits at most timeout_ms; LV_RESULT_INVALID when the mutex was not taken in time. */
    lv_result_t (*mutex_lock_timed)(lv_mutex_t* mutex, uint32_t timeout_ms);
    lv_result_t (*mutex_unlock)(lv_mutex_t* mutex);
    lv_result_t (*mutex_delete)(lv_mutex_t* mutex);
    lv_result_t (*thread_sync_init)(lv_thread_sync_t* sync);
    lv_result_t (*thread_sync_wait)(lv_thread_sync_t* sync);
    lv_result_t (*thread_sync_signal)(lv_thread_sync_t* sync);
    lv_result_t (*thread_sync_delete)(lv_thread_sync_t* sync);
} lv_os_hooks_t;

/* Set before lv_init; NULL restores the host implementation. Every hook must be set. */
void lv_os_set_hooks(const lv_os_hooks_t* hooks);

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock_timed(lv_mutex_t* mutex, uint32_t timeout_ms);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/* The general lock. */
void lv_lock(void);
/* Takes the general lock if it can within timeout_ms ticks: LV_RESULT_OK when taken. */
lv_result_t lv_lock_timed(uint32_t timeout_ms);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
