/* The crash routine: the report on the log output, the reboot and halt paths, the fault word
 * kept for the next boot, and every source that ends in it. */
#undef NDEBUG
#include <cassert>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "hal_test.h"
#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_nvm.h"
#include "mivo_test.h"

namespace {

// Counted without the 16 exception numbers that come first on this kind of chip. The interrupt
// test shows the relation: request 400 is reported as 416.
constexpr uint32_t kUsart1Irq = 61;

/* The whole report of a crash on a thread, from the colour code to the reset. */
std::string thread_report(const std::string& origin, const std::string& message) {
    // The result is a regular expression, so both arguments must arrive with their brackets, dots
    // and plus signs already escaped. The heap total is read when the pattern is built, while
    // values that vary between runs are matched loosely. The link register has to start with a
    // non-zero digit.
    std::string registers;
    // Twelve registers, r0 to r11, are expected in order and all zero in a crash on a thread.
    for(int index = 0; index < 12; index++) registers += "\r\n\tr" + std::to_string(index) + " : 0";
    return "\r\n\033\\[0;31m\\[CRASH\\]\\[" + origin + "\\] " + message + registers +
           "\r\n\tlr : [1-9a-f][0-9a-f]*"
           "\r\n\tstack watermark: [0-9]+"
           "\r\n\t     heap total: " + std::to_string(memmgr_get_total_heap()) +
           "\r\n\t      heap free: [0-9]+"
           "\r\n\t heap watermark: [0-9]+"
           "\r\n\n";
}

// The closing $ ties the tail to the end of the output, so anything written after the colour reset
// makes the match fail.
const std::string kRebootTail = "\r\nRebooting system.\r\n\033\\[0m\r\n$";
const std::string kHaltTail = "\r\nSystem halted. Connect debugger for more info\r\n\033\\[0m\r\n$";

/* A failed check names its place in the source: the file's name and the line. */
void failing_check() {
    mivo_check(1 + 1 == 3);
}
// Must stay exactly two lines below the check: __LINE__ - 2 is evaluated here and has to give the
// line of the mivo_check call. A line added between them breaks the expected text.
const std::string kFailingCheckAt = "mivo_check failed at check_test\\.cpp:" + std::to_string(__LINE__ - 2);
/* Any failed check of this file. */
const std::string kCheckFailedHere = "mivo_check failed at check_test\\.cpp:[0-9]+";

// EXPECT_EXIT runs its statement in a child process. Flags, handlers and hooks set inside the
// statement therefore vanish with the child and do not reach the next case or test.
class CheckDeathTest : public mivo_test::KernelTest {
protected:
    hal_test::FreshBoard board;
};

TEST_F(CheckDeathTest, FailedCheckOnAThreadReportsEverythingAndReboots) {
    mivo_test::RunOptions options;
    // The thread's name becomes the origin in the report. Runs without options are expected to
    // report TestBody instead.
    options.name = "Gui";
    EXPECT_EXIT(mivo_test::run(failing_check, options), ::testing::ExitedWithCode(SimBoardExitReset),
        thread_report("Gui", kFailingCheckAt) + kRebootTail);
}

TEST_F(CheckDeathTest, WithTheNvmDebugFlagTheSameCrashHalts) {
    EXPECT_EXIT(
        {
            mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            mivo_test::run([] { mivo_check(false); });
        },
        ::testing::ExitedWithCode(SimBoardExitHalt),
        thread_report("TestBody", kCheckFailedHere) + kHaltTail);
}

// The lambdas capture nothing, so they convert to plain function pointers. Messages are patterns,
// hence the escaped plus sign in the runtime assertion. That row also needs NDEBUG undefined
// before cassert is included, or assert would expand to nothing and the child would not crash.
TEST_F(CheckDeathTest, EverySourceEndsInTheCrashRoutineWithItsMessage) {
    const struct {
        const char* name;
        void (*crash)();
        const char* message;
    } cases[] = {
        {"check", [] { mivo_check(false); }, kCheckFailedHere.c_str()},
        {"assert", [] { mivo_assert(false); }, "mivo_assert failed at check_test\\.cpp:[0-9]+"},
        {"crash without a message", [] { mivo_crash(nullptr); }, "Fatal Error"},
        {"crash with a text", [] { mivo_crash("Display bus stuck"); }, "Display bus stuck"},
        {"abort", [] { abort(); }, "AbortHandler"},
        {"runtime assertion", [] { assert(2 + 2 == 5); }, "2 \\+ 2 == 5"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(mivo_test::run(c.crash), ::testing::ExitedWithCode(SimBoardExitReset),
            thread_report("TestBody", c.message) + kRebootTail);
    }
}

/* Runs at the reset: shows what the crash left for the next boot. */
void print_saved_state() {
    // The record holds an offset from the start of flash, not a pointer, so the base has to be
    // added before the text can be read.
    const uint32_t offset = mivo_hal_nvm_get_fault_data();
    const char* text = reinterpret_cast<const char*>(mivo_hal_flash_get_base() + offset);
    // Written to stderr because that is the stream EXPECT_EXIT matches.
    std::fprintf(stderr, "saved message: %p\nfault text: %s\n", (const void*)__mivo_check_message, text);
}

// Three kinds of message are told apart. A failed check leaves the small code 2 in the message
// pointer, and its fault text carries no file or line. A constant text is kept as it is. A text
// composed at run time, here "lost 3 frames", is replaced by a fixed hint to look at the serial
// log.
TEST_F(CheckDeathTest, RebootKeepsAConstantMessageInTheNvmRecord) {
    const struct {
        const char* name;
        void (*crash)();
        const char* saved;
    } cases[] = {
        {"message code", [] { mivo_check(false); }, "saved message: 0x2\nfault text: mivo_check failed\n"},
        {"constant text", [] { mivo_crash("Storage lost"); }, "fault text: Storage lost\n"},
        {"text built in RAM", [] {
             static char built[32];
             std::snprintf(built, sizeof(built), "lost %d frames", 3);
             mivo_crash(built);
         }, "fault text: Check serial logs\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook has to be registered before the crash, since the crashing run does not return
        // to this block.
        EXPECT_EXIT(
            {
                sim_board_add_shutdown_hook(print_saved_state);
                mivo_test::run(c.crash);
            },
            ::testing::ExitedWithCode(SimBoardExitReset), c.saved);
    }
}

// The number is ignored here, so the interrupt's name in the report must come from the crash
// routine itself.
void crashing_interrupt(uint32_t irq) {
    (void)irq;
    mivo_check(false);
}

// The pattern goes straight from the link register to the heap total, so a stack watermark line in
// between would fail it. Request 61 gives USART1 and 0 gives WWDG, while 400 has no name and shows
// as 400 + 16 = 416.
TEST_F(CheckDeathTest, CrashInAnInterruptNamesItAndHasNoStackWatermark) {
    const struct {
        uint32_t irq;
        const char* origin;
    } cases[] = {
        {kUsart1Irq, "\\[ISR USART1\\] "},
        {0, "\\[ISR WWDG\\] "},
        {400, "\\[ISR 416\\] "}, /* beyond the chip's vectors: the exception number */
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        // Pending only requests the interrupt. The wait keeps the statement from returning first,
        // which would count as a failed death test.
        EXPECT_EXIT(
            {
                kernel_irq_set_dispatcher(crashing_interrupt);
                kernel_irq_pend(c.irq);
                mivo_test::wait_idle();
            },
            ::testing::ExitedWithCode(SimBoardExitReset),
            std::string("\\[CRASH\\]") + c.origin + kCheckFailedHere + "\r\n\tr0 : 0.*\tlr : [0-9a-f]+"
                "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n" +
                kRebootTail);
    }
}

/* A log handler that keeps the log lock: it blocks the one task that calls it. */
KernelTaskHandle lock_holder = nullptr;

void holding_handler(const uint8_t* data, size_t size, void* context) {
    (void)data;
    (void)size;
    (void)context;
    // Only the holder blocks. Other tasks and interrupts pass straight through, so the crash
    // report itself is not stopped by this handler.
    if(kernel_in_task() && kernel_task_current() == lock_holder) {
        kernel_notify_wait(0, 0, 0, nullptr, KERNEL_WAIT_FOREVER);
    }
}

TEST_F(CheckDeathTest, ReportIsWrittenWhileAnotherThreadHoldsTheLogLock) {
    EXPECT_EXIT(
        {
            mivo_log_add_handler({holding_handler, nullptr});
            mivo_test::RunOptions holder_options;
            holder_options.name = "Holder";
            mivo_test::spawn([] {
                // Must be set before the log call, because the handler compares against it and
                // would otherwise return at once and release the lock.
                lock_holder = kernel_task_current();
                mivo_log_print_format(MivoLogLevelError, "Test", "held");
            }, holder_options);
            mivo_test::RunOptions crasher_options;
            crasher_options.name = "Crasher";
            mivo_test::run([] { mivo_check(false); }, crasher_options);
        },
        ::testing::ExitedWithCode(SimBoardExitReset), thread_report("Crasher", kCheckFailedHere) + kRebootTail);
}

// Crashes on whatever is logged, so the first crash's own report sets off a second crash inside
// the crash routine.
void crashing_handler(const uint8_t* data, size_t size, void* context) {
    (void)data;
    (void)size;
    (void)context;
    mivo_check(false);
}

TEST_F(CheckDeathTest, CrashInsideTheCrashRoutineHalts) {
    EXPECT_EXIT(
        {
            mivo_test::run([] {
                // Added just before the crash, so that the report is what triggers it. Only the
                // opening mark is matched, and the exit code must be the halt one although no
                // debug flag is set.
                mivo_log_add_handler({crashing_handler, nullptr});
                mivo_crash("first");
            });
        },
        ::testing::ExitedWithCode(SimBoardExitHalt), "\\[CRASH\\]");
}

class CheckBeforeSchedulerDeathTest : public ::testing::Test {
protected:
    // Boots without starting the scheduler, so the test body runs with no thread to name and the
    // report's origin is "main".
    void SetUp() override {
        mivo_test::boot();
    }
    void TearDown() override {
        /* Started before the shutdown so that the start-up threads end the way they do on a
         * running kernel. */
        mivo_test::start();
        mivo_test::shutdown();
    }
    hal_test::FreshBoard board;
};

TEST_F(CheckBeforeSchedulerDeathTest, CrashBeforeTheSchedulerComesFromMain) {
    EXPECT_EXIT(mivo_crash("Clock setup failed"), ::testing::ExitedWithCode(SimBoardExitReset),
        "\\[CRASH\\]\\[main\\] Clock setup failed\r\n\tr0 : 0.*\tlr : [0-9a-f]+"
        "\r\n\t     heap total: [0-9]+.*Rebooting system");
}

// Calls the reboot-or-halt decision directly and reads its return value, so it needs a board but
// neither a kernel nor a child process.
class CrashHandlerTest : public ::testing::Test {
protected:
    hal_test::FreshBoard board;
};

TEST_F(CrashHandlerTest, RebootsUnlessADebuggerOrTheDebugFlagAsksForAHalt) {
    const struct {
        bool debugger;
        bool debug_flag;
        bool reboot;
    } cases[] = {
        {false, false, true},
        {false, true, false},
        {true, false, false},
        {true, true, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "debugger " << c.debugger << " flag " << c.debug_flag);
        // All rows share one board, so the flag is written both ways. Otherwise the flag set in
        // the second row would still be there in the third, which would then halt for the wrong
        // reason.
        if(c.debug_flag) {
            mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
        } else {
            mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
        }
        EXPECT_EQ(mivo_crash_handler(c.debugger), c.reboot);
    }
}

} // namespace
