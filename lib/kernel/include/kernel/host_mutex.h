/* A host-side lock of one atomic word: taken with one compare-and-swap, given back with one
 * exchange, and a thread that finds it taken spins briefly, then sleeps on the word (the host's
 * futex, through the atomic's wait). The kernel's own lock is one, and so is the firmware heap's:
 * each is taken on nearly every call and held for a few instructions, so it is nearly always free
 * and this path costs a fraction of a pthread mutex's. Not recursive. Constant-initialised, so a
 * global one works before any constructor has run. */
#pragma once

#include <atomic>
#include <cstdint>

class KernelHostMutex {
public:
    constexpr KernelHostMutex() = default;
    KernelHostMutex(const KernelHostMutex&) = delete;
    KernelHostMutex& operator=(const KernelHostMutex&) = delete;

    void lock() {
        if(!try_lock()) lock_contended();
    }
    bool try_lock() {
        uint32_t free = kFree;
        return word_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        if(word_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) word_.notify_one();
    }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    /* Held, and a thread may sleep on the word: the holder wakes one when it lets go. */
    static constexpr uint32_t kHeldWithSleepers = 2;
    /* A contended hold is a few hundred nanoseconds on another thread: a short spin usually
     * outlasts it and saves two system calls. */
    static constexpr int kSpinsBeforeSleep = 100;

    /* The woken thread takes the word marked as slept on, since others may still sleep on it. */
    void lock_contended() {
        for(int i = 0; i < kSpinsBeforeSleep; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if(word_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
        }
        while(word_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
            word_.wait(kHeldWithSleepers, std::memory_order_relaxed);
        }
    }

    std::atomic<uint32_t> word_{kFree};
};
