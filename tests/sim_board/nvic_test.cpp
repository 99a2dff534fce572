/*
 * Follows a simulated interrupt line from raise to delivery: a raise is held while the line is
 * disabled, delivered on enable, and dropped if cleared first. The dispatcher acknowledges and
 * counts each delivery, so tests wait for the kernel to go idle before reading a count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "board/nvic.h"
#include "kernel/kernel.h"

namespace {

std::atomic<int> dispatched[SimNvicInterruptCount];

void record_dispatch(uint32_t irq) {
    sim_nvic_acknowledge(irq);
    dispatched[irq]++;
}

class SimNvicTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_init(KernelClockStepped);
        kernel_irq_set_dispatcher(record_dispatch);
        kernel_start_background();
        sim_nvic_reset();
        for(auto& count : dispatched) count = 0;
    }
    void TearDown() override { kernel_shutdown(); }
};

TEST_F(SimNvicTest, DisabledLineStaysPendingUntilEnabled) {
    sim_nvic_raise(40);
    kernel_wait_idle();
    EXPECT_EQ(dispatched[40], 0);
    EXPECT_TRUE(sim_nvic_is_pending(40));

    sim_nvic_enable(40);
    kernel_wait_idle();
    EXPECT_EQ(dispatched[40], 1);
    EXPECT_FALSE(sim_nvic_is_pending(40));

    // The line is still enabled, so this raise needs no second enable: the count goes from 1 to 2.
    sim_nvic_raise(40);
    kernel_wait_idle();
    EXPECT_EQ(dispatched[40], 2);
}

TEST_F(SimNvicTest, ClearedLineIsNotDeliveredOnEnable) {
    sim_nvic_raise(7);
    sim_nvic_clear_pending(7);
    sim_nvic_enable(7);
    kernel_wait_idle();
    EXPECT_EQ(dispatched[7], 0);
}

} // namespace
