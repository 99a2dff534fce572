/* The post-and-wait convention of service requests: the caller allocates a lock, puts it into
 * the message it posts and waits; the service unlocks it when it has handled the message. */
#pragma once

#include "mivo/core/check.h"
#include "mivo/core/event_flag.h"

typedef MivoEventFlag* MivoApiLock;

#define MIVO_API_LOCK_EVENT (1u << 0)

static inline MivoApiLock mivo_api_lock_alloc_locked(void) {
    return mivo_event_flag_alloc();
}

/* Waits without limit for the service's unlock. */
static inline void mivo_api_lock_wait_unlock(MivoApiLock lock) {
    uint32_t flags = mivo_event_flag_wait(lock, MIVO_API_LOCK_EVENT, MivoFlagWaitAny, MivoWaitForever);
    mivo_check((flags & MivoFlagError) == 0);
}

static inline void mivo_api_lock_free(MivoApiLock lock) {
    mivo_event_flag_free(lock);
}

static inline void mivo_api_lock_wait_unlock_and_free(MivoApiLock lock) {
    mivo_api_lock_wait_unlock(lock);
    mivo_api_lock_free(lock);
}

/* Service side: the request has been handled. */
static inline void mivo_api_lock_unlock(MivoApiLock lock) {
    mivo_event_flag_set(lock, MIVO_API_LOCK_EVENT);
}
