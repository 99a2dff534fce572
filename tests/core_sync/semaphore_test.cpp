/*
 * Checks how a semaphore's count moves between zero and its maximum when threads and interrupts
 * take and give. mivo_semaphore_alloc gets the maximum first and the starting count second, and
 * the later results follow from these two numbers. Refusals are told apart by status: nothing to
 * take or no room to give, a wait that ran out, or a timeout that is not allowed in an interrupt.
 */
#include "mivo/core/semaphore.h"

#include "sync_test.h"

using namespace sync_test;

namespace {

class SemaphoreTest : public SyncKernelTest {};

TEST_F(SemaphoreTest, BinarySemaphoreGivenAtStartIsTakenOnce) {
    ASSERT_TRUE(run([] {
        MivoSemaphore* semaphore = mivo_semaphore_alloc(1, 1);
        EXPECT_EQ(mivo_semaphore_acquire(semaphore, 0), MivoStatusOk);
        EXPECT_EQ(mivo_semaphore_acquire(semaphore, 0), MivoStatusErrorResource);
        MivoStatus status = MivoStatusOk;
        // The count is still zero and no other thread gives, so the whole ten ticks pass.
        EXPECT_EQ(ticks_taken([&] { status = mivo_semaphore_acquire(semaphore, 10); }), 10u);
        EXPECT_EQ(status, MivoStatusErrorTimeout);
        mivo_semaphore_free(semaphore);
    }));
}

TEST_F(SemaphoreTest, CountingSemaphoreStopsAtItsMaximum) {
    ASSERT_TRUE(run([] {
        // Maximum 3 and start 1 leave a space of 2. Two releases bring the count to 3 and the
        // space to 0; the third is refused and changes neither.
        MivoSemaphore* semaphore = mivo_semaphore_alloc(3, 1);
        EXPECT_EQ(mivo_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(mivo_semaphore_get_space(semaphore), 2u);
        EXPECT_EQ(mivo_semaphore_release(semaphore), MivoStatusOk);
        EXPECT_EQ(mivo_semaphore_release(semaphore), MivoStatusOk);
        EXPECT_EQ(mivo_semaphore_release(semaphore), MivoStatusErrorResource);
        EXPECT_EQ(mivo_semaphore_get_count(semaphore), 3u);
        EXPECT_EQ(mivo_semaphore_get_space(semaphore), 0u);
        mivo_semaphore_free(semaphore);
    }));
}

TEST_F(SemaphoreTest, InterruptsGiveAndTakeWithoutWaiting) {
    MivoSemaphore* semaphore = nullptr;
    ASSERT_TRUE(run([&] { semaphore = mivo_semaphore_alloc(2, 0); }));
    MivoStatus status = MivoStatusOk;

    run_in_isr([&] { status = mivo_semaphore_acquire(semaphore, 0); });
    EXPECT_EQ(status, MivoStatusErrorResource);
    run_in_isr([&] { status = mivo_semaphore_release(semaphore); });
    EXPECT_EQ(status, MivoStatusOk);
    // One is available, yet a timeout other than 0 is refused in an interrupt before anything is
    // taken. The count therefore stays at 1, and the next take, with timeout 0, gets it.
    run_in_isr([&] { status = mivo_semaphore_acquire(semaphore, 5); });
    EXPECT_EQ(status, MivoStatusErrorParameter);
    EXPECT_EQ(mivo_semaphore_get_count(semaphore), 1u);
    run_in_isr([&] { status = mivo_semaphore_acquire(semaphore, 0); });
    EXPECT_EQ(status, MivoStatusOk);
    ASSERT_TRUE(run([&] { mivo_semaphore_free(semaphore); }));
}

TEST_F(SemaphoreTest, ImpossibleCountsAreFatal) {
    EXPECT_CHECK_CRASH(run([] { mivo_semaphore_alloc(0, 0); }));
    // A starting count of 3 does not fit under a maximum of 2.
    EXPECT_CHECK_CRASH(run([] { mivo_semaphore_alloc(2, 3); }));
}

} // namespace
