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

namespace {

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

class CliBoardTest : public brightness_test::BrightnessTest {};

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
        mivo_test::advance(20);
        BrightnessControlState s = state();
        EXPECT_EQ(s.mode, c.mode) << c.args;
        EXPECT_EQ(s.brightness_setting, c.setting) << c.args;
    }
}

const char* const kDisplayUsage =
    "Incorect arguments\r\nUsage: display <action> <action_args>\r\nActions:\r\n"
    "\tshow <front|back> <path_file> - show image from path_file\r\n"
    "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";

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

class CliOtpTest : public storage_test::StorageTest {};

TEST_F(CliOtpTest, ProgramChecksTheHeaderAndWritesABlockOnce) {
    const char* const usage = "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n";
    const struct {
        std::string args;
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
    for(const auto& c : cases) {
        std::string reply;
        run([&] { reply = command(cli_command_otp, c.args, c.input); });
        EXPECT_EQ(reply, c.reply) << c.args;
    }
    std::string dump;
    run([&] { dump = command(cli_command_otp, "dump OTP2"); });
    ASSERT_EQ(dump.size(), 256u + 2u);
    EXPECT_EQ(dump.substr(0, 10), "13370207aa");
    EXPECT_EQ(dump.substr(256), "\r\n");
}

TEST_F(CliOtpTest, TooMuchDataIsRefusedBeforeAnyCheck) {
    std::string reply;
    run([&] { reply = command(cli_command_otp, "program OTP3 133703" + std::string(2 * 127, '0')); });
    EXPECT_EQ(reply, "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
    run([&] { reply = command(cli_command_otp, "dump"); });
    EXPECT_EQ(reply, "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
    run([&] { reply = command(cli_command_otp, "erase OTP1"); });
    EXPECT_EQ(reply, "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n");
}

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
            level = mivo_hal_gpio_read(&gpio_audio_en);
        });
        EXPECT_EQ(reply, c.reply) << c.args;
        EXPECT_EQ(level, c.level) << c.args;
    }
}

/* The debug-only commands follow the mode the system controls switch. */
TEST_F(CliOtpTest, DebugOnlyCommandsExistOnlyInDebugMode) {
    {
        mivo_test::LastingSetUp set_up;
        run([] {
            mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            sysctl_on_system_start();
            mivo_record_create(CLI_RECORD, cli_registry_alloc());
        });
    }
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
    run([] { cli_command_update_debug_mode(); });
    EXPECT_FALSE(has("gpio"));
    EXPECT_FALSE(has("otp"));
    std::string reply;
    run([&] { reply = command(sysctl_cli_command, "debug 1"); });
    EXPECT_EQ(reply, "Debug enabled.\r\n");
    EXPECT_TRUE(has("gpio"));
    EXPECT_TRUE(has("otp"));
    run([&] { reply = command(sysctl_cli_command, "debug 0"); });
    EXPECT_FALSE(has("gpio"));
    EXPECT_FALSE(has("otp"));
}

} // namespace
