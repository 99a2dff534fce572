/*
 * Exercises the HAL's interrupt registry against a simulated NVIC: handlers are installed and
 * removed by id, and the tests read back the priority, enable and pending state that results. The
 * fixture initialises the registry while the scheduler is still stopped, and a test that needs an
 * interrupt delivered first calls mivo_test::start(). Raised interrupts reach count_call, which
 * records into a Calls object passed as context, and wait_idle() lets delivery finish before the
 * counts are read. Contract violations run in death-test child processes, so a crash there leaves
 * the registry of the parent untouched.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "board/board.h"
#include "board/nvic.h"
#include "hal_test.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

namespace {

constexpr uint32_t kUsart1Irq = 61;

// Filled in by the handler and read by the test body, hence the atomics. all_in_isr starts true
// and can only drop to false, so a single call outside interrupt context stays visible however
// many correct calls follow.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<bool> all_in_isr{true};
    std::atomic<void*> context{nullptr};
};

void count_call(void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->count++;
    calls->context = context;
    if(!kernel_in_isr()) calls->all_in_isr = false;
}

void other_handler(void*) {}

/* The registry before the scheduler: the state main() is in when the early drivers install. */
class InterruptTest : public hal_test::BoardTest {
protected:
    // The board is set up before the registry, because initialising the registry is already driver
    // code running on that board. The kernel is not started here, which lets a test observe
    // behaviour from before the scheduler runs.
    void SetUp() override {
        hal_test::BoardTest::SetUp();
        mivo_hal_interrupt_init_early();
    }
};

// NVIC numbers run the opposite way to the HAL's: a smaller number is more urgent. With 10 -
// priority, Lowest (-3) gives 13, Normal (0) gives 10 and KamiSama (6) gives 4.
TEST_F(InterruptTest, NvicPriorityIsTenMinusThePriority) {
    const struct {
        MivoHalInterruptPriority priority;
        uint8_t nvic;
    } cases[] = {
        {MivoHalInterruptPriorityLowest, 13}, {MivoHalInterruptPriorityLower, 12},
        {MivoHalInterruptPriorityLow, 11}, {MivoHalInterruptPriorityNormal, 10},
        {MivoHalInterruptPriorityHigh, 9}, {MivoHalInterruptPriorityHigher, 8},
        {MivoHalInterruptPriorityHighest, 7}, {MivoHalInterruptPriorityKamiSama, 4},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.priority));
        mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdUsart1, c.priority, other_handler, nullptr);
        EXPECT_EQ(sim_nvic_get_priority(kUsart1Irq), c.nvic);
        EXPECT_TRUE(sim_nvic_is_enabled(kUsart1Irq));
        // Installing a null handler removes the current one and masks the line. The next pass
        // needs this, since installing over an occupied id crashes.
        mivo_hal_interrupt_set_isr(MivoHalInterruptIdUsart1, nullptr, nullptr);
        EXPECT_FALSE(sim_nvic_is_enabled(kUsart1Irq));
    }
}

// The same call without an explicit priority gives NVIC 4 before the scheduler starts, the level
// of KamiSama, and 10 once it runs, the level of Normal. The handler is removed in between because
// the default is chosen at install time and an id takes one handler at a time.
TEST_F(InterruptTest, DefaultPriorityFollowsTheScheduler) {
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdSdMmc1, other_handler, nullptr);
    EXPECT_EQ(sim_nvic_get_priority(78), 4);
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdSdMmc1, nullptr, nullptr);

    mivo_test::start();
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdSdMmc1, other_handler, nullptr);
    EXPECT_EQ(sim_nvic_get_priority(78), 10);
}

// The cases sit on both sides of breaks in the numbering. GPDMA1 channels 0 to 7 end at 29 + 7 =
// 36, but channel 8 continues at 80 and channel 15 is 80 + 7 = 87, so one base plus the channel
// would not do.
TEST_F(InterruptTest, IdsMapToTheChipsInterruptNumbers) {
    const struct {
        MivoHalInterruptId id;
        uint32_t irq;
    } cases[] = {
        {MivoHalInterruptIdSdMmc1, 78}, {MivoHalInterruptIdGPDMA1Channel0, 29},
        {MivoHalInterruptIdGPDMA1Channel7, 36}, {MivoHalInterruptIdGPDMA1Channel8, 80},
        {MivoHalInterruptIdGPDMA1Channel15, 87}, {MivoHalInterruptIdLPDMA1Channel3, 117},
        {MivoHalInterruptIdDMA2D, 118}, {MivoHalInterruptIdUsart6, 126},
        {MivoHalInterruptIdUart5, 65}, {MivoHalInterruptIdRcc, 9},
        {MivoHalInterruptIdLpTim3, 98}, {MivoHalInterruptIdLpTim4, 110},
        {MivoHalInterruptIdUcpd1, 106}, {MivoHalInterruptIdUsbHs, 73},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(mivo_hal_interrupt_get_irq_number(c.id), c.irq) << int(c.id);
    }
}

TEST_F(InterruptTest, VectorRunsTheInstalledHandlerInInterruptContext) {
    mivo_test::start();
    Calls calls;
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdUsart1, count_call, &calls);

    // The interrupt is triggered once through the kernel and once through the NVIC, and both
    // routes must reach the same handler. Waiting in between matters: a pending bit holds one
    // request, so two triggers in a row could be served as one and the count would be 1.
    kernel_irq_pend(kUsart1Irq);
    mivo_test::wait_idle();
    sim_nvic_raise(kUsart1Irq);
    mivo_test::wait_idle();

    EXPECT_EQ(calls.count, 2);
    EXPECT_TRUE(calls.all_in_isr);
    EXPECT_EQ(calls.context, &calls);
    EXPECT_FALSE(sim_nvic_is_pending(kUsart1Irq));

    /* Removed: the line is masked and a raised interrupt stays pending, unserved. */
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdUsart1, nullptr, nullptr);
    sim_nvic_raise(kUsart1Irq);
    mivo_test::wait_idle();
    EXPECT_EQ(calls.count, 2);
    EXPECT_TRUE(sim_nvic_is_pending(kUsart1Irq));

    /* Installing again clears what was pending before the handler existed. */
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdUsart1, count_call, &calls);
    // A leftover request would be delivered during this wait and raise the count to 3.
    mivo_test::wait_idle();
    EXPECT_EQ(calls.count, 2);
}

// The lookup takes exception numbers, not interrupt numbers: on Cortex-M the first 16 are system
// exceptions, so interrupt n is exception 16 + n and USART1 is 16 + 61 = 77. Numbers without a
// name give null, including those just past the last entry, 16 + 140.
TEST_F(InterruptTest, NamesOfExceptionNumbers) {
    const struct {
        uint32_t exception;
        const char* name;
    } cases[] = {
        {2, "NMI"}, {3, "HardFault"}, {4, "MemMgmt"}, {5, "BusFault"}, {6, "UsageFault"},
        {11, "SVC"}, {12, "DebugMon"}, {14, "PendSV"}, {15, "SysTick"},
        {16 + 0, "WWDG"}, {16 + 11, "EXTI0"}, {16 + 61, "USART1"}, {16 + 78, "SDMMC1"},
        {16 + 95, "FPU"}, {16 + 126, "USART6"}, {16 + 140, "JPEG"},
    };
    for(const auto& c : cases) {
        ASSERT_NE(mivo_hal_interrupt_get_name(c.exception), nullptr) << c.exception;
        EXPECT_STREQ(mivo_hal_interrupt_get_name(c.exception), c.name);
    }
    for(uint32_t unnamed : {0u, 1u, 7u, 10u, 13u, 16u + 141u, 1000u}) {
        EXPECT_EQ(mivo_hal_interrupt_get_name(unnamed), nullptr) << unnamed;
    }
    EXPECT_EQ(mivo_hal_interrupt_get_time_in_isr_total(), 0u);
}

using InterruptDeathTest = InterruptTest;

// Covers ids without a vector, ids out of range, priorities between or beyond the defined values
// (4 lies in the gap between 3 and 6), and a second install without a removal. The far-out id is
// passed with a null handler, so removal has to check the id as well.
TEST_F(InterruptDeathTest, ContractViolationsCrash) {
    const struct {
        const char* name;
        void (*call)();
    } calls[] = {
        {"GPU2D has no vector", [] { mivo_hal_interrupt_set_isr(MivoHalInterruptIdGPU2D, other_handler, nullptr); }},
        {"GPU2D error has no vector", [] { mivo_hal_interrupt_set_isr(MivoHalInterruptIdGPU2DError, other_handler, nullptr); }},
        {"id Max", [] { mivo_hal_interrupt_set_isr(MivoHalInterruptIdMax, other_handler, nullptr); }},
        {"id far out", [] { mivo_hal_interrupt_set_isr(MivoHalInterruptId(200), nullptr, nullptr); }},
        {"priority 4", [] { mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdUsart2, MivoHalInterruptPriority(4), other_handler, nullptr); }},
        {"priority -4", [] { mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdUsart2, MivoHalInterruptPriority(-4), other_handler, nullptr); }},
        {"priority 7", [] { mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdUsart2, MivoHalInterruptPriority(7), other_handler, nullptr); }},
        {"double install", [] {
             mivo_hal_interrupt_set_isr(MivoHalInterruptIdUsart2, other_handler, nullptr);
             mivo_hal_interrupt_set_isr(MivoHalInterruptIdUsart2, other_handler, nullptr);
         }},
    };
    for(const auto& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EXIT(call.call(), ::testing::ExitedWithCode(SimBoardExitReset), "mivo_check failed");
    }
}

TEST_F(InterruptDeathTest, VectorWithoutHandlerCrashesInTheInterrupt) {
    const struct {
        const char* name;
        uint32_t irq;
        const char* report;
    } cases[] = {
        {"registry vector", kUsart1Irq, "\\[ISR USART1\\] mivo_check failed"},
        {"vector nobody owns", 0, "\\[ISR WWDG\\] mivo_check failed"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The kernel starts inside the statement, so it runs in the child process alone. The
        // report is a regular expression, hence the escaped brackets, and it must name the active
        // interrupt: number 0 appears as WWDG.
        EXPECT_EXIT(
            {
                mivo_test::start();
                kernel_irq_pend(c.irq);
                mivo_test::wait_idle();
            },
            ::testing::ExitedWithCode(SimBoardExitReset), c.report);
    }
}

} // namespace
