/* The power service on the simulated board: start-up, the once-a-second reading and its events,
 * power-off, ship mode and the reboot modes. */
#include <atomic>
#include <cstdio>

#include "board/board.h"
#include "board/bq25798.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "card/card.h"
#include "bq25798.h"
#include "mivo_hal_nvm.h"
#include "power_fixture.h"

namespace power_test {
namespace {

using PowerServiceTest = PowerTest;

// Keeps the battery-state events in their published order. The filter leans on the enum's order:
// the Normal, Low and Critical events must be declared up to PowerEventBatteryCriticalStop, and
// the charge, charging and USB updates after it. An update moved in front of it would slip into
// the exact lists compared below.
std::vector<PowerEventType> battery_state_events(const std::vector<PowerEventType>& all) {
    std::vector<PowerEventType> out;
    for(PowerEventType e : all) {
        if(e <= PowerEventBatteryCriticalStop) out.push_back(e);
    }
    return out;
}

size_t count(const std::vector<PowerEventType>& all, PowerEventType type) {
    return size_t(std::count(all.begin(), all.end(), type));
}

size_t position(const std::string& text, const std::string& line) {
    return text.find(line);
}

// Covers the healthy start: the order of the log, the limits written to the charger, then one full
// reading compared with the simulated cell. Nothing here sets the charge or the temperature, so 60
// % and 25 degrees are the simulated board's starting state.
TEST_F(PowerServiceTest, StartsWithTheChargerAndReadsItEverySecond) {
    start_power();
    std::string log = power_log();
    const char* lines[] = {"[I][Power] \x1b[0mConfiguring interrupt source", "[I][Power] \x1b[0mInitializing charger",
        "[I][Power] \x1b[0mCharger is ready", "[I][Power] \x1b[0mBattery is present",
        "[I][Power] \x1b[0mRunning event loop"};
    size_t last = 0;
    for(const char* line : lines) {
        size_t at = position(log, line);
        // npos is the largest size_t, so a missing line would pass the order check below; the
        // assertion has to come first.
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_GE(at, last) << line;
        last = at;
    }
    /* The charger got its limits at start. */
    EXPECT_EQ((sim_bq25798_register(0x03) << 8 | sim_bq25798_register(0x04)) * 10, 1500);
    // The limits are high byte first in steps of 10: 4200 mV is 420, so 0x01 and 0xA4; the 1500 mA
    // above is 150, so 0x00 and 0x96.
    EXPECT_EQ((sim_bq25798_register(0x01) << 8 | sim_bq25798_register(0x02)) * 10, 4200);

    /* The second reading: the first came before the source's contract raised the input limit. */
    mivo_test::advance(2100);
    PowerInfo i = info();
    SimPowerReadings r;
    sim_power_readings(&r);
    EXPECT_TRUE(i.charger_present);
    EXPECT_TRUE(i.is_charging);
    EXPECT_FALSE(i.is_full_charged);
    EXPECT_TRUE(i.charge_enabled);
    EXPECT_EQ(i.charge_ilim_battery, 1500u);
    EXPECT_EQ(i.current_battery, r.ibat_ma);
    EXPECT_NEAR(i.voltage_battery, r.vbat_mv, 150);
    EXPECT_NEAR(i.charge, 60, 8);
    float celsius = 0;
    ASSERT_TRUE(power_get_temperature_battery_celsius(i.temperature_battery, &celsius));
    EXPECT_NEAR(celsius, 25, 0.5);
    // The charge state sits in the top three bits of the second status byte, hence the shift by 5.
    EXPECT_EQ(i.debug.charger_status[1] >> 5, Bq25798ChargerStatusChargeStatFast);
    bool ready = false, usb = false;
    run([&] {
        ready = power_is_battery_ready(power);
        usb = power_is_usb_connected(power);
    });
    EXPECT_TRUE(ready);
    EXPECT_TRUE(usb);
}

TEST_F(PowerServiceTest, AChargerThatDoesNotAnswerLeavesTheServiceRunningWithoutReadings) {
    // Detached before the service starts, so that its very first access to the charger already
    // fails.
    sim_i2c_detach(SimBq25798Address);
    start_power();
    EXPECT_TRUE(logged("[E][Power] \x1b[0mCharger is absent")) << power_log();
    EXPECT_TRUE(logged("Running event loop"));
    mivo_test::advance(5000);
    PowerInfo i = info();
    EXPECT_FALSE(i.charger_present);
    EXPECT_EQ(i.charge, 0);
    // Both start at the opposite of what is expected, so a call that wrote nothing would fail the
    // checks.
    bool ready = true, accepted = false;
    run([&] {
        ready = power_is_battery_ready(power);
        accepted = power_off(power);
    });
    // Acceptance tells only that the request was taken. The service acts on it afterwards, so the
    // clock moves on before the log and the events are examined.
    EXPECT_FALSE(ready);
    mivo_test::advance(100);
    /* Nothing could switch the battery off: nothing is shut down either. */
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(logged("Charger is absent, the power stays on")) << power_log();
    EXPECT_EQ(count(events(), PowerEventShutdown), 0u);
    EXPECT_FALSE(logged("Storage shutdown done"));
}

// Runs a small cell flat in simulated time. At 2000 mA a 100 mAh cell loses 1 % in 1.8 s, so the
// 22 % lasts about 40 s, well inside the limit of 300 s.
TEST_F(PowerServiceTest, DrainingTheBatteryPublishesLowThenCritical) {
    // The state transitions checked at the end are logged at debug level and would be missing at a
    // less detailed one.
    mivo_log_set_level(MivoLogLevelDebug);
    sim_power_unplug_usb();
    sim_power_set_capacity(100);
    sim_power_set_load(2000);
    sim_power_set_charge(22);
    start_power();
    ASSERT_TRUE(advance_until([&] { return count(events(), PowerEventBatteryCriticalStart) > 0; }, 300000))
        << power_log();
    // A change of state is a Stop of the old one followed by a Start of the new one. The run
    // begins in Normal, for which no Start is expected.
    EXPECT_EQ(battery_state_events(events()),
        (std::vector<PowerEventType>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
            PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));
    // The fall from 22 % to 1 % passes 21 whole percents, so more than 10 updates is a loose lower
    // bound that does not depend on exact timing.
    EXPECT_GT(count(events(), PowerEventChargeAmountUpdate), 10u);
    EXPECT_TRUE(logged("[D][Power] \x1b[0mBattery state transition: Normal -> Low")) << power_log();
    EXPECT_TRUE(logged("[D][Power] \x1b[0mBattery state transition: Low -> Critical"));
    EXPECT_LE(info().charge, 1);
}

// The battery state depends on the cable as well as on the charge: the cell is still near 5 % when
// Low gives way to Normal. The counts of exactly one show that the interrupt and the periodic
// reading do not both publish the same change.
TEST_F(PowerServiceTest, PluggingUsbWhileLowIsNormalAtOnce) {
    sim_power_unplug_usb();
    sim_power_set_charge(5);
    start_power();
    ASSERT_TRUE(advance_until([&] { return count(events(), PowerEventBatteryLowStart) > 0; }, 3000));
    // Drops the events of the way into Low, so that the exact list below holds just what the cable
    // caused.
    clear_events();
    sim_power_plug_usb(1);
    mivo_test::advance(1000);
    std::vector<PowerEventType> seen = events();
    EXPECT_EQ(battery_state_events(seen),
        (std::vector<PowerEventType>{PowerEventBatteryLowStop, PowerEventBatteryNormalStart}));
    EXPECT_EQ(count(seen, PowerEventChargingStateUpdate), 1u);
    EXPECT_EQ(count(seen, PowerEventUsbConnectionStateUpdate), 1u);
}

TEST_F(PowerServiceTest, EveryCableChangeIsPublishedOnceWhetherTheInterruptOrTheTickSeesItFirst) {
    start_power();
    mivo_test::advance(1500);
    // The interrupt pass has to come first: the second pass masks the interrupt and nothing
    // unmasks it again.
    for(bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "interrupt" : "tick");
        /* A lost interrupt: the charger's VBUS interrupt masked. */
        if(!interrupt) sim_bq25798_set_register(0x28, 0xFF);
        clear_events();
        sim_power_unplug_usb();
        // 10 ticks are far shorter than the one-second reading, so the event must come from the
        // interrupt. With that masked, 1000 ticks leave room for one reading to find the change.
        mivo_test::advance(interrupt ? 10 : 1000);
        EXPECT_EQ(count(events(), PowerEventUsbConnectionStateUpdate), 1u);
        bool usb = true;
        run([&] { usb = power_is_usb_connected(power); });
        EXPECT_FALSE(usb);
        // Three more readings with the cable out; a service that compared against a stale state
        // would publish again here and spoil the count of 2 below.
        mivo_test::advance(3000);
        sim_power_plug_usb(1);
        mivo_test::advance(3000);
        // The events were not cleared in between: one for the unplugging and one for the plugging.
        EXPECT_EQ(count(events(), PowerEventUsbConnectionStateUpdate), 2u);
        run([&] { usb = power_is_usb_connected(power); });
        EXPECT_TRUE(usb);
    }
}

// A broken sensor is reported through the conversion's return value, not through a special
// temperature, so callers must check it before using the result. The second half shows that
// readings recover without a restart.
TEST_F(PowerServiceTest, AnOpenThermistorGivesNoTemperature) {
    start_power();
    sim_power_set_thermistor_open(true);
    mivo_test::advance(1100);
    float celsius = 0;
    EXPECT_FALSE(power_get_temperature_battery_celsius(info().temperature_battery, &celsius));
    /* The charger reads it as cold and stops charging. */
    EXPECT_FALSE(info().is_charging);
    sim_power_set_thermistor_open(false);
    sim_power_set_battery_temperature(40);
    mivo_test::advance(1000);
    ASSERT_TRUE(power_get_temperature_battery_celsius(info().temperature_battery, &celsius));
    EXPECT_NEAR(celsius, 40, 0.5);
}

TEST_F(PowerServiceTest, ChargerSettingsReachTheCharger) {
    start_power();
    run([&] {
        power_charge_enable(power, false);
        power_set_charge_current(power, 700);
    });
    // Read without moving the clock: the setters have reached the charger's registers by the time
    // run() returns. Bit 0x20 of register 0x0F is the charge enable, and 700 mA is stored as 70.
    EXPECT_EQ(sim_bq25798_register(0x0F) & 0x20, 0);
    EXPECT_EQ((sim_bq25798_register(0x03) << 8 | sim_bq25798_register(0x04)) * 10, 700);
    // The info structure is filled by the periodic reading, so it shows the new settings only
    // after the next one.
    mivo_test::advance(1100);
    PowerInfo i = info();
    EXPECT_FALSE(i.charge_enabled);
    EXPECT_FALSE(i.is_charging);
    EXPECT_EQ(i.charge_ilim_battery, 700u);
    // One above the 1500 mA set at start: a current out of range stops the device instead of being
    // clamped.
    MIVO_EXPECT_CRASH(run([&] { power_set_charge_current(power, 1501); }), "CRASH");
}

// The refusal is given in the call itself. The two seconds afterwards show that no shutdown
// follows later either.
TEST_F(PowerServiceTest, PowerOffWithUsbConnectedIsRefused) {
    start_power();
    bool accepted = true;
    run([&] { accepted = power_off(power); });
    EXPECT_FALSE(accepted);
    mivo_test::advance(2000);
    EXPECT_EQ(count(events(), PowerEventShutdown), 0u);
    EXPECT_FALSE(logged("Storage shutdown done"));
}

// Switching the battery off ends the process, so the whole scenario runs in a death test's child.
// The exit code tells a power-off from a reset, and the log on stderr shows that storage was shut
// down on the way.
TEST_F(PowerServiceTest, PowerOffWithoutUsbShutsDownThenSwitchesTheBatteryOff) {
    EXPECT_EXIT(
        {
            sim_power_unplug_usb();
            start_power();
            run([&] { EXPECT_TRUE(power_off(power)); });
            mivo_test::advance(100);
        },
        ::testing::ExitedWithCode(SimBoardExitPowerOff), "Storage shutdown done");
}

/* A card as a new device has it: the factory's calibration of the battery on the backup volume. */
class PowerFactoryCardTest : public PowerTest {
protected:
    // The files are asked for before the base class sets up, so that whatever it does with the
    // card already finds them.
    void SetUp() override {
        sim_card_set_factory_files(true);
        PowerTest::SetUp();
    }
    // Undone in reverse order. The setting belongs to the card model and would otherwise carry
    // over into later tests.
    void TearDown() override {
        PowerTest::TearDown();
        sim_card_set_factory_files(false);
    }
};

TEST_F(PowerFactoryCardTest, ANewCardsCalibrationLoadsWithoutErrorAndReadsTheCellTrue) {
    sim_power_unplug_usb();
    sim_power_set_load(500);
    /* On a point of the calibration's 5 % grid. */
    sim_power_set_charge(20);
    start_power();
    mivo_test::advance(1100);
    EXPECT_TRUE(logged("[I][PowerSoc] \x1b[0mLoaded cal: -3000mA<=I<=3000mA, Istep=285mA, %step=4%, tol=+/-5%"))
        << power_log();
    EXPECT_FALSE(logged("[E]")) << power_log();
    // A tolerance of 1 %, against 8 % in the start-up test: here the cell is read through the
    // loaded calibration, under a 500 mA load.
    EXPECT_NEAR(info().charge, 20, 1);
}

/* ---- Ship mode on request of the NVM record ---- */

void print_shipping_flag() {
    // The flag's value at power-off exists only in the child process, so it is printed to stderr,
    // where the death test's pattern can see it.
    fprintf(stderr, "shipping flag at power-off: %d\n", int(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagRebootIntoShippingMode)));
}

// The flag must be cleared before the battery goes: left set, it would send the next start without
// USB into ship mode again. The hook is added before the start because start_power() does not
// return here.
TEST_F(PowerServiceTest, ShippingModeFlagWithoutUsbEntersShipModeAtStart) {
    EXPECT_EXIT(
        {
            sim_board_add_shutdown_hook(print_shipping_flag);
            mivo_hal_nvm_set_flag(MivoHalNvmFlagRebootIntoShippingMode);
            sim_power_unplug_usb();
            start_power();
        },
        ::testing::ExitedWithCode(SimBoardExitPowerOff),
        "Entering shipping mode\\.\\.\\.(.|\n)*shipping flag at power-off: 0");
}

TEST_F(PowerServiceTest, ShippingModeFlagWithUsbWaitsForTheCableToGo) {
    // Set before the service starts, since the request is acted on during start-up.
    mivo_hal_nvm_set_flag(MivoHalNvmFlagRebootIntoShippingMode);
    start_power();
    EXPECT_TRUE(logged("Awaiting for USB to be disconnected to enter shipping mode...")) << power_log();
    mivo_test::advance(5000);
    EXPECT_FALSE(logged("Entering shipping mode"));
    /* Still wanted: a reset while waiting does not lose it. */
    EXPECT_TRUE(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagRebootIntoShippingMode));
    // The child runs the test body anew up to this point, so it reaches the same waiting state
    // before it pulls the cable. The (.|\n)* parts let other log lines stand between the expected
    // ones while keeping their order.
    EXPECT_EXIT(
        {
            sim_board_add_shutdown_hook(print_shipping_flag);
            sim_power_unplug_usb();
            mivo_test::advance(1000);
        },
        ::testing::ExitedWithCode(SimBoardExitPowerOff),
        "Entering shipping mode\\.\\.\\.(.|\n)*Storage shutdown done(.|\n)*shipping flag at power-off: 0");
}

/* ---- Reboot modes ---- */

std::atomic<int> g_coprocessor_resets{0};
// How many of the resets found the boot strap low. These are atomic because the callbacks that
// write them need not run on the thread that reads them.
std::atomic<int> g_coprocessor_bootloader_resets{0};
std::atomic<bool> g_shutdown{false};

/* The co-processor's reset line (PA4) pulled low by the core; its boot strap is PC7. */
void watch_coprocessor_reset(uint32_t port, uint32_t pin, bool level, uint64_t, void*) {
    // Skips the line going high and a low level that the core does not drive itself; what remains
    // counts as one reset.
    if(level || !sim_gpio_is_driven_by_core(port, pin)) return;
    g_coprocessor_resets++;
    // Port 2, pin 7 is PC7. It is sampled at the moment of the reset because a low strap then is
    // what selects the bootloader.
    if(!sim_gpio_level(2, 7)) g_coprocessor_bootloader_resets++;
}

void on_shutdown_event(const void* message, void*) {
    if(static_cast<const PowerEvent*>(message)->type == PowerEventShutdown) g_shutdown = true;
}

/* What this boot leaves the next one, printed as the board goes down. */
void print_next_boot() {
    // Flag n becomes bit n. The flags=2 expected below therefore means that flag 1, the detailed
    // file name set before the reboot, is the only one left.
    uint32_t flags = 0;
    for(uint32_t flag = 0; flag < MivoHalNvmFlagCount; flag++) {
        if(mivo_hal_nvm_is_flag_set(MivoHalNvmFlag(flag))) flags |= 1u << flag;
    }
    fprintf(stderr, "next boot: flags=%u boot_mode=%d shutdown=%d coprocessor_resets=%d bootloader=%d sdrv=%u\n",
        unsigned(flags), int(mivo_hal_nvm_get_boot_mode()), int(g_shutdown.load()), g_coprocessor_resets.load(),
        g_coprocessor_bootloader_resets.load(), unsigned((sim_bq25798_register(0x11) >> 1) & 3));
}

// Each mode is checked for the resets it causes, for whether a shutdown is announced, and for a
// NVM flag that has to survive. Modes that reset this processor are judged by what the child
// prints on its way down, the others directly in this process.
TEST_F(PowerServiceTest, RebootModesResetWhatTheyShouldAndKeepTheNvmRecord) {
    const struct {
        PowerRebootMode mode;
        // Chooses the branch below: a death test for a mode that ends the process, direct checks
        // for one that returns.
        bool this_processor_resets;
        bool shutdown;
        int coprocessor_resets;
        // The part of coprocessor_resets that happened with the boot strap low, so at most that
        // count.
        int into_bootloader;
        unsigned sdrv; /* the charger's battery switch: 3 = system power reset */
    } cases[] = {
        /* The modes that reset this processor first: a death test's child runs the body anew. */
        {PowerRebootHardware, true, true, 0, 0, 3},
        {PowerRebootNormal, true, true, 1, 0, 0},
        {PowerRebootNormalU5, true, true, 0, 0, 0},
        {PowerRebootDfuU5, true, true, 0, 0, 0},
        /* This processor runs on: its services go on serving, so nothing is shut down. */
        {PowerRebootNormal917, false, false, 1, 0, 0},
        {PowerRebootDfu917, false, false, 1, 1, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        auto reboot = [&] {
            g_coprocessor_resets = 0;
            g_coprocessor_bootloader_resets = 0;
            g_shutdown = false;
            // Static because the lambda is built again for every case while the watcher stays
            // registered; the two 917 cases share one watcher.
            static bool watching = false;
            if(!watching) sim_gpio_watch(0, 4, watch_coprocessor_reset, nullptr);
            watching = true;
            mivo_hal_nvm_set_flag(MivoHalNvmFlagDetailedFilename);
            run([&] { mivo_pubsub_subscribe(power_get_pubsub(power), on_shutdown_event, nullptr); });
            sim_board_add_shutdown_hook(print_next_boot);
            run([&] { power_reboot(power, c.mode); });
        };
        if(c.this_processor_resets) {
            char expected[160];
            // The text serves as the pattern. For PowerRebootHardware it ends in "shutdown=1
            // coprocessor_resets=0 bootloader=0 sdrv=3": the power switch does the reset and the
            // reset line is not pulled.
            snprintf(expected, sizeof(expected),
                "next boot: flags=2 boot_mode=0 shutdown=%d coprocessor_resets=%d bootloader=%d sdrv=%u", int(c.shutdown),
                c.coprocessor_resets, c.into_bootloader, c.sdrv);
            EXPECT_EXIT(
                {
                    start_power();
                    reboot();
                },
                ::testing::ExitedWithCode(SimBoardExitReset), expected);
        } else {
            // The second 917 case goes on with the service the first one started, so the log holds
            // both. The two warnings differ, so the first cannot stand in for the second.
            if(!power) start_power();
            reboot();
            EXPECT_EQ(g_shutdown.load(), c.shutdown);
            EXPECT_EQ(logged("Storage shutdown done"), c.shutdown);
            EXPECT_EQ(g_coprocessor_resets.load(), c.coprocessor_resets);
            EXPECT_EQ(g_coprocessor_bootloader_resets.load(), c.into_bootloader);
            /* The link cannot follow a co-processor that started over: the log says so. */
            EXPECT_TRUE(logged(c.into_bootloader
                    ? "[W][Power] \x1b[0mCo-processor in its bootloader: its link stays down until this device restarts"
                    : "[W][Power] \x1b[0mCo-processor restarted: its link stays down until this device restarts"))
                << power_log();
        }
    }
}

/* ---- Nothing waits for ever on a shutdown ---- */

/* Bounds for requests that answer at once when nothing is stuck; a stuck one fails the test
 * when the bound runs out instead of hanging it. */
constexpr KernelTick kAnswerTicks = 2000;

TEST_F(PowerServiceTest, TheCoprocessorsBootloaderLeavesStorageAndThisServiceServing) {
    start_power();
    run([&] { power_reboot(power, PowerRebootDfu917); });
    bool written = false;
    PowerInfo i{};
    // One job asks storage and then the power service, so a single bound covers both. The results
    // are read only after wait() has reported that the job ended.
    mivo_test::Job job = mivo_test::spawn([&] {
        written = storage_test::write_file(storage, "/ext/after.txt", "still serving");
        power_get_info(power, &i);
    });
    ASSERT_TRUE(job.wait(kAnswerTicks)) << "storage or the power service stopped answering\n" << power_log();
    EXPECT_TRUE(written);
    EXPECT_TRUE(i.charger_present);
    EXPECT_EQ(count(events(), PowerEventShutdown), 0u);
    /* A reboot afterwards announces the shutdown as usual and resets. */
    EXPECT_EXIT(
        {
            mivo_test::Job reboot = mivo_test::spawn([&] { power_reboot(power, PowerRebootNormalU5); });
            reboot.wait(kAnswerTicks);
            fprintf(stderr, "reboot stuck\n");
            exit(0);
        },
        ::testing::ExitedWithCode(SimBoardExitReset), "Storage shutdown done");
}

// Builds the state in which a shutdown has been announced but the board is still powered, then
// reboots. Storage has already shut down by then, so a second announcement that waited for it
// would get no answer.
TEST_F(PowerServiceTest, AShutdownIsAnnouncedOnceSoALaterRebootDoesNotWaitForStorage) {
    start_power();
    // A power-off is refused while USB is seen, so the service must first notice the cable gone;
    // 1100 ticks include a reading.
    sim_power_unplug_usb();
    mivo_test::advance(1100);
    /* The cable comes back while its interrupt is masked: the service learns of it only at its
     * next reading, and takes a power-off meanwhile. Ship mode then waits for the cable to go. */
    sim_bq25798_set_register(0x28, 0xFF);
    sim_power_plug_usb(1);
    bool accepted = false;
    run([&] { accepted = power_off(power); });
    ASSERT_TRUE(accepted);
    // Long enough for the shutdown to run, yet short of the next reading, which would show the
    // service the cable.
    mivo_test::advance(10);
    ASSERT_TRUE(logged("Storage shutdown done")) << power_log();
    ASSERT_TRUE(sim_power_off_pending());

    PowerInfo i{};
    mivo_test::Job job = mivo_test::spawn([&] { power_get_info(power, &i); });
    ASSERT_TRUE(job.wait(kAnswerTicks)) << "the power service stopped answering\n" << power_log();
    EXPECT_EQ(count(events(), PowerEventShutdown), 1u);
    // Should the reboot hang, the wait runs out after 2000 ticks and the child leaves with code 0,
    // which fails the check on the exit code.
    EXPECT_EXIT(
        {
            mivo_test::Job reboot = mivo_test::spawn([&] { power_reboot(power, PowerRebootNormal); });
            reboot.wait(kAnswerTicks);
            fprintf(stderr, "reboot stuck\n");
            exit(0);
        },
        ::testing::ExitedWithCode(SimBoardExitReset), "Reboot Normal");
}

} // namespace
} // namespace power_test
