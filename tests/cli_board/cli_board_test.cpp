/* The board's commands, as a shell runs them: display brightness, the write-once OTP blocks, the
 * pins, and the debug-only commands that come and go with debug mode. */
#include <gtest/gtest.h>

#include <string>

#include "brightness_fixture.h"
#include "cli/board/cli_board.h"
#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "command_run.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_nvm.h"
#include "sysctl.h"
#include "time_host.h"
#include "utz/utz.h"

namespace {

// Runs one command and returns all it printed. With input given, the first read collects the
// output up to the point where the command waits for a key, then the keys are sent and the second
// read takes the rest. Text from before and after the answer thus ends up in one string.
std::string command(CliCommandExecuteCallback callback, const std::string& args, const std::string& input = "") {
    std::string out;
    mivo_test::CommandRun cmd(callback, args);
    if(!input.empty()) {
        out = cmd.read();
        cmd.send(input);
    }
    out += cmd.read();
    return out;
}

// Adds nothing to the brightness fixture but a suite name of its own.
class CliBoardTest : public brightness_test::BrightnessTest {};

// The cases run in order against one service and build on each other. 150 is cut to 100 and -3 is
// raised to 0. "auto" changes the mode but keeps the setting of 100 from the case before it, and
// the word that cannot be parsed leaves manual at 0, as -3 had set it.
TEST_F(CliBoardTest, DisplayBrightnessTakesAPercentageOrAuto) {
    start_all();
    const struct {
        const char* args;
        const char* reply;
        BrightnessControlBrightnessMode mode;
        uint8_t setting;
    } cases[] = {
        {"brightness 40", "", BrightnessControlBrightnessModeManual, 40},
        {"brightness 150", "", BrightnessControlBrightnessModeManual, 100},
        {"brightness auto", "", BrightnessControlBrightnessModeAuto, 100},
        {"brightness -3", "", BrightnessControlBrightnessModeManual, 0},
        {"brightness bright", "Error! Unable to parse 'bright' as brightness value \r\n",
            BrightnessControlBrightnessModeManual, 0},
    };
    for(const auto& c : cases) {
        std::string reply;
        run([&] { reply = command(cli_command_display, c.args); });
        EXPECT_EQ(reply, c.reply) << c.args;
        // The service handles the request on its own thread, so it gets 20 ms before its state is
        // read.
        mivo_test::advance(20);
        BrightnessControlState s = state();
        EXPECT_EQ(s.mode, c.mode) << c.args;
        EXPECT_EQ(s.brightness_setting, c.setting) << c.args;
    }
}

// The same text answers a missing action, an unknown one, an unknown display and a missing path.
const char* const kDisplayUsage =
    "Incorect arguments\r\nUsage: display <action> <action_args>\r\nActions:\r\n"
    "\tshow <front|back> <path_file> - show image from path_file\r\n"
    "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";

// Arguments are checked before the file is looked for, so a wrong display gives the usage even
// with a path behind it. A quoted path counts as one argument, spaces included, and the reply
// names it without the command's double quotes.
TEST_F(CliBoardTest, DisplayShowChecksItsArgumentsAndTheFile) {
    const struct {
        const char* args;
        std::string reply;
    } cases[] = {
        {"", kDisplayUsage},
        {"dim", kDisplayUsage},
        {"show side /ext/a.image", kDisplayUsage},
        {"show front", kDisplayUsage},
        {"show front /ext/none.image", "Error! File not found '/ext/none.image'\r\n"},
        {"show back \"/ext/my pictures/none.image\"", "Error! File not found '/ext/my pictures/none.image'\r\n"},
    };
    for(const auto& c : cases) {
        std::string reply;
        run([&] { reply = command(cli_command_display, c.args); });
        EXPECT_EQ(reply, c.reply) << c.args;
    }
}

class CliOtpTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        /* The hardware commands exist for a debug-mode shell. */
        run([] { mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug); });
    }
};

// The data is hex and opens with a 4 byte header: two bytes of magic with the low byte first, the
// block's index and a version. 13370207aa gives magic 0x3713, index 2, version 7 and one more
// byte, aa. An odd number of digits or a digit that is not hex gives the usage. Shorter data,
// another magic or an index of another block gets an error of its own before any question is
// asked.
TEST_F(CliOtpTest, ProgramChecksTheHeaderAndWritesABlockOnce) {
    const char* const usage = "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n";
    const struct {
        std::string args;
        // Keys sent at the question. In "xn" the x is passed over and the n cancels. Both y and Y
        // agree.
        const char* input;
        std::string reply;
    } cases[] = {
        {"program", "", usage},
        {"program OTP5 13370200", "", usage},
        {"program OTP2", "", usage},
        {"program OTP2 1337020", "", usage},
        {"program OTP2 13370g00", "", usage},
        {"program OTP2 133702", "", "Error: Data too short for OTP header (min 4 bytes)\r\n"},
        {"program OTP2 12340200", "", "Error: Invalid magic value 0x3412, expected 0x3713\r\n"},
        {"program OTP2 13370100", "", "Error: OTP index mismatch - data contains index 1, but writing to OTP2\r\n"},
        {"program otp2 13370207aa", "xn",
            "OTP header validated: magic=0x3713, index=2, version=7\r\n"
            "Warning! This operation is irreversible! Are you sure? y/n\r\n\r\nCancelled."},
        {"PROGRAM OTP2 13370207aa", "y",
            "OTP header validated: magic=0x3713, index=2, version=7\r\n"
            "Warning! This operation is irreversible! Are you sure? y/n\r\nProgramming OTP...\r\nDone\r\n"},
        /* Write-once: the same block a second time is refused by the flash. */
        {"program OTP2 13370208", "Y",
            "OTP header validated: magic=0x3713, index=2, version=8\r\n"
            "Warning! This operation is irreversible! Are you sure? y/n\r\nProgramming OTP...\r\nProgramming error\r\n"},
    };
    // The order matters: the cancelled case must leave OTP2 blank for the "y" case to program it,
    // and the last case needs it already written. The mixed case of otp2 and PROGRAM shows that
    // neither word is matched by case.
    for(const auto& c : cases) {
        std::string reply;
        run([&] { reply = command(cli_command_otp, c.args, c.input); });
        EXPECT_EQ(reply, c.reply) << c.args;
    }
    std::string dump;
    run([&] { dump = command(cli_command_otp, "dump OTP2"); });
    // A block is 128 bytes, printed as 256 hex digits and a line end. This is an assertion because
    // the substr at 256 below would throw on a shorter text.
    ASSERT_EQ(dump.size(), 256u + 2u);
    // Still version 07 and aa from the first programming: the refused second attempt, with version
    // 08, left no trace in the header.
    EXPECT_EQ(dump.substr(0, 10), "13370207aa");
    EXPECT_EQ(dump.substr(256), "\r\n");
}

TEST_F(CliOtpTest, TooMuchDataIsRefusedBeforeAnyCheck) {
    std::string reply;
    // The header would read 13 37 03 00, valid for OTP3, so the size alone is at fault: 6 + 254
    // digits make 130 bytes, two more than a block holds.
    run([&] { reply = command(cli_command_otp, "program OTP3 133703" + std::string(2 * 127, '0')); });
    EXPECT_EQ(reply, "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
    run([&] { reply = command(cli_command_otp, "dump"); });
    EXPECT_EQ(reply, "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
    // An unknown subcommand gets the list of commands, while a known one with arguments missing
    // gets the usage of that command.
    run([&] { reply = command(cli_command_otp, "erase OTP1"); });
    EXPECT_EQ(reply, "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n");
}

// Pin names are matched by case, unlike the OTP commands, and the level has to be exactly 0 or 1.
// The refused cases come after the one that drives the pin low, so their expected low level means
// the pin was left alone.
TEST_F(CliOtpTest, GpioDrivesANamedPinOrPrintsTheNames) {
    const char* const usage = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, en_audio";
    const struct {
        const char* args;
        const char* reply;
        bool level;
    } cases[] = {
        {"en_audio 1", "Pin en_audio => 1\r\n", true},
        {"en_audio 0", "Pin en_audio => 0\r\n", false},
        {"en_audio 2", usage, false},
        {"EN_AUDIO 1", usage, false},
        {"", usage, false},
    };
    /* As the hardware layer's start-up leaves it: an output. */
    run([] { mivo_hal_gpio_init_simple(&gpio_audio_en, GpioModeOutputPushPull); });
    for(const auto& c : cases) {
        std::string reply;
        bool level = false;
        run([&] {
            reply = command(cli_command_gpio, c.args);
            // Read in the same body as the command, straight after it, so the level is the one the
            // command left behind.
            level = mivo_hal_gpio_read(&gpio_audio_en);
        });
        EXPECT_EQ(reply, c.reply) << c.args;
        EXPECT_EQ(level, c.level) << c.args;
    }
}

// No case here gets as far as a reset. Help wins over an option that follows it, and an unknown
// argument is refused even behind a valid -s, so the whole line has to be understood before
// anything is done.
TEST_F(CliOtpTest, FactoryResetTakesOnlyItsOptions) {
    const std::string help = "Usage: factory_reset [options]\r\nOptions:\r\n"
                             "  -s, --shipping-mode    Enter shipping mode after performing reset\r\n"
                             "  -h, --help             Show this help message\r\n";
    const struct {
        const char* args;
        std::string reply;
    } cases[] = {
        {"-h", help},
        {"--help -s", help},
        {"-s --wipe", "Unknown argument: --wipe\r\n" + help},
        {"now", "Unknown argument: now\r\n" + help},
    };
    for(const auto& c : cases) {
        std::string reply;
        run([&] { reply = command(cli_command_factory_reset, c.args); });
        EXPECT_EQ(reply, c.reply) << c.args;
    }
}

/* A shell may hold a debug-only command it found before debug mode went off, and debug mode can be
 * switched without the registry hearing of it: the commands look at the flag themselves. */
TEST_F(CliOtpTest, DebugOnlyCommandsRefuseOnceDebugModeIsOff) {
    run([] {
        mivo_hal_gpio_init_simple(&gpio_audio_en, GpioModeOutputPushPull);
        // Low to begin with, so a "gpio en_audio 1" that got through would show as a high level at
        // the end.
        mivo_hal_gpio_write(&gpio_audio_en, false);
        mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
    });
    const struct {
        CliCommandExecuteCallback callback;
        const char* name;
        const char* args;
    } cases[] = {
        {cli_command_gpio, "gpio", "en_audio 1"},
        {cli_command_otp, "otp", "dump OTP1"},
        {cli_command_factory_reset, "factory_reset", "-h"},
    };
    for(const auto& c : cases) {
        std::string reply;
        run([&] { reply = command(c.callback, c.args); });
        // The reply is worded like that for a command that does not exist, in red by the
        // terminal's escape codes, and gives no hint of debug mode.
        EXPECT_EQ(reply, std::string("\033[31mcould not find command `") + c.name + "`, try `help`\033[0m\r\n");
    }
    // Starts as true, so the check below passes only if the pin was really read as low.
    bool level = true;
    run([&] { level = mivo_hal_gpio_read(&gpio_audio_en); });
    EXPECT_FALSE(level);
}

/* The RTC keeps UTC; the commands speak local time of the configured zone. */
class CliTimeTest : public time_host::WithTimeService<storage_test::StorageTest> {
protected:
    void SetUp() override {
        WithTimeService::SetUp();
        // Berlin is one hour ahead of UTC in winter and two in summer, which is why the expected
        // replies carry +01:00 in January and +02:00 in July.
        time = start_time("Berlin");
    }
    std::string date(const std::string& args) {
        std::string reply;
        run([&] { reply = command(cli_command_date, args); });
        return reply;
    }
    Time* time = nullptr;
};

// The clock is compared in UTC and the reply in local time. 05:30 at -03:00 is 08:30 UTC, shown as
// 10:30+02:00, and the form without dashes and colons is accepted too. A date without a time, or
// an offset followed by Z, is refused.
TEST_F(CliTimeTest, DateReadsATimestampWithoutAnOffsetAsUtc) {
    const char* const invalid =
        "Invalid datetime format, use ISO 8601 timestamp\r\nA timestamp without an offset is taken as UTC.\r\n";
    const struct {
        const char* args;
        const char* rtc;
        std::string reply;
    } cases[] = {
        {"2030-01-15T08:30:00Z", "2030-01-15T08:30:00", "New datetime is: 2030-01-15T09:30:00+01:00\r\n"},
        {"2030-01-15T07:00:00", "2030-01-15T07:00:00", "New datetime is: 2030-01-15T08:00:00+01:00\r\n"},
        {"2030-07-15T10:30:00+02:00", "2030-07-15T08:30:00", "New datetime is: 2030-07-15T10:30:00+02:00\r\n"},
        {"20300715T053000-0300", "2030-07-15T08:30:00", "New datetime is: 2030-07-15T10:30:00+02:00\r\n"},
        /* Refused texts leave the clock alone. */
        {"2030-07-15", "2030-07-15T08:30:00", invalid},
        {"yesterday", "2030-07-15T08:30:00", invalid},
        {"2030-07-15T10:30:00+02:00Z", "2030-07-15T08:30:00", invalid},
    };
    // The cases share one clock: the refused ones expect 08:30 in July because the accepted case
    // before them set it.
    for(const auto& c : cases) {
        EXPECT_EQ(date(c.args), c.reply) << c.args;
        EXPECT_EQ(time_host::rtc(), c.rtc) << c.args;
    }
}

TEST_F(CliTimeTest, DatePrintsLocalTimeThatSetsTheSameMomentAgain) {
    // The last second of winter time. One second later, at 01:00 UTC, Berlin's clocks jump from
    // 02:00 to 03:00, so two readings a second apart show 01:59:59+01:00 and 03:00:00+02:00.
    time_host::set_rtc("2031-03-30T00:59:59");
    std::string shown = date("");
    EXPECT_EQ(shown, "2031-03-30T01:59:59+01:00\r\n");
    time_host::set_rtc("2031-03-30T01:00:00");
    shown = date("");
    EXPECT_EQ(shown, "2031-03-30T03:00:00+02:00\r\n");
    // Moves the clock far away first, so that the check at the end can pass only if the printed
    // text set it back.
    time_host::set_rtc("2020-01-01T00:00:00");
    // The line end is cut off before the text goes in as an argument. The reply closes with the
    // same line end, so the uncut text serves for the comparison.
    EXPECT_EQ(date(shown.substr(0, shown.size() - 2)), "New datetime is: " + shown);
    EXPECT_EQ(time_host::rtc(), "2031-03-30T01:00:00");
}

TEST_F(CliTimeTest, TimezoneShowsSetsOrListsTheZones) {
    std::string reply;
    run([&] { reply = command(cli_command_timezone, ""); });
    EXPECT_EQ(reply, "Berlin\r\n");
    run([&] { reply = command(cli_command_timezone, "Boston"); });
    EXPECT_EQ(reply, "Timezone set OK, new timezone: Boston\r\n");
    TimeSettings settings = {};
    run([&] { time_get_settings(time, &settings); });
    EXPECT_STREQ(settings.timezone.name, "Boston");
    // The choice also has to reach the settings file, not just the running service.
    EXPECT_NE(host_file("/ext/apps_data/time/settings.json").find("\"Boston\""), std::string::npos);

    std::string names;
    // A null name starts the walk and a null result ends it. The expected list is built from the
    // same library the zones come from, so it follows that library's order and contents.
    for(const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name)) {
        names += std::string(name) + "\r\n";
    }
    // Guards against an empty walk, with which a reply that listed no zones would still match.
    ASSERT_NE(names.find("Adak\r\n"), std::string::npos);
    run([&] { reply = command(cli_command_timezone, "Atlantis"); });
    EXPECT_EQ(reply, "Invalid timezone. Possible values:\r\n" + names);
    // The refused name has not replaced Boston.
    run([&] { reply = command(cli_command_timezone, ""); });
    EXPECT_EQ(reply, "Boston\r\n");
}

/* The debug-only commands follow the mode the system controls switch. */
TEST_F(CliOtpTest, DebugOnlyCommandsExistOnlyInDebugMode) {
    {
        mivo_test::LastingSetUp set_up;
        run([] {
            // The fixture's set-up switched debug mode on, so the flag is cleared before the
            // system controls start and read it.
            mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            sysctl_on_system_start();
            mivo_record_create(CLI_RECORD, cli_registry_alloc());
        });
    }
    // Looks a name up in the registry without running the command, so the result is about
    // registration alone and not about the check the commands make themselves.
    auto has = [this](const char* name) {
        bool found = false;
        run([&] {
            auto* registry = static_cast<CliRegistry*>(mivo_record_open(CLI_RECORD));
            CliRegistryCommand command;
            found = cli_registry_get_command(registry, name, &command);
            mivo_record_close(CLI_RECORD);
        });
        return found;
    };
    mivo_test::allow_heap_growth("the registry keeps the room it grew for the debug commands");
    // Brings the registry in line with the cleared flag. From here on the test makes no such call:
    // the commands come and go as a result of the debug command alone.
    run([] { cli_command_update_debug_mode(); });
    EXPECT_FALSE(has("gpio"));
    EXPECT_FALSE(has("otp"));
    EXPECT_FALSE(has("factory_reset"));
    std::string reply;
    run([&] { reply = command(sysctl_cli_command, "debug 1"); });
    EXPECT_EQ(reply, "Debug enabled.\r\n");
    EXPECT_TRUE(has("gpio"));
    EXPECT_TRUE(has("otp"));
    EXPECT_TRUE(has("factory_reset"));
    // Checks the way back too, as switching off has to remove commands that were registered a
    // moment ago.
    run([&] { reply = command(sysctl_cli_command, "debug 0"); });
    EXPECT_FALSE(has("gpio"));
    EXPECT_FALSE(has("otp"));
    EXPECT_FALSE(has("factory_reset"));
}

} // namespace
