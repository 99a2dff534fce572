/* The kernel lock and the conditions its waiters sleep on, each one futex word.
 *
 * Every kernel call takes the lock, most of them on the CPU thread and uncontended (see
 * kernel/host_mutex.h). A condition is a sequence number that a notification bumps: a waiter
 * reads it under the lock and sleeps only while it is unchanged, so a notification made under
 * the lock after the waiter looked is never lost. Like the standard ones, a wait may return
 * without a notification: every waiter looks at its condition again. */
#pragma once

#include "kernel/host_mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kernel_detail {

/* The kernel's lock (kernel/host_mutex.h). */
using KernelMutex = KernelHostMutex;
using KernelLock = std::unique_lock<KernelMutex>;

class KernelCondition {
public:
    void notify_one() { notify(1); }
    void notify_all() { notify(INT32_MAX); }

    void wait(KernelLock& lock) { sleep(lock, nullptr); }
    template <typename Predicate>
    void wait(KernelLock& lock, Predicate done) {
        while(!done()) wait(lock);
    }
    std::cv_status wait_until(KernelLock& lock, std::chrono::steady_clock::time_point until) {
        sleep(lock, &until);
        return std::chrono::steady_clock::now() < until ? std::cv_status::no_timeout : std::cv_status::timeout;
    }
    template <typename Rep, typename Period>
    std::cv_status wait_for(KernelLock& lock, std::chrono::duration<Rep, Period> span) {
        return wait_until(lock, std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(span));
    }

private:
    void notify(int32_t how_many);
    /* The lock held: lets go of it, sleeps until notified or `until` (NULL: no limit) has come,
     * and takes it again. */
    void sleep(KernelLock& lock, const std::chrono::steady_clock::time_point* until);
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> sleepers_{0};
};

} // namespace kernel_detail
