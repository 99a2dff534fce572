/*
 * Puts threads to sleep and wakes them through Linux futexes. A sleeper notes a sequence number,
 * counts itself, releases the lock and waits while the number is unchanged; a notifier advances it
 * and skips the system call when nobody is counted. Sleeping reports no reason for its return, so
 * callers recheck their condition and the time.
 */
#include "kernel_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kernel_detail {

namespace {

void futex_wait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* absolute_monotonic) {
    /* FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, the steady clock's. */
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
        absolute_monotonic, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(std::atomic<uint32_t>* word, int32_t how_many) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, how_many, nullptr, nullptr, 0);
}

// Splits the time into whole seconds and the rest: 2.5 s gives tv_sec 2 and tv_nsec 500000000.
// Zero or negative times give zero.
timespec to_timespec(std::chrono::steady_clock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec out{};
    if(since.count() <= 0) return out;
    out.tv_sec = static_cast<time_t>(seconds.count());
    out.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return out;
}

} // namespace

void KernelCondition::notify(int32_t how_many) {
    /* Sequentially consistent with the sleeper's two steps below: either it sees the new
     * number, or this sees it counted and wakes it. */
    sequence_.fetch_add(1, std::memory_order_seq_cst);
    if(sleepers_.load(std::memory_order_seq_cst) != 0) futex_wake(&sequence_, how_many);
}

void KernelCondition::sleep(KernelLock& lock, const std::chrono::steady_clock::time_point* until) {
    // Read before the unlock: a notify that lands before the futex wait changes the number, so the
    // wait returns at once.
    const uint32_t seen = sequence_.load(std::memory_order_seq_cst);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    lock.unlock();
    if(until) {
        const timespec at = to_timespec(*until);
        if(std::chrono::steady_clock::now() < *until) futex_wait(&sequence_, seen, &at);
    } else {
        futex_wait(&sequence_, seen, nullptr);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    lock.lock();
}

} // namespace kernel_detail
