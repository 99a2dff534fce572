/*
 * Checks pin set-up, levels and interrupt callbacks against simulated GPIO and EXTI registers.
 * Tests configure a pin through the HAL, drive it from outside through the simulator, and then
 * read registers, levels or the shared edge counter. Interrupt lines are numbered by pin alone, so
 * pins of different ports with the same number compete for one line; several tests turn on that.
 * Misuse ends the process and is checked in a child.
 */
#include <atomic>

#include "board/gpio.h"
#include "gpio_fixture.h"

namespace {

// Atomic because interrupts may be served on another thread than the one checking the count.
std::atomic<int> edges{0};
void count_edge(void*) {
    edges++;
}

TEST_F(GpioTest, ModesSetTheRegistersAndTheLevel) {
    const GpioPin pin = {GpioPortC, 1u << 9};
    // Writing high to an open-drain output only lets go of the pin, so the pull decides its level:
    // low without one, high with a pull-up. Inputs ignore the written value and follow their pull,
    // and an analog pin reads low.
    const struct {
        GpioMode mode;
        GpioPull pull;
        uint32_t moder;
        bool open_drain;
        bool level_when_written_high;
    } cases[] = {
        {GpioModeOutputPushPull, GpioPullNo, SimGpioModeOutput, false, true},
        {GpioModeOutputOpenDrain, GpioPullNo, SimGpioModeOutput, true, false},
        {GpioModeOutputOpenDrain, GpioPullUp, SimGpioModeOutput, true, true},
        {GpioModeInput, GpioPullDown, SimGpioModeInput, false, false},
        {GpioModeInput, GpioPullUp, SimGpioModeInput, false, true},
        {GpioModeAnalog, GpioPullNo, SimGpioModeAnalog, false, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        mivo_hal_gpio_init(&pin, c.mode, c.pull, GpioSpeedHigh);
        mivo_hal_gpio_write(&pin, true);
        EXPECT_EQ(sim_gpio_mode(GpioPortC, 9), c.moder);
        // The output type takes one bit per pin, so pin 9 is bit 9; the speed takes two, so it
        // starts at bit 18.
        EXPECT_EQ((sim_gpio_read(GpioPortC, SimGpioOTYPER) >> 9) & 1u, c.open_drain ? 1u : 0u);
        EXPECT_EQ((sim_gpio_read(GpioPortC, SimGpioOSPEEDR) >> 18) & 3u, uint32_t(GpioSpeedHigh));
        EXPECT_EQ(sim_gpio_level(GpioPortC, 9), c.level_when_written_high);
        // Puts the output value back to low, so a high level in the next case comes from that
        // case's own write.
        mivo_hal_gpio_write(&pin, false);
    }
    /* An input follows what drives it from outside; the core reads it. */
    mivo_hal_gpio_init(&pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
    sim_gpio_drive(GpioPortC, 9, true);
    EXPECT_TRUE(mivo_hal_gpio_read(&pin));
    // Once nothing drives the pin from outside, the pull-down takes it back to low.
    sim_gpio_release(GpioPortC, 9);
    EXPECT_FALSE(mivo_hal_gpio_read(&pin));
}

TEST_F(GpioTest, AlternateFunctionLandsInItsNibble) {
    mivo_hal_gpio_init_ex(&gpio_usart1_tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, 7);
    mivo_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, 4);
    // Four bits per pin, with pins 0 to 7 in the low register and 8 to 15 in the high one. PB6
    // starts at bit 24 of AFRL, PB9 at bit 4 of AFRH.
    EXPECT_EQ((sim_gpio_read(GpioPortB, SimGpioAFRL) >> (6 * 4)) & 0xFu, 7u);
    EXPECT_EQ((sim_gpio_read(GpioPortB, SimGpioAFRH) >> ((9 - 8) * 4)) & 0xFu, 4u);
    EXPECT_EQ(sim_gpio_mode(GpioPortB, 9), uint32_t(SimGpioModeAlternate));
}

TEST_F(GpioTest, EdgesReachTheCallbackOfTheirLine) {
    const struct {
        GpioMode mode;
        int rising_calls, falling_calls;
    } cases[] = {
        {GpioModeInterruptRise, 1, 0},
        {GpioModeInterruptFall, 0, 1},
        {GpioModeInterruptRiseFall, 1, 1},
    };
    const GpioPin button = {GpioPortD, 1u << 5};
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The pin must be low before it is configured, so that the first change below is a rising
        // edge and the second a falling one.
        sim_gpio_drive(GpioPortD, 5, false);
        mivo_hal_gpio_init(&button, c.mode, GpioPullNo, GpioSpeedLow);
        mivo_hal_gpio_add_int_callback(&button, count_edge, nullptr);
        edges = 0;
        sim_gpio_drive(GpioPortD, 5, true);
        mivo_test::wait_idle();
        EXPECT_EQ(edges, c.rising_calls);
        sim_gpio_drive(GpioPortD, 5, false);
        mivo_test::wait_idle();
        // The counter is not reset between the edges, so this is the sum: 1 + 1 = 2 for the
        // rise-and-fall mode.
        EXPECT_EQ(edges, c.rising_calls + c.falling_calls);

        /* Masked, the callback stays but is not called. */
        mivo_hal_gpio_disable_int_callback(&button);
        sim_gpio_drive(GpioPortD, 5, true);
        sim_gpio_drive(GpioPortD, 5, false);
        mivo_test::wait_idle();
        EXPECT_EQ(edges, c.rising_calls + c.falling_calls);
        // The line must be empty before the next case adds its callback, because adding one to an
        // occupied line can fail the check seen in ContractViolations.
        mivo_hal_gpio_remove_int_callback(&button);
    }
}

TEST_F(GpioTest, ReconfiguringAnInterruptPinDisablesItsLine) {
    mivo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    mivo_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_edge, nullptr);
    EXPECT_TRUE(sim_exti_read(SimExtiIMR1) & (1u << 6));
    sim_gpio_drive(GpioPortC, 6, false); /* an edge left pending */
    // Leaving interrupt mode has to clear the mask, the edge selection and the pending flag. A
    // pending edge left behind could fire as soon as the line is used again.
    mivo_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeAnalog);
    EXPECT_FALSE(sim_exti_read(SimExtiIMR1) & (1u << 6));
    EXPECT_FALSE(sim_exti_read(SimExtiFTSR1) & (1u << 6));
    EXPECT_FALSE(sim_exti_read(SimExtiFPR1) & (1u << 6));
    /* Another port's pin of the same number leaves the line alone. */
    mivo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    // The reconfiguration above masked the line, so it is unmasked explicitly before PB6, which
    // has the same number, is changed.
    mivo_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
    mivo_hal_gpio_init_simple(&gpio_usart1_tx, GpioModeAnalog); /* PB6 */
    EXPECT_TRUE(sim_exti_read(SimExtiIMR1) & (1u << 6));
}

using GpioDeathTest = GpioTest;

TEST_F(GpioDeathTest, ContractViolations) {
    const struct {
        const char* name;
        void (*call)();
        const char* report;
    } cases[] = {
        {"PA4 and PB4 share line 4", [] {
             mivo_hal_gpio_add_int_callback(&gpio_917_rst, count_edge, nullptr);
             mivo_hal_gpio_add_int_callback(&gpio_usart1_cts, count_edge, nullptr);
         }, "mivo_check failed"},
        {"two pins in one mask", [] {
             // A pin is given as a mask with exactly one bit set, so 0x3 is refused, as is 0 in
             // the next case.
             const GpioPin two = {GpioPortA, 0x3};
             mivo_hal_gpio_init_simple(&two, GpioModeInput);
         }, "invalid argument"},
        {"no pin", [] {
             const GpioPin none = {GpioPortA, 0};
             mivo_hal_gpio_init_simple(&none, GpioModeInput);
         }, "invalid argument"},
        {"unknown port", [] {
             const GpioPin pin = {GpioPort(10), 1};
             mivo_hal_gpio_init_simple(&pin, GpioModeInput);
         }, "invalid argument"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(4), c.report);
    }
}

} // namespace
