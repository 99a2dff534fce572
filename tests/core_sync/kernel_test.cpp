/*
 * Checks delays, context queries and critical sections, first with the scheduler running and then
 * before it has started. The fixture tests measure in kernel ticks, whereas the later ones start
 * the kernel themselves and compare against host time or provoke the fatal limits of cycle
 * counting.
 */
#include "mivo/core/kernel.h"

#include "mivo/core/thread.h"
#include "mivo_hal_cortex.h"
#include "sync_test.h"

using namespace sync_test;

namespace {

class KernelTimeTest : public SyncKernelTest {};

TEST_F(KernelTimeTest, DelaysWaitTheTicksTheyPromise) {
    ASSERT_TRUE(run([] {
        EXPECT_EQ(ticks_taken([] { mivo_delay_tick(5); }), 5u);
        EXPECT_EQ(ticks_taken([] { mivo_delay_tick(0); }), 0u);
        // The tick in progress is partly over: one more makes sure the full span passes.
        EXPECT_EQ(ticks_taken([] { mivo_delay_ms(10); }), 11u);
        EXPECT_EQ(ticks_taken([] { mivo_delay_ms(0); }), 0u);
    }));
}

TEST_F(KernelTimeTest, ContextIsReportedPerCaller) {
    // Each view starts at the opposite of what is expected, so one that is never written fails the
    // test.
    bool thread_view = true;
    bool masked_view = false;
    bool running_view = false;
    bool isr_view = false;
    ASSERT_TRUE(run([&] {
        thread_view = mivo_kernel_is_irq_or_masked();
        running_view = mivo_kernel_is_running();
        // Lasts to the end of the lambda, so the unmasked views have to be read above it.
        MIVO_CRITICAL_SECTION();
        masked_view = mivo_kernel_is_irq_or_masked();
    }));
    run_in_isr([&] { isr_view = mivo_kernel_is_irq_or_masked(); });
    EXPECT_FALSE(thread_view);
    EXPECT_TRUE(running_view);
    EXPECT_TRUE(masked_view);
    EXPECT_TRUE(isr_view);
}

TEST_F(KernelTimeTest, CriticalSectionsNestAndMaskInterrupts) {
    ASSERT_TRUE(run([] {
        __MivoCriticalInfo outer = __mivo_critical_enter();
        EXPECT_FALSE(outer.from_isr);
        EXPECT_TRUE(outer.kernel_running);
        {
            MIVO_CRITICAL_SECTION();
            EXPECT_TRUE(kernel_irq_masked());
        }
        // Leaving the inner section must not unmask interrupts while the outer one is still open.
        EXPECT_TRUE(kernel_irq_masked());
        __mivo_critical_exit(outer);
        EXPECT_FALSE(kernel_irq_masked());
    }));
    __MivoCriticalInfo isr_info = {};
    run_in_isr([&] {
        isr_info = __mivo_critical_enter();
        __mivo_critical_exit(isr_info);
    });
    EXPECT_TRUE(isr_info.from_isr);
}

TEST_F(KernelTimeTest, TickDelaysAreFatalWhereTheyCannotBlock) {
    EXPECT_CHECK_CRASH(run([] {
        MIVO_CRITICAL_SECTION();
        mivo_delay_tick(1);
    }));
    EXPECT_CHECK_CRASH(run_in_isr([] { mivo_delay_tick(1); }));
}

TEST(KernelBeforeScheduler, DelayMsCountsCyclesWithoutTheScheduler) {
    kernel_init(KernelClockReal);
    EXPECT_FALSE(mivo_kernel_is_running());
    EXPECT_FALSE(mivo_kernel_is_irq_or_masked());

    const uint64_t start_us = kernel_host_us();
    mivo_delay_ms(10);
    // Just a lower bound: the host may be slow, but the delay must not end early.
    EXPECT_GE(kernel_host_us() - start_us, 10000u);

    // Before the scheduler a critical section disables interrupts outright.
    __MivoCriticalInfo info = __mivo_critical_enter();
    EXPECT_FALSE(info.kernel_running);
    EXPECT_TRUE(kernel_irq_masked());
    // Before the scheduler runs, this query reports false even though interrupts are masked.
    EXPECT_FALSE(mivo_kernel_is_irq_or_masked());
    __mivo_critical_exit(info);
    EXPECT_FALSE(kernel_irq_masked());
    kernel_shutdown();
}

TEST(KernelBeforeScheduler, WaitsTooLongToCountInCyclesAreFatal) {
    use_threadsafe_death_tests();
    // The longest delay whose cycle count still fits 32 bits. With 64 cycles per microsecond, for
    // example, that would be 4294967295 / 64 = 67108863.
    const uint32_t longest_us = UINT32_MAX / mivo_hal_cpu_get_cycles_per_us();
    EXPECT_CHECK_CRASH({
        mivo_test::boot();
        mivo_delay_us(longest_us + 1);
    });
    // A millisecond count whose microseconds do not fit 32 bits must not wrap into a short wait.
    EXPECT_CHECK_CRASH({
        mivo_test::boot();
        mivo_delay_ms(UINT32_MAX / 1000 + 1);
    });
    // The limits themselves must pass. The division by 1000 rounds down, so the millisecond delay
    // converts back to no more than longest_us. The refused count above, 4294968 ms, would wrap to
    // a mere 704 us.
    mivo_test::boot();
    mivo_delay_us(longest_us);
    mivo_delay_ms(longest_us / 1000);
    mivo_test::shutdown();
}

} // namespace
