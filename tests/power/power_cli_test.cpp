/* The shell command "power", run on a thread of its own with a pipe as stdio; the test body is
 * the terminal. */
#include <string>

#include "board/board.h"
#include "board/bq25798.h"
#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "power_cli.h"
#include "power_fixture.h"
#include "command_run.h"

namespace power_test {
namespace {

/* The command "power" with `args`. */
class CommandRun : public mivo_test::CommandRun {
public:
    // The base class has the same name, so it is written with its namespace here;
    // power_cli_command is the entry point it runs with `args`.
    explicit CommandRun(const std::string& args) : mivo_test::CommandRun(power_cli_command, args) {}
};

// Tests start with the service up and past its first reading, so commands have a snapshot to
// print. The register helpers read the simulated charger directly and so check what reached the
// chip, not what the service says.
class PowerCliTest : public PowerTest {
protected:
    void SetUp() override {
        PowerTest::SetUp();
        start_power();
        // The first reading comes about a second after the start; the extra 100 ms lets what it
        // sets off finish.
        mivo_test::advance(1100);
    }
    /* Runs a command that needs no input and returns what it printed. */
    std::string command(const std::string& args) {
        // Filled inside the lambda by reference, and complete once run() has returned.
        std::string out;
        run([&] {
            CommandRun cmd(args);
            out = cmd.read();
            // Output may come in pieces, so the reads are joined. The limit of 100 turns a command
            // that keeps waiting into a failed expectation instead of an endless loop.
            for(int i = 0; i < 100 && !cmd.finished(); i++) out += cmd.read();
            EXPECT_TRUE(cmd.finished()) << args;
        });
        return out;
    }
    // A plain substring search: what is looked for must carry its line ending, or "1" would also
    // match the start of "1500 mA".
    static bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }
    static std::string property(const std::string& key, const std::string& value) {
        char line[128];
        // The key is padded on the right to 30 columns: "BAT.level" has 9 characters, so 21 spaces
        // come before the colon.
        snprintf(line, sizeof(line), "%-30s: %s\r\n", key.c_str(), value.c_str());
        return line;
    }
    // Bit 5 of register 0x0F is the charge enable bit.
    bool charge_enabled_in_charger() const { return sim_bq25798_register(0x0F) & 0x20; }
    // The limit spans two registers, high byte first, in steps of 10 mA: 1500 mA is 150, so 0x03
    // holds 0x00 and 0x04 holds 0x96.
    uint32_t charge_current_in_charger() const {
        return (sim_bq25798_register(0x03) << 8 | sim_bq25798_register(0x04)) * 10;
    }
};

TEST_F(PowerCliTest, NoOrAnUnknownSubCommandPrintsTheUsage) {
    const std::string usage = "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tinfo\t - power information\r\n"
                              "\toff\t - shutdown power\r\n\treboot\t - reboot\r\n\tboot\t - reboot to DFU bootloader\r\n"
                              "\tch\t - charge on/off\r\n\tch_current\t - charge current limit\r\n"
                              "\tpd_info\t - USB PD info\r\n\tpd_set\t - Request USB PD profile\r\n";
    // "infos" shows that a sub-command must match as a whole, not by its beginning; blanks alone
    // count as no sub-command.
    for(const char* args : {"", "nothing", "infos", "  "}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(command(args), usage);
    }
}

TEST_F(PowerCliTest, InfoListsTheSnapshotAndTheFaultBits) {
    // One bit is set in each of the two fault bytes. They must show up below as VBUS_OVP and
    // THERM_SHUT, while their neighbours stay 0.
    sim_power_set_faults(0x40, 0x04);
    mivo_test::advance(1000);
    // The expected texts are built from the service's own snapshot, so the test does not depend on
    // what the filters make of the simulated battery.
    PowerInfo i = info();
    std::string out = command("info");
    char number[32];
    // rfind() with position 0 can match at the very start only, so this checks that the output
    // begins with the state.
    EXPECT_EQ(out.rfind(property("state", "charging"), 0), 0u) << out;
    snprintf(number, sizeof(number), "%u%%", unsigned(i.charge));
    EXPECT_TRUE(has(out, property("BAT.level", number))) << out;
    snprintf(number, sizeof(number), "%.0f mV", double(i.voltage_battery));
    EXPECT_TRUE(has(out, property("BAT.voltage", number)));
    snprintf(number, sizeof(number), "%d mA", int(i.current_battery));
    EXPECT_TRUE(has(out, property("BAT.current", number)));
    float celsius = 0;
    ASSERT_TRUE(power_get_temperature_battery_celsius(i.temperature_battery, &celsius));
    EXPECT_NEAR(celsius, 25, 0.2);
    snprintf(number, sizeof(number), "%.1fC", double(celsius));
    EXPECT_TRUE(has(out, property("BAT.NTC", number)));
    EXPECT_TRUE(has(out, property("USB.current_limit", "3000 mA")));
    EXPECT_TRUE(has(out, property("charger.present", "1")));
    EXPECT_TRUE(has(out, property("charger.enabled", "1")));
    EXPECT_TRUE(has(out, property("charger.current_limit", "1500 mA")));
    EXPECT_TRUE(has(out, property("charger.temperature", "35.0C")));
    EXPECT_TRUE(has(out, property("charger.fault_raw", "40, 04")));
    EXPECT_TRUE(has(out, property("charger.fault.VBUS_OVP", "1")));
    EXPECT_TRUE(has(out, property("charger.fault.VBAT_OVP", "0")));
    EXPECT_TRUE(has(out, property("charger.fault.THERM_SHUT", "1")));
    EXPECT_TRUE(has(out, property("charger.fault.VSYS_SHORT", "0")));
    // The distance from the start of this line to the end of the output equals the line's length,
    // so nothing is printed after it.
    EXPECT_EQ(out.size() - out.rfind(property("charger.fault.THERM_SHUT", "1")),
        property("charger.fault.THERM_SHUT", "1").size()) << "the last line";

    // An open thermistor gives a ratio with no temperature behind it, and the command must print a
    // word in place of a number. The next reading has to pass before either change shows.
    sim_power_set_thermistor_open(true);
    sim_power_unplug_usb();
    mivo_test::advance(1000);
    out = command("info");
    EXPECT_TRUE(has(out, property("BAT.NTC", "unknown"))) << out;
    EXPECT_TRUE(has(out, property("state", "discharging")));
}

TEST_F(PowerCliTest, PdInfoListsTheContractAndTheCapabilities) {
    // SetUp() has already started the service with the default source. The world is rebuilt
    // through PowerTest::SetUp(), which leaves the service off, so that the source is plugged in
    // before the start.
    TearDown();
    PowerTest::SetUp();
    plug(profile({fixed(5000, 3000), pps(3300, 21000, 2500)}), 2);
    start_power();
    mivo_test::advance(1100);
    std::string out = command("pd_info");
    // The whole output is compared, so order and extra lines count too. The 9 V come from the
    // range, the second object, hence mode 2 and its 2500 mA.
    EXPECT_EQ(out, property("PD.cc_line", "2") + property("PD.passive_current_limit", "3000 mA") +
                       property("PD.voltage", "9000 mV") + property("PD.current", "2500 mA") +
                       property("PD.mode_id", "2") + property("PD.capabilities_number", "2") +
                       property("PD.cap_1", "FIX 5000 mV 3000 mA") + property("PD.cap_2", "PPS 3300-21000 mV 2500 mA"));
}

TEST_F(PowerCliTest, SettingsAndTheirUsage) {
    // The rows run in order on one service, so settings carry over: after "ch_current 800" the
    // later rows expect 800. A refused value must leave the earlier setting in place, as 0, 1501
    // and "80mA" do with 1500.
    const struct {
        const char* args;
        const char* out; /* "" when the command prints nothing */
        bool charge_enabled;
        uint32_t charge_ma;
    } cases[] = {
        {"ch 2", "power ch: illegal option -- 2\r\nusage: power ch <1|0>", true, 1500},
        {"ch", "usage: power ch <1|0>", true, 1500},
        {"ch on", "power ch: illegal option -- on\r\nusage: power ch <1|0>", true, 1500},
        {"ch 0", "", false, 1500},
        {"ch 1", "", true, 1500},
        {"ch_current 0", "power ch_current: illegal option -- 0\r\nusage: power ch_current <ma>", true, 1500},
        {"ch_current 1501", "power ch_current: illegal option -- 1501\r\nusage: power ch_current <ma>", true, 1500},
        {"ch_current 80mA", "power ch_current: illegal option -- 80mA\r\nusage: power ch_current <ma>", true, 1500},
        {"ch_current 800", "", true, 800},
        {"pd_set", "usage: power pd_set <mv>", true, 800},
        {"pd_set 20001", "power pd_set: illegal option -- 20001\r\nusage: power pd_set <mv>", true, 800},
        {"reboot now", "power reboot: illegal option -- now\r\nusage: power reboot <sw|hw|u5|917>", true, 800},
        {"boot", "usage: power boot <u5|917>", true, 800},
        {"boot sw", "power boot: illegal option -- sw\r\nusage: power boot <u5|917>", true, 800},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(command(c.args), c.out);
        // Both settings are read back after every row, so a command that changes the wrong one is
        // caught.
        EXPECT_EQ(charge_enabled_in_charger(), c.charge_enabled);
        EXPECT_EQ(charge_current_in_charger(), c.charge_ma);
    }
    EXPECT_EQ(command("pd_set 5000"), "");
    mivo_test::advance(10);
    EXPECT_EQ(pd_info().voltage_set, 5000u);
}

TEST_F(PowerCliTest, RebootWithoutAnArgumentRebootsNormally) {
    // EXPECT_EXIT runs the command in a child process, so the reset ends the child and the test
    // goes on. The text is looked for in the child's error output.
    EXPECT_EXIT(command("reboot"), ::testing::ExitedWithCode(SimBoardExitReset), "Reboot Normal\r\n");
    EXPECT_EXIT(command("boot u5"), ::testing::ExitedWithCode(SimBoardExitReset), "Reboot DfuU5\r\n");
    // This variant returns to the caller, so it needs no child process; the log shows which reboot
    // was asked for.
    EXPECT_EQ(command("reboot 917"), "");
    EXPECT_TRUE(logged("Reboot Normal917"));
}

TEST_F(PowerCliTest, OffWaitsForTheCableToGoThenPowersOff) {
    std::string out;
    // Starts as true so that the check below fails if the lambda never gets to set it.
    bool finished = true;
    auto off_after_unplug = [&] {
        run([&] {
            CommandRun cmd("off");
            out = cmd.read();
            mivo_delay_ms(5000);
            // Sampled before Ctrl-C is sent: after 5 s with the cable in, the command must still
            // be waiting.
            finished = cmd.finished();
            cmd.send("\x03"); /* Ctrl-C ends the wait */
            mivo_delay_ms(1100);
            EXPECT_TRUE(cmd.finished());
        });
    };
    off_after_unplug();
    EXPECT_EQ(out, "Disconnect USB for shutdown\r\n");
    EXPECT_FALSE(finished);
    std::vector<PowerEventType> seen = events();
    // A wait that was broken off must not have begun the shutdown.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), PowerEventShutdown), 0);

    // Power-off ends the process, so this part also runs in a child. The cable goes after 3 s of
    // waiting, and the exit must come within the 3 s that follow, with the storage shut down on
    // the way.
    EXPECT_EXIT(
        run([&] {
            CommandRun cmd("off");
            mivo_delay_ms(3000);
            sim_power_unplug_usb();
            mivo_delay_ms(3000);
        }),
        ::testing::ExitedWithCode(SimBoardExitPowerOff), "Storage shutdown done");
}

} // namespace
} // namespace power_test
