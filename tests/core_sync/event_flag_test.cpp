/*
 * Checks event flags from threads and from interrupts: what set, clear and wait return, which bits
 * a wait consumes, and which uses are fatal. Most cases set a word first and then look at both the
 * result and the word left behind. Blocking waits run in a spawned job while the test advances the
 * ticks.
 */
#include "mivo/core/event_flag.h"

#include <atomic>

#include "sync_test.h"

using namespace sync_test;

namespace {

class EventFlagTest : public SyncKernelTest {};

// Set returns the word including the new bits, while clear returns it as it was before: clearing
// bit 0 of 0x800001 reports 0x800001 and leaves 0x800000.
TEST_F(EventFlagTest, SetAndClearReportTheWordAfterAndBefore) {
    ASSERT_TRUE(run([] {
        MivoEventFlag* flag = mivo_event_flag_alloc();
        EXPECT_EQ(mivo_event_flag_set(flag, 0x000001), 0x000001u);
        EXPECT_EQ(mivo_event_flag_set(flag, 0x800000), 0x800001u);
        EXPECT_EQ(mivo_event_flag_get(flag), 0x800001u);
        EXPECT_EQ(mivo_event_flag_clear(flag, 0x000001), 0x800001u);
        EXPECT_EQ(mivo_event_flag_get(flag), 0x800000u);
        mivo_event_flag_free(flag);
    }));
}

// One wait on a prepared word. A successful wait returns the whole word before clearing and then
// removes just the wanted bits: preset 0x5 with 0x1 wanted returns 0x5 and leaves 0x4. A failed
// wait leaves the word alone.
struct WaitCase {
    const char* name;
    uint32_t preset;
    uint32_t wanted;
    uint32_t options;
    uint32_t result;    /* of a zero-timeout wait */
    uint32_t left_over; /* the word afterwards */
};

const WaitCase kWaitCases[] = {
    {"any met, cleared", 0x5, 0x1, MivoFlagWaitAny, 0x5, 0x4},
    {"any met, kept", 0x5, 0x1, MivoFlagWaitAny | MivoFlagNoClear, 0x5, 0x5},
    {"any not met", 0x4, 0x3, MivoFlagWaitAny, MivoFlagErrorResource, 0x4},
    {"all met, cleared", 0x7, 0x3, MivoFlagWaitAll, 0x7, 0x4},
    {"all partly met", 0x1, 0x3, MivoFlagWaitAll, MivoFlagErrorResource, 0x1},
    {"all met, kept", 0x3, 0x3, MivoFlagWaitAll | MivoFlagNoClear, 0x3, 0x3},
};

TEST_F(EventFlagTest, WaitWithoutTimeoutFollowsTheOptions) {
    for(const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run([&] {
            MivoEventFlag* flag = mivo_event_flag_alloc();
            mivo_event_flag_set(flag, c.preset);
            EXPECT_EQ(mivo_event_flag_wait(flag, c.wanted, c.options, 0), c.result);
            EXPECT_EQ(mivo_event_flag_get(flag), c.left_over);
            mivo_event_flag_free(flag);
        }));
    }
}

TEST_F(EventFlagTest, FailedWaitWithTimeoutTakesExactlyTheTimeout) {
    ASSERT_TRUE(run([] {
        MivoEventFlag* flag = mivo_event_flag_alloc();
        mivo_event_flag_set(flag, 0x1);
        uint32_t result = 0;
        // One of the two wanted bits is set, which is not enough for a wait on all of them, so the
        // full 10 ticks pass.
        EXPECT_EQ(ticks_taken([&] { result = mivo_event_flag_wait(flag, 0x3, MivoFlagWaitAll, 10); }), 10u);
        EXPECT_EQ(result, MivoFlagErrorTimeout);
        mivo_event_flag_free(flag);
    }));
}

TEST_F(EventFlagTest, WaiterWakesWhenAnotherThreadSetsTheBit) {
    MivoEventFlag* flag = nullptr;
    ASSERT_TRUE(run([&] { flag = mivo_event_flag_alloc(); }));
    std::atomic<uint32_t> seen{0};
    mivo_test::Job waiter = mivo_test::spawn([&] { seen = mivo_event_flag_wait(flag, 0x2, MivoFlagWaitAny, MivoWaitForever); });
    // Gives the waiter time to block, so the set below really wakes it and does not merely precede
    // it.
    mivo_test::advance(5);
    EXPECT_FALSE(waiter.done());
    ASSERT_TRUE(run([&] { mivo_event_flag_set(flag, 0x2); }));
    ASSERT_TRUE(waiter.wait());
    EXPECT_EQ(seen.load(), 0x2u);
    ASSERT_TRUE(run([&] {
        // The wait consumed the bit as it woke.
        EXPECT_EQ(mivo_event_flag_get(flag), 0u);
        mivo_event_flag_free(flag);
    }));
}

TEST_F(EventFlagTest, SetFromAnInterruptIsDeferredToTheTimerTask) {
    MivoEventFlag* flag = nullptr;
    ASSERT_TRUE(run([&] { flag = mivo_event_flag_alloc(); }));
    uint32_t set_result = 0;
    uint32_t clear_result = 0;
    // The set is carried out later by another task, yet the call already reports the bits, and the
    // word holds them by the time the test reads it.
    run_in_isr([&] { set_result = mivo_event_flag_set(flag, 0x30); });
    EXPECT_EQ(set_result, 0x30u);
    EXPECT_EQ(mivo_event_flag_get(flag), 0x30u);
    // As in a thread, the result is the word before clearing: 0x30 is reported and 0x20 remains.
    run_in_isr([&] { clear_result = mivo_event_flag_clear(flag, 0x10); });
    EXPECT_EQ(clear_result, 0x30u);
    EXPECT_EQ(mivo_event_flag_get(flag), 0x20u);
    ASSERT_TRUE(run([&] { mivo_event_flag_free(flag); }));
}

TEST_F(EventFlagTest, BitsAboveTheLow24AreFatal) {
    // Bit 24 is the first one out of range; the highest usable bit is 23, the 0x800000 set in the
    // first test.
    EXPECT_CHECK_CRASH(run([] { mivo_event_flag_set(mivo_event_flag_alloc(), 1u << 24); }));
    EXPECT_CHECK_CRASH(run([] { mivo_event_flag_clear(mivo_event_flag_alloc(), 1u << 24); }));
    EXPECT_CHECK_CRASH(run([] { mivo_event_flag_wait(mivo_event_flag_alloc(), 1u << 31, MivoFlagWaitAny, 0); }));
}

TEST_F(EventFlagTest, WaitingInAnInterruptIsFatal) {
    // Even a zero timeout is refused here. The flag is allocated inside the statement so that it
    // exists in the process that crashes.
    EXPECT_CHECK_CRASH({
        MivoEventFlag* flag = nullptr;
        run([&] { flag = mivo_event_flag_alloc(); });
        run_in_isr([&] { mivo_event_flag_wait(flag, 1, MivoFlagWaitAny, 0); });
    });
}

} // namespace
