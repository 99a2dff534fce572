/*
 * Tests the random generator, the power functions, the display supply pin and the USB cable report
 * against simulated peripherals. Driver calls go through mivo_test::run, and the tests then
 * compare simulator state, such as register bits, values read and pin edges, with what the driver
 * should have caused. Pin timing is gathered by log_pin, which stamps each level change with the
 * kernel tick into a PinLog. Callbacks that capture nothing count into static atomics, which are
 * set back to zero before counting starts.
 */
#include <atomic>
#include <vector>

#include "board/gpio.h"
#include "board/rng.h"
#include "board/usb.h"
#include "heap_leak_check.h"
#include "misc_fixture.h"
#include "mivo_hal_display_power.h"
#include "mivo_hal_power.h"
#include "mivo_hal_random.h"
#include "mivo_hal_usb.h"

namespace {

constexpr uint64_t kSeed = 0x1234ABCDull;

// Index 0 is the least significant byte, the order in which a little-endian core stores a word:
// for 0x11223344, index 0 gives 0x44 and index 3 gives 0x11.
uint8_t byte_of(uint32_t value, int index) {
    return uint8_t(value >> (8 * index));
}

class RandomTest : public HalTest {
protected:
    void SetUp() override {
        /* The driver makes its lock at its first start and keeps it, as on the device. */
        mivo_test::LastingSetUp set_up;
        HalTest::SetUp();
        ASSERT_TRUE(mivo_test::run([] { mivo_hal_random_init(); }));
    }
};

// Six bytes need two 32-bit values: all four bytes of the first and the low two of the second,
// whose other half is dropped. The seventh byte keeps its 0xEE, which shows that the fill does not
// round its length up to whole words.
TEST_F(RandomTest, FillTakesWholeValuesAndCutsTheLast) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_random_init(); }));
    // Seeding after init makes the fill start at index 0 of the sequence, so the expected bytes
    // can be computed from the seed.
    sim_rng_set_seed(kSeed);
    std::vector<uint8_t> buffer(7, 0xEE);
    ASSERT_TRUE(mivo_test::run([&] { mivo_hal_random_fill_buf(buffer.data(), 6); }));
    EXPECT_EQ(sim_rng_values_read(), 2u);
    uint32_t first = sim_rng_value_at(kSeed, 0), second = sim_rng_value_at(kSeed, 1);
    const std::vector<uint8_t> expected = {byte_of(first, 0), byte_of(first, 1), byte_of(first, 2),
        byte_of(first, 3), byte_of(second, 0), byte_of(second, 1), 0xEE};
    EXPECT_EQ(buffer, expected);
    /* The generator runs only while it is read. */
    EXPECT_FALSE(sim_rng_read(SimRngCR) & SimRngCrRngen);
}

// After a seed error the next twelve values are thrown away, so the caller receives index 12, the
// thirteenth. A clock error costs no values and the caller still gets index 0.
TEST_F(RandomTest, SeedErrorDiscardsTwelveValues) {
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_random_init(); }));
    const struct {
        const char* name;
        void (*inject)();
        uint64_t index;
    } cases[] = {
        {"seed error", sim_rng_inject_seed_error, 12},
        {"clock error", sim_rng_inject_clock_error, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding again in each pass restarts the sequence, so the index expected in one case does
        // not depend on how many values the previous one used.
        sim_rng_set_seed(kSeed);
        c.inject();
        uint32_t value = 0;
        ASSERT_TRUE(mivo_test::run([&] { value = mivo_hal_random_get(); }));
        EXPECT_EQ(value, sim_rng_value_at(kSeed, c.index));
    }
}

using PowerTest = HalTest;

// Sleep is blocked while the nesting count is above zero, so after 255 enters and 254 exits one
// holder remains and sleep is still unavailable. 255 is the highest depth allowed; PowerDeathTest
// shows that one more enter crashes.
TEST_F(PowerTest, InsomniaNestsUpTo255) {
    ASSERT_TRUE(mivo_test::run([] {
        EXPECT_TRUE(mivo_hal_power_sleep_available());
        for(int i = 0; i < 255; i++) mivo_hal_power_insomnia_enter();
        EXPECT_FALSE(mivo_hal_power_sleep_available());
        for(int i = 0; i < 254; i++) mivo_hal_power_insomnia_exit();
        EXPECT_FALSE(mivo_hal_power_sleep_available());
        mivo_hal_power_insomnia_exit();
        EXPECT_TRUE(mivo_hal_power_sleep_available());
    }));
}

struct PinLog {
    std::vector<std::pair<bool, KernelTick>> changes;
};

// The context is a PinLog on the test's stack, so the watch has to be removed before that log goes
// out of scope.
void log_pin(uint32_t, uint32_t, bool level, uint64_t, void* context) {
    static_cast<PinLog*>(context)->changes.emplace_back(level, kernel_tick());
}

TEST_F(PowerTest, CoprocessorResetPulsesAndStrap) {
    const struct {
        bool to_dfu;
        KernelTick duration; /* the reset pulse, and for the bootloader the strap's hold */
    } cases[] = {{false, 20}, {true, 20 + 150}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.to_dfu);
        PinLog reset_line, strap;
        // Both watches are in place before the reset call, so the first rising edge is recorded
        // too. The logs then start with a high level, and the checks below rely on these indices.
        int reset_watch = sim_gpio_watch(GpioPortA, 4, log_pin, &reset_line);
        int strap_watch = sim_gpio_watch(GpioPortC, 7, log_pin, &strap);
        KernelTick elapsed = 0;
        ASSERT_TRUE(mivo_test::run([&] {
            KernelTick start = kernel_tick();
            mivo_hal_power_reset_917(c.to_dfu);
            elapsed = kernel_tick() - start;
        }));
        // The call blocks for the whole sequence: 20 ticks for a plain reset, 170 with the strap's
        // hold. Two extra ticks are allowed for waits that begin partway through a tick.
        EXPECT_GE(elapsed, c.duration);
        EXPECT_LE(elapsed, c.duration + 2);
        sim_gpio_unwatch(reset_watch);
        sim_gpio_unwatch(strap_watch);

        /* high, low for 20 ms, high, then released (floating: low). */
        ASSERT_EQ(reset_line.changes.size(), 4u);
        EXPECT_TRUE(reset_line.changes[0].first);
        EXPECT_FALSE(reset_line.changes[1].first);
        EXPECT_TRUE(reset_line.changes[2].first);
        KernelTick low = reset_line.changes[2].second - reset_line.changes[1].second;
        EXPECT_GE(low, 20u);
        EXPECT_LE(low, 21u);
        EXPECT_EQ(sim_gpio_mode(GpioPortA, 4), uint32_t(SimGpioModeAnalog));
        EXPECT_EQ(sim_gpio_mode(GpioPortC, 7), uint32_t(SimGpioModeAnalog));
        /* The strap is driven high first; for the bootloader it goes low before the reset
         * pulse and stays low through it (released, the line floats low). */
        ASSERT_EQ(strap.changes.size(), 2u);
        EXPECT_TRUE(strap.changes[0].first);
        EXPECT_FALSE(strap.changes[1].first);
        if(c.to_dfu) {
            EXPECT_LE(strap.changes[1].second, reset_line.changes[1].second);
        } else {
            // In a plain reset the strap may fall no earlier than the end of the pulse, so it is
            // high all the time the reset line is low. Its falling edge is then the release of the
            // pin.
            EXPECT_GE(strap.changes[1].second, reset_line.changes[2].second);
        }
    }
}

TEST_F(PowerTest, DisplaySupplyPinIsOpenDrainWithItsInterrupt) {
    // Static because the callback is a plain function pointer and its lambda cannot capture a
    // local.
    static std::atomic<int> edges{0};
    ASSERT_TRUE(mivo_test::run([] {
        mivo_hal_display_power_pin_init();
        mivo_hal_display_power_pin_attach_callback([](void*) { edges++; }, nullptr);
    }));
    /* Setting the pin up made edges of its own; count from here. */
    mivo_test::wait_idle();
    edges = 0;
    const struct {
        const char* name;
        void (*change)();
        bool level;
    } steps[] = {
        {"enable releases the line", mivo_hal_display_power_enable, true},
        {"disable drives it low", mivo_hal_display_power_disable, false},
        {"enable again", mivo_hal_display_power_enable, true},
        /* The supply itself pulls the line down: the interrupt sees that too. */
        {"pulled down outside", [] { sim_gpio_drive(GpioPortB, 12, false); }, false},
    };
    int expected = 0;
    for(const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        mivo_test::wait_idle();
        // Each step must give exactly one more edge, so both a missed interrupt and a doubled one
        // fail here.
        EXPECT_EQ(edges, ++expected);
        EXPECT_EQ(mivo_hal_display_power_pin_read(), step.level);
    }
    // The line reads low although the core does not drive it, which proves that the read returns
    // the real level of the pin and not the last value requested.
    EXPECT_FALSE(sim_gpio_is_driven_by_core(GpioPortB, 12));
    sim_gpio_release(GpioPortB, 12);
}

TEST_F(PowerTest, UsbControllerReportsTheCable) {
    static std::atomic<int> interrupts{0};
    // A static keeps its value when the test is repeated in one process, so it is cleared
    // explicitly.
    interrupts = 0;
    mivo_test::LogCapture log;
    ASSERT_TRUE(mivo_test::run([] {
        mivo_hal_usb_init();
        mivo_hal_usb_set_irq([](void*) { interrupts++; }, nullptr);
        EXPECT_FALSE(mivo_hal_usb_is_cable_connected());
    }));
    EXPECT_NE(log.text().find("[I][MivoHalUsb] \033[0mInit OK"), std::string::npos);
    sim_usb_set_cable(true);
    mivo_test::wait_idle();
    EXPECT_EQ(interrupts, 1);
    EXPECT_TRUE(mivo_hal_usb_is_cable_connected());
}

using PowerDeathTest = HalTest;

// The counter crashes instead of wrapping at either end: an exit at zero, and the 256th enter. The
// last case asks the random driver for zero bytes, which is also a contract violation.
TEST_F(PowerDeathTest, InsomniaCounterBounds) {
    EXPECT_EXIT(mivo_test::run([] { mivo_hal_power_insomnia_exit(); }), ::testing::ExitedWithCode(4),
        "mivo_check failed");
    EXPECT_EXIT(mivo_test::run([] {
        for(int i = 0; i < 256; i++) mivo_hal_power_insomnia_enter();
    }), ::testing::ExitedWithCode(4), "mivo_check failed");
    EXPECT_EXIT(mivo_test::run([] {
        uint8_t byte;
        mivo_hal_random_init();
        mivo_hal_random_fill_buf(&byte, 0);
    }), ::testing::ExitedWithCode(4), "mivo_check failed");
}

} // namespace
