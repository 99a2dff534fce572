/* The non-recursive locks of the notification channels (publish/subscribe and observable
 * state). Private to the core. */
#pragma once

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/mutex.h"

/* Takes `mutex` within `timeout` or crashes. Taking it again on the thread that holds it (a
 * subscriber that touches its own channel) would never return: that is a crash at once. */
static inline void mivo_channel_lock_take(MivoMutex* mutex, MivoWait timeout) {
    MivoThreadId self = kernel_task_current();
    mivo_check(self == nullptr || mivo_mutex_get_owner(mutex) != self);
    mivo_check(mivo_mutex_acquire(mutex, timeout) == MivoStatusOk);
}

static inline void mivo_channel_lock_give(MivoMutex* mutex) {
    mivo_check(mivo_mutex_release(mutex) == MivoStatusOk);
}

class MivoChannelLock {
public:
    MivoChannelLock(MivoMutex* mutex, MivoWait timeout) : mutex_(mutex) { mivo_channel_lock_take(mutex, timeout); }
    ~MivoChannelLock() { mivo_channel_lock_give(mutex_); }
    MivoChannelLock(const MivoChannelLock&) = delete;
    MivoChannelLock& operator=(const MivoChannelLock&) = delete;

private:
    MivoMutex* mutex_;
};
