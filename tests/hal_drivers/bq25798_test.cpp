/*
 * Drives the charger driver against a simulated chip and checks both sides: the registers and bus
 * writes it causes, and the status, measurements and flags it decodes. Most tests go through
 * with_i2c, which holds the bus handle on a kernel thread while the driver runs, and inspect the
 * chip model before or after. Calls that power down or reset the board, or break an argument rule,
 * end the process, so they run as death tests in a child process.
 */
#include <atomic>
#include <vector>

#include "board/bq25798.h"
#include "board/i2c.h"
#include "bq25798.h"
#include "driver_fixture.h"

namespace {

using Bq25798Test = DriverTest;

struct Write {
    uint8_t reg;
    std::vector<uint8_t> value;
    // Needed by EXPECT_EQ on whole vectors of writes, which makes order, register and payload
    // count together.
    bool operator==(const Write&) const = default;
};

/* Register writes the charger saw, in order (a read's pointer write is not one). */
std::vector<Write> charger_writes() {
    std::vector<SimI2cTransaction> all(64);
    // The returned count is capped at the buffer's 64 entries, so resize can only shrink the
    // vector and never adds blank transactions.
    all.resize(std::min<size_t>(sim_i2c_recorded(all.data(), all.size()), all.size()));
    std::vector<Write> writes;
    for(const auto& t : all) {
        // A write's first byte is the register number. One byte alone only selects a register for
        // a following read, so it changes nothing in the chip and is dropped.
        if(t.address != SimBq25798Address || t.read || t.length < 2) continue;
        writes.push_back({t.data[0], std::vector<uint8_t>(t.data + 1, t.data + t.length)});
    }
    return writes;
}

TEST_F(Bq25798Test, ConfigurationSequence) {
    sim_i2c_record(true);
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_set_cfg(i2c)); }));
    const std::vector<Write> expected = {
        {0x10, {0x88}},                               /* WD_RST set, watchdog off */
        {0x28, {0xFE}}, {0x29, {0xFF}}, {0x2A, {0xFF}}, {0x2B, {0xFF}},
        {0x2E, {0x80}},
        {0x11, {0x00}},
        {0x12, {0x10}},                               /* PFM_FWD_DIS */
        {0x14, {0xB4}},                               /* EN_EXTILIM off, EN_IBAT, SFET_PRESENT */
        {0x17, {0x72}},
        {0x18, {0x34}},
        {0x06, {0x00, 0x32}},                         /* 500 mA */
    };
    EXPECT_EQ(charger_writes(), expected);
    // The last write carries two bytes from register 0x06 on, so the second lands in 0x07: 0x0032
    // is 50 steps of 10 mA.
    EXPECT_EQ(sim_bq25798_register(0x07), 0x32);
}

TEST_F(Bq25798Test, PartInformationDecidesInit) {
    // Bits 3 to 5 hold the part number and bits 0 to 2 the revision. 0x19 is part 3 revision 1 and
    // 0x18 part 3 revision 0, both accepted; 0x11 is part 2 and 0x39 part 7, both refused.
    const struct {
        uint8_t part_info;
        bool expected;
    } cases[] = {{0x19, true}, {0x18, true}, {0x11, false}, {0x39, false}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.part_info);
        sim_bq25798_set_register(0x48, c.part_info);
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the
        // search. Refused parts still log "ret: 1", because reading the register succeeded.
        mivo_test::LogCapture log;
        ASSERT_TRUE(with_i2c([&](MivoHalI2cBusHandle* i2c) { EXPECT_EQ(bq25798_init(i2c), c.expected); }));
        char line[48];
        snprintf(line, sizeof(line), "ret: 1 pn: %u rev: %u", (c.part_info >> 3) & 7, c.part_info & 7);
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
    sim_i2c_detach(SimBq25798Address);
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) { EXPECT_FALSE(bq25798_init(i2c)); }));
}

TEST_F(Bq25798Test, LimitsAreWrittenInTenUnitSteps) {
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) {
        EXPECT_TRUE(bq25798_set_charge_current_limit(i2c, 1500));
        // 4200 and, below, 3300 are the highest values accepted; one more fails the argument check
        // in OutOfRangeArgumentsAreContractViolations.
        EXPECT_TRUE(bq25798_set_charge_voltage_limit(i2c, 4200));
        EXPECT_TRUE(bq25798_set_input_current_limit(i2c, 3300));
    }));
    // High byte first: 4200 / 10 = 420 = 0x01A4 puts 0x01 in register 0x01 and 0xA4 in 0x02.
    EXPECT_EQ(sim_bq25798_register(0x03) << 8 | sim_bq25798_register(0x04), 150);
    EXPECT_EQ(sim_bq25798_register(0x01) << 8 | sim_bq25798_register(0x02), 420);
    EXPECT_EQ(sim_bq25798_register(0x06) << 8 | sim_bq25798_register(0x07), 330);
}

TEST_F(Bq25798Test, ChargeEnableAndPowerSwitchKeepTheOtherBits) {
    // Preset bits outside the fields under test. Enabling charge may only add 0x20 (0x82 becomes
    // 0xA2) and disabling may only remove it; idle turns 0xA8 into 0xA9.
    sim_bq25798_set_register(0x0F, 0x82);
    sim_bq25798_set_register(0x11, 0xA8);
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) {
        EXPECT_TRUE(bq25798_charge_enable(i2c, true));
        EXPECT_TRUE(bq25798_is_charge_enabled(i2c));
        EXPECT_EQ(sim_bq25798_register(0x0F), 0xA2);
        EXPECT_TRUE(bq25798_charge_enable(i2c, false));
        EXPECT_FALSE(bq25798_is_charge_enabled(i2c));
        EXPECT_EQ(sim_bq25798_register(0x0F), 0x82);
        EXPECT_TRUE(bq25798_power_switch(i2c, Bq25798PowerIdle));
    }));
    EXPECT_EQ(sim_bq25798_register(0x11), 0xA8 | 1);
}

TEST_F(Bq25798Test, ShipModeTurnsTheBoardOffOnceTheCableIsGone) {
    SimBq25798State cable{};
    // With the cable in, Bq25798PowerOff only arms ship mode and returns, so the registers can
    // still be read afterwards. Without it the call itself ends the process, as
    // PowerSwitchActsOnTheBoard expects.
    cable.vbus_present = true;
    sim_bq25798_set_state(&cable);
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_power_switch(i2c, Bq25798PowerOff)); }));
    EXPECT_EQ(sim_bq25798_register(0x11) & 0x07, (2 << 1) | 1);
    // The exit happens in the death test's child process, which starts from the armed state; the
    // zeroed state reports the cable as gone.
    EXPECT_EXIT(
        {
            SimBq25798State unplugged{};
            sim_bq25798_set_state(&unplugged);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Bq25798Test, StatusAndMeasurementsDecode) {
    SimBq25798State state{};
    state.vbus_present = true;
    state.power_good = true;
    state.vbus_stat = Bq25798ChargerStatusVbusStatDcp;
    state.chg_stat = Bq25798ChargerStatusChargeStatFast;
    state.vbat_present = true;
    state.vbus_mv = 5012;
    state.ibus_ma = 480;
    state.vbat_mv = 3876;
    // Negative, so a decoder that treated the current as unsigned would fail.
    state.ibat_ma = -250;
    state.vsys_mv = 3900;
    state.ts_percent = 50.0f;
    state.die_celsius = 36.5f;
    sim_bq25798_set_state(&state);

    Bq25798ChargerStatus status{};
    Bq25798AdcValues adc{};
    ASSERT_TRUE(with_i2c([&](MivoHalI2cBusHandle* i2c) {
        EXPECT_TRUE(bq25798_get_charger_status(i2c, &status));
        EXPECT_TRUE(bq25798_get_adc_values(i2c, &adc));
    }));
    EXPECT_TRUE(status.vbus_present);
    EXPECT_TRUE(status.power_good);
    EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatDcp);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    EXPECT_TRUE(status.vbat_present_stat);
    EXPECT_EQ(adc.usb_v, 5012);
    EXPECT_EQ(adc.usb_i, 480);
    EXPECT_EQ(adc.bat_v, 3876);
    EXPECT_EQ(adc.bat_i, -250);
    EXPECT_EQ(adc.sys_v, 3900);
    EXPECT_NEAR(adc.temp_bat_pct, 50.0f, 0.1f);
    EXPECT_FLOAT_EQ(adc.temp_charger, 36.5f);
}

// Global because the callback is a plain function pointer without captures, and atomic because it
// need not run on the thread that reads the count. It outlives a test, hence the reset at the
// start.
std::atomic<int> charger_interrupts{0};

TEST_F(Bq25798Test, UnmaskedFlagsPulseTheInterruptPinAndClearWhenRead) {
    charger_interrupts = 0;
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) {
        // Has to come before the flags are raised: the masks it writes decide which of them reach
        // the pin.
        EXPECT_TRUE(bq25798_set_cfg(i2c));
        mivo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
        mivo_hal_gpio_add_int_callback(&gpio_bq25798_irq, [](void*) { charger_interrupts++; }, nullptr);
    }));
    /* Masked by the configuration: no pulse, but the flag is kept. */
    sim_bq25798_raise_flags(Bq25798ChargerFlagChargeStatus);
    // Gives an interrupt time to be served, so a count of 0 means none came rather than not yet.
    mivo_test::wait_idle();
    EXPECT_EQ(charger_interrupts, 0);

    SimBq25798State cable{};
    cable.vbus_present = true;
    sim_bq25798_set_state(&cable);
    mivo_test::wait_idle();
    EXPECT_EQ(charger_interrupts, 1);

    uint32_t flags = 0;
    ASSERT_TRUE(with_i2c([&](MivoHalI2cBusHandle* i2c) {
        EXPECT_TRUE(bq25798_get_charger_irq_flags(i2c, &flags));
        EXPECT_EQ(flags, uint32_t(Bq25798ChargerFlagVbusPresent | Bq25798ChargerFlagChargeStatus));
        // The first read returned the masked flag along with the unmasked one and cleared both, so
        // a caller must keep the value it got.
        EXPECT_TRUE(bq25798_get_charger_irq_flags(i2c, &flags));
        EXPECT_EQ(flags, 0u);
    }));
}

TEST_F(Bq25798Test, ResetRestoresDefaults) {
    ASSERT_TRUE(with_i2c([](MivoHalI2cBusHandle* i2c) {
        EXPECT_TRUE(bq25798_set_cfg(i2c));
        EXPECT_TRUE(bq25798_reset(i2c));
    }));
    // The configuration had written 0xFE here and 0x88 to register 0x10, so both checks see a real
    // change back.
    EXPECT_EQ(sim_bq25798_register(0x28), 0x00);
    EXPECT_EQ(sim_bq25798_register(0x10), 0x85);
}

using Bq25798DeathTest = DriverTest;

// The board model ends the process with 0 when power goes and with 4 on a reset.
TEST_F(Bq25798DeathTest, PowerSwitchActsOnTheBoard) {
    const struct {
        Bq25798PowerSwitch mode;
        int exit_code;
    } cases[] = {{Bq25798PowerShutdown, 0}, {Bq25798PowerOff, 0}, {Bq25798PowerReset, 4}};
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        EXPECT_EXIT(with_i2c([&](MivoHalI2cBusHandle* i2c) { bq25798_power_switch(i2c, c.mode); }),
            ::testing::ExitedWithCode(c.exit_code), "");
    }
}

// The three limits are exceeded by exactly one unit. with_i2c holds the bus, so the argument is
// what fails the check, not a missing acquire.
TEST_F(Bq25798DeathTest, OutOfRangeArgumentsAreContractViolations) {
    const struct {
        const char* name;
        void (*call)(MivoHalI2cBusHandle*);
    } cases[] = {
        {"charge current 5001", [](MivoHalI2cBusHandle* i2c) { bq25798_set_charge_current_limit(i2c, 5001); }},
        {"charge voltage 4201", [](MivoHalI2cBusHandle* i2c) { bq25798_set_charge_voltage_limit(i2c, 4201); }},
        {"input current 3301", [](MivoHalI2cBusHandle* i2c) { bq25798_set_input_current_limit(i2c, 3301); }},
        {"power mode 4", [](MivoHalI2cBusHandle* i2c) { bq25798_power_switch(i2c, Bq25798PowerSwitch(4)); }},
        {"null record", [](MivoHalI2cBusHandle* i2c) { bq25798_get_adc_values(i2c, nullptr); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(with_i2c(c.call), ::testing::ExitedWithCode(4), "mivo_check failed");
    }
}

} // namespace
