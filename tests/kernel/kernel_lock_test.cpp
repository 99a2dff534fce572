/* The kernel's own lock and conditions, from host threads: mutual exclusion under contention,
 * no lost notification between two threads taking turns, and a timed wait nobody notifies. */
#include "kernel_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using kernel_detail::KernelCondition;
using kernel_detail::KernelLock;
using kernel_detail::KernelMutex;

/* Long enough for any machine, short enough that a lost wake-up fails instead of hanging. */
constexpr auto kHangLimit = std::chrono::seconds(10);

TEST(KernelLockTest, ThreadsContendingForTheLockNeverHoldItTogether) {
    KernelMutex mutex;
    uint64_t counter = 0;
    int holders = 0;
    bool overlapped = false;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for(int i = 0; i < kRounds; ++i) {
                KernelLock guard(mutex);
                if(++holders != 1) overlapped = true;
                ++counter;
                --holders;
            }
        });
    }
    for(std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
}

/* Two threads pass a turn back and forth, each sleeping until the other hands it over: a
 * notification lost between a look at the turn and the sleep would stop both. */
TEST(KernelLockTest, TwoThreadsTakingTurnsNeverMissANotification) {
    KernelMutex mutex;
    KernelCondition changed;
    int turn = 0;
    bool stuck = false;
    constexpr int kTurns = 20000;
    auto play = [&](int me) {
        for(int i = 0; i < kTurns; ++i) {
            KernelLock guard(mutex);
            const auto limit = std::chrono::steady_clock::now() + kHangLimit;
            while(turn != me && !stuck) {
                if(changed.wait_until(guard, limit) == std::cv_status::timeout && turn != me) stuck = true;
            }
            if(stuck) {
                changed.notify_all(); /* the other one stops too */
                return;
            }
            turn = 1 - me;
            changed.notify_one();
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_FALSE(stuck);
}

TEST(KernelLockTest, ANotificationToAllWakesEveryWaiter) {
    KernelMutex mutex;
    KernelCondition go;
    bool open = false;
    int woken = 0;
    constexpr int kWaiters = 5;
    std::vector<std::thread> waiters;
    for(int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            KernelLock guard(mutex);
            const auto limit = std::chrono::steady_clock::now() + kHangLimit;
            while(!open && go.wait_until(guard, limit) == std::cv_status::no_timeout) {
            }
            if(open) ++woken;
        });
    }
    {
        KernelLock guard(mutex);
        open = true;
        go.notify_all();
    }
    for(std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(woken, kWaiters);
}

TEST(KernelLockTest, ATimedWaitNobodyNotifiesEndsAtItsTimeWithTheLockHeld) {
    KernelMutex mutex;
    KernelCondition never;
    KernelLock guard(mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    std::cv_status status = std::cv_status::no_timeout;
    /* A wait may end early without a notification, as with the standard conditions. */
    while(status == std::cv_status::no_timeout) status = never.wait_until(guard, until);
    EXPECT_GE(std::chrono::steady_clock::now(), until);
    EXPECT_TRUE(guard.owns_lock());
    EXPECT_FALSE(mutex.try_lock());
    guard.unlock();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

} // namespace
