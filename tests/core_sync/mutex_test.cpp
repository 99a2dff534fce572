/*
 * Drives the mutex calls from kernel threads, through run and spawn, and from interrupt context,
 * through run_in_isr, and compares the status each one returns. Handles and results that must
 * outlive one body sit in locals of the test, captured by reference, so a body has to end or block
 * before the test goes on to use them. The last two tests expect the process to exit and so hand
 * their whole statement to a death test.
 */
#include "mivo/core/mutex.h"

#include <atomic>

#include "mivo/core/thread.h"
#include "sync_test.h"

using namespace sync_test;

namespace {

class MutexTest : public SyncKernelTest {};

TEST_F(MutexTest, HolderIsReportedAndReleaseOfAFreeMutexFails) {
    ASSERT_TRUE(run([] {
        MivoMutex* mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
        EXPECT_EQ(mivo_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusOk);
        EXPECT_EQ(mivo_mutex_get_owner(mutex), mivo_thread_get_current_id());
        EXPECT_EQ(mivo_mutex_release(mutex), MivoStatusOk);
        EXPECT_EQ(mivo_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(mivo_mutex_release(mutex), MivoStatusErrorResource);
        mivo_mutex_free(mutex);
    }));
}

TEST_F(MutexTest, RecursiveMutexCountsTheTakesOfItsHolder) {
    ASSERT_TRUE(run([] {
        MivoMutex* mutex = mivo_mutex_alloc(MivoMutexTypeRecursive);
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusOk);
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusOk);
        EXPECT_EQ(mivo_mutex_release(mutex), MivoStatusOk);
        // Two takes need two releases. After the first release one take is left, so the caller is
        // still the owner; the third release finds the mutex free and is refused.
        EXPECT_EQ(mivo_mutex_get_owner(mutex), mivo_thread_get_current_id());
        EXPECT_EQ(mivo_mutex_release(mutex), MivoStatusOk);
        EXPECT_EQ(mivo_mutex_release(mutex), MivoStatusErrorResource);
        mivo_mutex_free(mutex);
    }));
}

TEST_F(MutexTest, ANormalMutexIsNotTakenTwice) {
    ASSERT_TRUE(run([] {
        MivoMutex* mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusOk);
        // With a timeout of 0 the refusal comes back at once as MivoStatusErrorResource; a wait
        // that runs out gives MivoStatusErrorTimeout instead.
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusErrorResource);
        mivo_mutex_release(mutex);
        mivo_mutex_free(mutex);
    }));
}

TEST_F(MutexTest, OtherThreadsWaitForTheHolder) {
    MivoMutex* mutex = nullptr;
    std::atomic<bool> release{false};
    // The next body relies on this one having stored the handle and taken the mutex before spawn
    // returns.
    mivo_test::Job holder = mivo_test::spawn([&] {
        mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
        mivo_mutex_acquire(mutex, MivoWaitForever);
        while(!release) mivo_delay_tick(1);
        mivo_mutex_release(mutex);
    });
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusErrorResource);
        MivoStatus status = MivoStatusOk;
        EXPECT_EQ(ticks_taken([&] { status = mivo_mutex_acquire(mutex, 10); }), 10u);
        EXPECT_EQ(status, MivoStatusErrorTimeout);
    }));
    // Set only after the timed acquire has failed, or the holder would let go during those ten
    // ticks. The holder sees it at its next one-tick poll.
    release = true;
    ASSERT_TRUE(holder.wait());
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(mivo_mutex_acquire(mutex, 0), MivoStatusOk);
        mivo_mutex_release(mutex);
        mivo_mutex_free(mutex);
    }));
}

TEST_F(MutexTest, InterruptsGetTheIsrErrorButMayAskForTheOwner) {
    MivoMutex* mutex = nullptr;
    MivoThreadId holder = nullptr;
    ASSERT_TRUE(run([&] {
        mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
        holder = mivo_thread_get_current_id();
        // The body ends without a release, so the interrupt below meets a held mutex and there is
        // an owner to report.
        mivo_mutex_acquire(mutex, 0);
    }));
    // Both start as MivoStatusOk, so a status the interrupt never wrote would fail the comparison.
    MivoStatus acquired = MivoStatusOk;
    MivoStatus released = MivoStatusOk;
    MivoThreadId owner = nullptr;
    run_in_isr([&] {
        acquired = mivo_mutex_acquire(mutex, 0);
        released = mivo_mutex_release(mutex);
        owner = mivo_mutex_get_owner(mutex);
    });
    EXPECT_EQ(acquired, MivoStatusErrorISR);
    EXPECT_EQ(released, MivoStatusErrorISR);
    EXPECT_EQ(owner, holder);
    ASSERT_TRUE(run([&] { mivo_mutex_free(mutex); }));
}

TEST_F(MutexTest, ReleasingAMutexAnotherThreadHoldsIsAKernelAssertion) {
    // Each run is a thread of its own, so the one that releases is not the one that acquired. The
    // expected text is the kernel's assertion, not that of mivo_check.
    EXPECT_CRASH_WITH(
        {
            MivoMutex* mutex = nullptr;
            run([&] {
                mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
                mivo_mutex_acquire(mutex, 0);
            });
            run([&] { mivo_mutex_release(mutex); });
        },
        "FreeRTOS Assert");
}

TEST_F(MutexTest, UnknownTypeIsFatal) {
    EXPECT_CHECK_CRASH(run([] { mivo_mutex_alloc(static_cast<MivoMutexType>(2)); }));
}

} // namespace
