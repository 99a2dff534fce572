/* The simulated device starts its power service on the board's power path: the charger, the
 * battery and the default source on the USB-C cable, which grants 9 V after 5 V. Runs in stepped
 * time. */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

/* Simulated time the power path may take to come up and negotiate: the source grants 9 V about
 * a second after power-on. */
constexpr uint32_t kPowerUpTicks = 5000;

constexpr uint32_t kShippingModeFlag = 1u << 3;

TEST(SystemPowerBoot, ThePowerServiceComesUpAndNegotiatesWithTheDefaultSource) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("[I][Power] \x1b[0mUSB PD Mode: 9.000V 3.000A", kPowerUpTicks)) << sim.output();
    const auto lines = sim.lines();
    const char* in_order[] = {
        "[I][Power] \x1b[0mConfiguring interrupt source",
        "[I][Power] \x1b[0mInitializing charger",
        "[I][Power] \x1b[0mCharger is ready",
        "[I][Power] \x1b[0mBattery is present",
        "[I][Power] \x1b[0mRunning event loop",
        "[I][Power] \x1b[0mInitializing USB PD",
        "[I][Power] \x1b[0mUSB PD Mode: 5.000V 3.000A",
        "[I][Power] \x1b[0mPD Capabilities: 2 (default 3.000A)",
        "[I][Power] \x1b[0m[1] fixed 5.000V 3.000A",
        "[I][Power] \x1b[0m[2] fixed 9.000V 3.000A",
        "[I][Power] \x1b[0mUSB PD Mode: 9.000V 3.000A",
    };
    size_t at = 0;
    for(const char* line : in_order) {
        size_t found = find_line(lines, line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    /* A new card carries the factory's calibration of the battery: a healthy boot logs no error. */
    EXPECT_TRUE(any_line(sim.lines(), "[I][PowerSoc] \x1b[0mLoaded cal: -3000mA<=I<=3000mA"));
    EXPECT_FALSE(any_line(sim.lines(), "[E]"));
    EXPECT_FALSE(any_line(sim.lines(), "Charger is absent"));
    EXPECT_FALSE(any_line(sim.lines(), "[CRASH]"));
}

TEST(SystemPowerBoot, ShipModeAskedForInTheNvmRecordWaitsForTheCableAndStaysAsked) {
    TempStateDir state;
    write_nvm_record(state.path(), kShippingModeFlag, 0);
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("Awaiting for USB to be disconnected to enter shipping mode...", kPowerUpTicks))
        << sim.stderr_text();
    ASSERT_TRUE(sim.step_until_line("Startup complete", kPowerUpTicks));
    /* The cable stays in: however long it waits, the device does not ship. */
    ASSERT_TRUE(sim.advance(kPowerUpTicks));
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    EXPECT_FALSE(any_line(sim.lines(), "Entering shipping mode"));
    /* The next start sees the request still. */
    EXPECT_NE(read_nvm_record(state.path()).flags & kShippingModeFlag, 0u);
}

} // namespace
