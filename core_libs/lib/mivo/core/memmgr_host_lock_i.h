/* The heap's host lock: one word, taken with one atomic exchange, that a thread finding it taken
 * sleeps on (the host's futex, through the atomic's wait). Every malloc and free takes it, and its
 * holder runs only the heap's few instructions, so it is nearly always free: this path costs a
 * fraction of a pthread mutex's. Not recursive (MemmgrLock counts the nesting). */
#pragma once

#include <atomic>

class MemmgrHostLock {
public:
    constexpr MemmgrHostLock() = default;

    void lock() {
        int expected = kFree;
        if(state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return;
        lock_contended();
    }

    void unlock() {
        if(state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) state_.notify_one();
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kHeld = 1;
    /* Held, and a thread may sleep on the word: the holder wakes one when it lets go. */
    static constexpr int kHeldWithSleepers = 2;

    /* The woken thread takes the word marked as slept on, since others may still sleep on it. */
    void lock_contended() {
        while(state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
            state_.wait(kHeldWithSleepers, std::memory_order_relaxed);
        }
    }

    std::atomic<int> state_{kFree};
};
