/* Test support for code that needs the core runtime on a running kernel.
 *
 * Typical use:
 *
 *     class MyTest : public mivo_test::KernelTest {};
 *
 *     TEST_F(MyTest, Something) {
 *         ASSERT_TRUE(run([] {
 *             ... firmware code, on a MivoThread ...
 *         }));
 *     }
 *
 * The kernel runs in stepped time: nothing moves the clock but advance() and the waiting helpers,
 * which step it one tick at a time while the CPU is idle. A body that blocks on a timeout
 * therefore sees exactly the ticks it asked for.
 *
 * Bodies run on a MivoThread ("TestBody", 16 KiB, priority Normal) that a short-lived launcher
 * task allocates, starts and frees, so every firmware allocation happens in firmware context.
 * The scrubber runs on the thread "Init" at priority Highest, as on the device.
 *
 * GoogleTest assertions may be used inside bodies; a fatal one returns from the body only.
 * Death tests use the "threadsafe" style (set by this library), which re-runs the test's set-up
 * in a fresh process. Crash reports reach stderr through the log handler that boot() installs.
 *
 * In firmware test programs every test is followed by the heap leak check (heap_leak_check.h);
 * what boot() and start() allocate for good is not counted against the test. */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "kernel/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"

/* A crash whose report contains `text` (a regular expression), ending as the board ends a
 * reset in tests. */
#define MIVO_EXPECT_CRASH(statement, text) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(SimBoardExitReset), text)

namespace mivo_test {

/* Upper bound of clock steps the waiting helpers take before they give up (ten minutes). */
constexpr KernelTick kDefaultMaxTicks = 600000;

/* Kernel hooks (assertion -> crash "FreeRTOS Assert", task memory from the board pool),
 * kernel_init in stepped time, the core inits, a stderr log handler and the scrubber thread.
 * Leaves the scheduler stopped: the caller is the pre-scheduler thread until start(). */
void boot(void);
/* Starts the scheduler in the background; the caller becomes an outside thread. */
void start(void);
/* kernel_shutdown(). */
void shutdown(void);

struct RunOptions {
    const char* name = "TestBody";
    uint32_t stack_size = 16384;
    MivoThreadPriority priority = MivoThreadPriorityNormal;
    KernelTick max_ticks = kDefaultMaxTicks;
};

/* A body started on a MivoThread. */
class Job {
public:
    /* The body returned and its thread object was freed. */
    bool done() const;
    /* Steps the clock until done(); false when max_ticks passed first. */
    bool wait(KernelTick max_ticks = kDefaultMaxTicks) const;

    struct State;
    explicit Job(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

/* Starts `body` and returns at once (the CPU runs until idle first). From outside only. */
Job spawn(std::function<void()> body, const RunOptions& options = {});
/* spawn + wait. */
bool run(std::function<void()> body, const RunOptions& options = {});

/* Job states still held for launchers that may not yet be out of the kernel (a finished job's
 * goes at the next spawn or wait, unless its Job handle keeps it). */
size_t jobs_held(void);

/* Runs `body` on a plain kernel task (no MivoThread) and steps the clock until it returned;
 * false after max_ticks. From outside only. */
bool run_on_kernel_task(std::function<void()> body, KernelPriority priority = MivoThreadPriorityNormal,
    KernelTick max_ticks = kDefaultMaxTicks);

/* Runs `body` in interrupt context (on the kernel's CPU thread, with a dispatcher of this
 * library installed for the call) and returns once the CPU is idle again. From outside only. */
void run_in_isr(std::function<void()> body);

/* From outside, stepped clock. */
void advance(KernelTick ticks);
void wait_idle(void);
/* Steps the clock one tick at a time until `condition` holds; false after max_ticks. */
bool advance_until(const std::function<bool()>& condition, KernelTick max_ticks = kDefaultMaxTicks);

/* Records every raw write to the log while it lives. Add and remove it while the CPU is idle
 * (from outside) or from a body. */
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /* Everything written, concatenated. */
    std::string text() const;
    /* Each handler call separately. */
    std::vector<std::string> writes() const;
    void clear();

private:
    static void on_write(const uint8_t* data, size_t size, void* context);
    mutable std::mutex lock_;
    std::vector<std::string> writes_;
};

/* Takes the stderr log handler that boot() installs off the log while it lives, for code that
 * writes lines by the thousand (a benchmark). Same rules as LogCapture. */
class StderrLogOff {
public:
    StderrLogOff();
    ~StderrLogOff();
    StderrLogOff(const StderrLogOff&) = delete;
    StderrLogOff& operator=(const StderrLogOff&) = delete;
};

/* Boots in SetUp and shuts down in TearDown. */
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        start();
    }
    void TearDown() override { shutdown(); }
};

} // namespace mivo_test
