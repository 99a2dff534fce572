/* Helpers of the synchronisation tests: interrupt context on demand and elapsed ticks. */
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "board/board.h"
#include "kernel/kernel.h"
#include "mivo/core/kernel.h"
#include "mivo_test.h"

namespace sync_test {

using mivo_test::run;

/* Death tests must start a fresh process that boots its own kernel: a forked copy of this one
 * would lack the kernel's threads. Set per test, since the flag's static default may be applied
 * after any static initialiser of ours. */
inline void use_threadsafe_death_tests() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

/* The booted core in stepped time, for one test. */
class SyncKernelTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        use_threadsafe_death_tests();
        mivo_test::KernelTest::SetUp();
    }
};

/* An interrupt number no device of the test uses. */
constexpr uint32_t kTestIrq = 77;

inline std::function<void()>& isr_body() {
    static std::function<void()> body;
    return body;
}

inline void isr_dispatcher(uint32_t irq_number) {
    if(irq_number == kTestIrq && isr_body()) isr_body()();
}

/* From outside: runs `body` in interrupt context and returns once the CPU is idle again. */
inline void run_in_isr(std::function<void()> body) {
    isr_body() = std::move(body);
    kernel_irq_set_dispatcher(isr_dispatcher);
    kernel_irq_pend(kTestIrq);
    kernel_wait_idle();
    isr_body() = nullptr;
}

/* Ticks that `call` took on the calling thread. */
inline uint32_t ticks_taken(const std::function<void()>& call) {
    const uint32_t start = mivo_get_tick();
    call();
    return mivo_get_tick() - start;
}

/* A crash through mivo_check, as the board reports it in tests. */
#define EXPECT_CHECK_CRASH(statement) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(SimBoardExitReset), "mivo_check failed")

#define EXPECT_CRASH_WITH(statement, text) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(SimBoardExitReset), text)

} // namespace sync_test
