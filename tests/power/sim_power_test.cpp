/* The board's power path as the charger driver sees it: the cell's charge states, a register
 * reset, the input current limit and the battery switch. */
#include <gtest/gtest.h>

#include "board/board.h"
#include "heap_leak_check.h"
#include "bq25798.h"
#include "hal_test.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"
#include "power/pd_source.h"
#include "power/power_world.h"
#include "power/ucpd.h"

namespace {

// Drives the charger driver against the simulated board without the power service. Tests set the
// cell, cable and temperature through the sim_power calls, then read the outcome back over I2C
// with status() and adc(). Both take the bus handle themselves through with_charger(), so they are
// called outside its bodies.
class SimPowerTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        /* The bus locks are made at start-up and kept, as on the device. */
        mivo_test::LastingSetUp set_up;
        mivo_test::KernelTest::SetUp();
        // The models go back to their initial state before the HAL is initialised on top of them.
        hal_test::reset_board_models();
        mivo_hal_interrupt_init_early();
        mivo_hal_resources_init_early();
        mivo_hal_i2c_init_early();
        sim_ucpd_reset();
        sim_power_reset();
    }

    /* Runs `body` with the I2C handle held. */
    template <class Body>
    void with_charger(Body body) {
        // A failed assertion leaves only this function, not the test. status() and adc() therefore
        // start from zeroed structures, which is what they return in that case.
        ASSERT_TRUE(mivo_test::run([&] {
            mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
            body(&mivo_hal_i2c_handle_1);
            mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
        }));
    }

    /* The firmware's settings for the cell: 4.2 V, `charge_ma`, `input_ma`. */
    void configure(uint16_t charge_ma = 1500, uint16_t input_ma = 3000) {
        with_charger([&](MivoHalI2cBusHandle* i2c) {
            EXPECT_TRUE(bq25798_set_charge_voltage_limit(i2c, 4200));
            EXPECT_TRUE(bq25798_set_charge_current_limit(i2c, charge_ma));
            EXPECT_TRUE(bq25798_set_input_current_limit(i2c, input_ma));
        });
    }

    Bq25798ChargerStatus status() {
        Bq25798ChargerStatus s{};
        with_charger([&](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_get_charger_status(i2c, &s)); });
        return s;
    }

    Bq25798AdcValues adc() {
        Bq25798AdcValues v{};
        with_charger([&](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_get_adc_values(i2c, &v)); });
        return v;
    }

    hal_test::FreshBoard board;
};

// The cases share one board without a reset in between, which works because each sets the cable,
// temperature and charge itself. The status is read with no time passing, so the model must derive
// it from the present conditions.
TEST_F(SimPowerTest, ChargeStateFollowsTheCellTheCableAndTheTemperature) {
    configure();
    const struct {
        const char* what;
        float charge;
        bool plugged;
        float celsius;
        uint8_t chg_stat;
    } cases[] = {
        {"a cell run flat: trickle", 0, true, 25, Bq25798ChargerStatusChargeStatTrickle},
        {"below VBAT_LOWV: pre-charge", 1, true, 25, Bq25798ChargerStatusChargeStatPre},
        {"fast", 30, true, 25, Bq25798ChargerStatusChargeStatFast},
        {"at the regulation voltage: taper", 97, true, 25, Bq25798ChargerStatusChargeStatTaper},
        {"full: done", 100, true, 25, Bq25798ChargerStatusChargeStatTermination},
        {"no cable", 30, false, 25, Bq25798ChargerStatusChargeStatNot},
        {"too cold", 30, true, -15, Bq25798ChargerStatusChargeStatNot},
        {"too hot", 30, true, 65, Bq25798ChargerStatusChargeStatNot},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if(c.plugged) {
            sim_power_plug_usb(1);
        } else {
            sim_power_unplug_usb();
        }
        sim_power_set_battery_temperature(c.celsius);
        sim_power_set_charge(c.charge);
        Bq25798ChargerStatus s = status();
        EXPECT_EQ(s.chg_stat, c.chg_stat);
        EXPECT_EQ(s.vbus_present, c.plugged);
        EXPECT_TRUE(s.vbat_present_stat);
        // The limits used are -10 and 60 degrees: -15 must raise the cold bit, 65 the hot bit, and
        // 25 neither.
        EXPECT_EQ(s.ts_cold_stat, c.celsius < -10);
        EXPECT_EQ(s.ts_hot_stat, c.celsius > 60);
    }
    // The last case left the cell at 65 degrees, where charging is off anyway. Back at 25 degrees
    // with the cable in, only the cleared enable bit can explain the missing charge.
    sim_power_set_battery_temperature(25);
    with_charger([](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_charge_enable(i2c, false)); });
    sim_power_plug_usb(1);
    EXPECT_EQ(status().chg_stat, Bq25798ChargerStatusChargeStatNot);
}

TEST_F(SimPowerTest, AChargeRunsThroughTaperToTerminationAndTheCellFillsUp) {
    configure();
    // 20 % of 200 mAh is missing, about 96 s at the full 1500 mA, so steps of 10 s catch the fast
    // phase before the taper.
    sim_power_set_capacity(200);
    sim_power_set_charge(80);
    std::vector<uint8_t> states;
    int16_t last_taper_ma = INT16_MAX;
    // Ends at state 7, the termination, or after 200 steps (2000 s) so that a charge that never
    // finishes fails the list below instead of looping on.
    for(int step = 0; step < 200 && (states.empty() || states.back() != 7); step++) {
        mivo_test::advance(10000);
        Bq25798ChargerStatus s = status();
        Bq25798AdcValues v = adc();
        // Records changes only, so the list is the sequence of phases however many steps each one
        // lasts.
        if(states.empty() || states.back() != s.chg_stat) states.push_back(s.chg_stat);
        if(s.chg_stat == Bq25798ChargerStatusChargeStatTaper) {
            // The taper holds the voltage while the current may only fall; starting from INT16_MAX
            // lets the first reading pass.
            EXPECT_LE(v.bat_i, last_taper_ma);
            EXPECT_NEAR(v.bat_v, 4200, 2);
            last_taper_ma = v.bat_i;
        }
    }
    EXPECT_EQ(states, (std::vector<uint8_t>{Bq25798ChargerStatusChargeStatFast, Bq25798ChargerStatusChargeStatTaper,
                          Bq25798ChargerStatusChargeStatTermination}));
    EXPECT_GT(sim_power_charge(), 99);
    EXPECT_EQ(adc().bat_i, 0);

    /* Without the cable the device runs from the cell. */
    sim_power_set_load(300);
    sim_power_unplug_usb();
    float before = sim_power_charge();
    mivo_test::advance(60000);
    // The battery current is negative when the cell is being discharged.
    EXPECT_EQ(adc().bat_i, -300);
    // 300 mA for one minute is 5 mAh, which is 2.5 % of 200 mAh.
    EXPECT_NEAR(before - sim_power_charge(), 300.0 / 60 / 200 * 100, 0.01);
}

// 500 mA at 5 V is 2.5 W, too little for 1500 mA into the cell, which needs 4.5 W even at 3 V.
// With 3000 mA the input can give 15 W, so the charge current reaches its own limit and the input
// stays below its limit.
TEST_F(SimPowerTest, TheInputCurrentLimitHoldsTheChargeCurrentDown) {
    configure(1500, 500);
    sim_power_set_charge(30);
    Bq25798AdcValues v = adc();
    EXPECT_NEAR(v.usb_i, 500, 2);
    EXPECT_EQ(v.usb_v, 5000);
    EXPECT_GT(v.bat_i, 0);
    EXPECT_LT(v.bat_i, 600);
    configure(1500, 3000);
    v = adc();
    EXPECT_EQ(v.bat_i, 1500);
    EXPECT_LT(v.usb_i, 3000);
}

TEST_F(SimPowerTest, ARegisterResetKeepsWhatTheChargerMeasures) {
    // 700 mA differs from the chip's default, so the current after the reset shows that the
    // setting really was dropped.
    configure(700);
    Bq25798AdcValues before = adc();
    with_charger([](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_reset(i2c)); });
    Bq25798ChargerStatus s = status();
    EXPECT_TRUE(s.vbus_present);
    EXPECT_TRUE(s.vbat_present_stat);
    Bq25798AdcValues after = adc();
    EXPECT_EQ(after.usb_v, before.usb_v);
    EXPECT_GT(after.bat_v, 3000);
    /* The settings are the chip's defaults again: 1 A of charge current. */
    EXPECT_EQ(after.bat_i, 1000);
}

TEST_F(SimPowerTest, ShipModeWaitsForTheCableToGo) {
    configure();
    with_charger([](MivoHalI2cBusHandle* i2c) { EXPECT_TRUE(bq25798_power_switch(i2c, Bq25798PowerOff)); });
    EXPECT_TRUE(sim_power_off_pending());
    mivo_test::advance(5000);
    // The unplugging happens in the child; in this process the cable stays in and the power-off
    // stays pending.
    EXPECT_EXIT(sim_power_unplug_usb(), ::testing::ExitedWithCode(SimBoardExitPowerOff), "");
    // Clears that pending power-off. Otherwise the next line would switch off the board of the
    // test process itself.
    sim_power_reset();
    sim_power_unplug_usb();
    EXPECT_EXIT(with_charger([](MivoHalI2cBusHandle* i2c) { bq25798_power_switch(i2c, Bq25798PowerShutdown); }),
        ::testing::ExitedWithCode(SimBoardExitPowerOff), "");
    // The same driver call with another mode: the exit code shows a reset rather than a power-off,
    // again during the call since no cable holds it back.
    EXPECT_EXIT(with_charger([](MivoHalI2cBusHandle* i2c) { bq25798_power_switch(i2c, Bq25798PowerReset); }),
        ::testing::ExitedWithCode(SimBoardExitReset), "");
}

} // namespace
