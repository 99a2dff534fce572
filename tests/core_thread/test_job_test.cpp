/* The test library's jobs: a finished job's state (its launcher's control block and stack) is let
 * go at the next spawn or wait, so a long run of bodies (a fuzz target's millions) holds no more
 * than the jobs still running. */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "mivo/core/kernel.h"
#include "mivo_test.h"

namespace {

class TestJobTest : public mivo_test::KernelTest {};

TEST_F(TestJobTest, FinishedJobsAreLetGoWhileOnesStillRunningAreKept) {
    for(int i = 0; i < 20; ++i) {
        ASSERT_TRUE(mivo_test::run([] {}));
        EXPECT_EQ(mivo_test::jobs_held(), 0u) << "after run " << i;
    }
    /* Handles dropped without a wait, for bodies that finish at once and one that sleeps. */
    std::atomic<bool> woke{false};
    mivo_test::spawn([&woke] {
        mivo_delay_ms(50);
        woke = true;
    });
    for(int i = 0; i < 5; ++i) mivo_test::spawn([] {});
    ASSERT_TRUE(mivo_test::run([] {}));
    EXPECT_EQ(mivo_test::jobs_held(), 1u);
    ASSERT_TRUE(mivo_test::advance_until([&woke] { return woke.load(); }));
    ASSERT_TRUE(mivo_test::run([] {}));
    EXPECT_EQ(mivo_test::jobs_held(), 0u);
}

TEST_F(TestJobTest, AHandleKeepsItsJobAfterTheListLetItGo) {
    std::vector<mivo_test::Job> kept;
    int ran = 0;
    for(int i = 0; i < 3; ++i) kept.push_back(mivo_test::spawn([&ran] { ++ran; }));
    ASSERT_TRUE(kept.back().wait());
    EXPECT_EQ(mivo_test::jobs_held(), 0u);
    for(const mivo_test::Job& job : kept) {
        EXPECT_TRUE(job.done());
        EXPECT_TRUE(job.wait(0));
    }
    EXPECT_EQ(ran, 3);
    /* A job that has not finished is never let go, whatever waits time out meanwhile. */
    std::optional<mivo_test::Job> sleeper = mivo_test::spawn([] { mivo_delay_ms(100); });
    EXPECT_FALSE(sleeper->wait(10));
    ASSERT_TRUE(mivo_test::run([] {}));
    EXPECT_EQ(mivo_test::jobs_held(), 1u);
    EXPECT_TRUE(sleeper->wait());
    EXPECT_EQ(mivo_test::jobs_held(), 0u);
}

} // namespace
