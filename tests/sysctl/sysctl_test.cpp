/* The system controls on a running storage service: the settings file, the NVM Debug flag it
 * mirrors, and the command "sysctl". */
#include <string>

#include "command_run.h"
#include "heap_leak_check.h"
#include "mivo_hal_nvm.h"
#include "storage_fixture.h"
#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "mivo/core/record.h"
#include "sysctl.h"

namespace {

constexpr const char* kFile = SYSCTL_SETTINGS_PATH;

// Takes the inside of the "values" object, without braces: "\"debug_enabled\": false" becomes a
// whole version 1 file. An empty string gives an object with no values.
std::string file_with(const std::string& values) {
    return "{\"version\": 1, \"values\": {" + values + "}}";
}

// The hook is not run by the fixture's own set-up, so a test can put a file on the card and set
// the NVM flag first, then call start_sysctl() or reboot(). The helpers enter the device through
// run() and hand results back through captured locals.
class SysctlTest : public storage_test::StorageTest {
protected:
    /* What the device does at start-up: the hook, once per boot. */
    void start_sysctl() {
        // The registry record created below has to outlive this body, as later commands use it.
        mivo_test::LastingSetUp set_up;
        run([] {
            /* "sysctl debug" updates the debug-only commands of the shell's registry. */
            if(!mivo_record_exists(CLI_RECORD)) mivo_record_create(CLI_RECORD, cli_registry_alloc());
            sysctl_on_system_start();
        });
    }
    /* A reset of the device: the card powered up again and the hook run anew. */
    void reboot() {
        // The NVM flag is expected to survive this step, which is what lets a test set it first
        // and see how the hook treats it.
        restart();
        start_sysctl();
    }
    bool debug_flag() {
        bool set = false;
        run([&] { set = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug); });
        return set;
    }
    void set_debug_flag(bool set) {
        run([&] {
            if(set) {
                mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            } else {
                mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            }
        });
    }
    // Loads afresh instead of asking the getters, so a test can tell what was saved from what is
    // merely held in memory.
    SysctlSettingsV1 from_file() {
        SysctlSettingsV1 settings = {};
        run([&] { sysctl_settings_load(&settings); });
        return settings;
    }
    // The arguments are what follows the command's name, as in "debug 1". The reply is copied out
    // before the command run is destroyed at the end of the body.
    std::string sysctl(const std::string& args) {
        std::string reply;
        run([&] {
            mivo_test::CommandRun cmd(sysctl_cli_command, args);
            reply = cmd.read();
        });
        return reply;
    }
};

// One start-up: file and nvm_debug_before are the inputs, the last three fields the expected state
// after the hook. The file text is only the inside of "values", to be wrapped by file_with().
struct LoadCase {
    const char* name;
    const char* file; /* nullptr: no file */
    bool nvm_debug_before;
    bool cli_wifi;
    int level;
    bool debug;
};

// Each value is judged by itself: level 7 falls back to 0 while cli_wifi_enabled in the same file
// still becomes true. For debug mode the fallback is the NVM flag, not false: with the flag set,
// both a missing file and the wrongly typed "debug_enabled": 1 end in debug mode, whereas a proper
// false clears the flag.
TEST_F(SysctlTest, StartUpLoadsTheFileAndLeavesTheDebugFlagAgreeingWithIt) {
    const LoadCase cases[] = {
        {"no file, flag clear", nullptr, false, false, 0, false},
        {"no file, flag set keeps debug mode", nullptr, true, false, 0, true},
        {"all three values", "\"cli_wifi_enabled\": true, \"websrv_accesslog_level\": 3, \"debug_enabled\": true",
            false, true, 3, true},
        {"the file's debug off overrides the flag", "\"debug_enabled\": false", true, false, 0, false},
        {"level out of range", "\"websrv_accesslog_level\": 7, \"cli_wifi_enabled\": true", false, true, 0, false},
        {"level below range", "\"websrv_accesslog_level\": -1", false, false, 0, false},
        {"wrong types fall back", "\"cli_wifi_enabled\": \"yes\", \"websrv_accesslog_level\": \"2\", "
                                  "\"debug_enabled\": 1",
            true, false, 0, true},
    };
    for(const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if(c.file != nullptr) {
            put_host_file(kFile, file_with(c.file));
        } else {
            // The cases share one card, so a file left by an earlier one has to go. The result is
            // ignored because there may be none.
            run([&] { storage_simply_remove(storage, kFile); });
        }
        // Set in every case, since the previous hook run may have changed the flag, and before
        // reboot(), since the hook reads it.
        set_debug_flag(c.nvm_debug_before);
        reboot();
        run([&] {
            EXPECT_EQ(sysctl_get_cli_wifi_enabled(), c.cli_wifi);
            EXPECT_EQ(sysctl_get_websrv_accesslog_level(), c.level);
        });
        EXPECT_EQ(debug_flag(), c.debug);
    }
}

TEST_F(SysctlTest, ADamagedOrOversizedFileYieldsTheDefaults) {
    // Three kinds of damage: JSON cut off inside "true", 71680 opening brackets (large and deeply
    // nested), and bytes that are not text. The last needs its explicit length of 3, or the string
    // would end before the zero byte.
    for(const std::string& damage : {std::string("{\"version\": 1, \"values\": {\"cli_wifi_enabled\": tr"),
            std::string(70 * 1024, '['), std::string("\xff\xfe\x00", 3)}) {
        put_host_file(kFile, damage);
        reboot();
        run([] {
            EXPECT_FALSE(sysctl_get_cli_wifi_enabled());
            EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 0);
        });
        // The flag is never set in this test, so falling back to it gives false as well.
        EXPECT_FALSE(debug_flag());
    }
}

TEST_F(SysctlTest, EverySetterRewritesTheFileAndTheValuesSurviveARestart) {
    start_sysctl();
    run([] {
        sysctl_set_cli_wifi_enabled(true);
        sysctl_set_websrv_accesslog_level(2);
        sysctl_set_debug_enabled(true);
    });
    EXPECT_TRUE(debug_flag());
    // Read back before the reboot, so a setter that changed only memory would be caught here.
    const SysctlSettingsV1 saved = from_file();
    EXPECT_TRUE(saved.cli_wifi_enabled);
    EXPECT_EQ(saved.websrv_accesslog_level, 2);
    EXPECT_TRUE(saved.debug_enabled);

    /* Something else clears the flag; the file's debug mode wins at the next start. */
    set_debug_flag(false);
    reboot();
    run([] {
        EXPECT_TRUE(sysctl_get_cli_wifi_enabled());
        EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 2);
    });
    EXPECT_TRUE(debug_flag());

    // Has to reach both places: a file still saying true would set the flag again at the reboot,
    // as the step above shows.
    run([] { sysctl_set_debug_enabled(false); });
    EXPECT_FALSE(debug_flag());
    reboot();
    EXPECT_FALSE(debug_flag());
}

TEST_F(SysctlTest, AFailedSaveKeepsTheNewValueInMemoryAndTheOldFile) {
    start_sysctl();
    run([] { sysctl_set_websrv_accesslog_level(1); });
    const std::string before = host_file(kFile);
    // Makes sure the first save really wrote something; otherwise the final comparison could pass
    // on two empty texts.
    ASSERT_NE(before.find("websrv_accesslog_level"), std::string::npos) << before;
    /* A folder where the file's temporary copy goes: the next save cannot be written. */
    run([&] { ASSERT_TRUE(storage_simply_mkdir(storage, SYSCTL_SETTINGS_PATH ".tmp")); });
    run([] {
        sysctl_set_websrv_accesslog_level(3);
        // The getter must follow the setter even though nothing could be saved.
        EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 3);
    });
    // Compared as a whole, so the file still holds level 1 and was not cut short by the failed
    // attempt.
    EXPECT_EQ(host_file(kFile), before);
}

// The reply is compared in full, so line ends count: the illegal-option replies stop without a
// final "\r\n".
struct CommandCase {
    const char* args;
    const char* reply;
};

// The list as shown with debug mode off; the debug test appends the line that appears only with it
// on.
const char kUsage[] = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n"
                      "\tdebug - enable/disable debug mode\r\n"
                      "\tcli_wifi_enabled - enable/disable CLI access over WiFi\r\n"
                      "\twebsrv_accesslog_level - web server access log verbosity (0-3)\r\n";

TEST_F(SysctlTest, TheCommandRepliesToEachInputAndChangesOnlyWhatItAccepts) {
    start_sysctl();
    // The order matters, because all cases act on the same state and the checks at the end expect
    // what the last accepted ones left. "10" and "2x" show that the whole argument must match, not
    // just its first character, and the 20-digit number is too large for 64 bits, so a wrapped or
    // clamped value would show. With debug mode off, storage_bkp_unlock is answered like an
    // unknown command.
    const CommandCase cases[] = {
        {"", kUsage},
        {"bogus 1", kUsage},
        {"storage_bkp_unlock 1", kUsage},
        {"cli_wifi_enabled 1", "CLI over WiFi enabled.\r\n"},
        {"cli_wifi_enabled 0", "CLI over WiFi disabled.\r\n"},
        {"cli_wifi_enabled 10",
            "cli_wifi_enabled: illegal option -- 10\r\nusage: cli_wifi_enabled <1|0>"},
        {"cli_wifi_enabled", "cli_wifi_enabled: illegal option -- \r\nusage: cli_wifi_enabled <1|0>"},
        {"websrv_accesslog_level 3", "Web server access log level set to 3.\r\n"},
        {"websrv_accesslog_level 4",
            "websrv_accesslog_level: illegal option -- 4\r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"websrv_accesslog_level -1",
            "websrv_accesslog_level: illegal option -- -1\r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"websrv_accesslog_level 2x",
            "websrv_accesslog_level: illegal option -- 2x\r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"websrv_accesslog_level 99999999999999999999",
            "websrv_accesslog_level: illegal option -- 99999999999999999999\r\nusage: websrv_accesslog_level "
            "<0|1|2|3>"},
        {"websrv_accesslog_level",
            "websrv_accesslog_level: illegal option -- \r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"debug yes", "debug: illegal option -- yes\r\nusage: debug <1|0>"},
    };
    for(const CommandCase& c : cases) {
        EXPECT_EQ(sysctl(c.args), c.reply) << "sysctl " << c.args;
    }
    /* Only the accepted inputs took effect: the last of each kind. */
    run([] {
        EXPECT_FALSE(sysctl_get_cli_wifi_enabled());
        EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 3);
    });
    EXPECT_FALSE(debug_flag());
    // The rejected levels that came after 3 did not reach the file either.
    EXPECT_EQ(from_file().websrv_accesslog_level, 3);
}

TEST_F(SysctlTest, DebugModeFromTheCommandShowsAndUnlocksTheBackupVolume) {
    start_sysctl();
    mivo_test::allow_heap_growth("the shell registry keeps the room it grew for the debug-only commands");
    EXPECT_EQ(sysctl("debug 1"), "Debug enabled.\r\n");
    EXPECT_TRUE(debug_flag());
    EXPECT_TRUE(from_file().debug_enabled);
    // The same usage text plus one line, so debug mode adds the command at the end and leaves the
    // rest alone.
    EXPECT_EQ(sysctl(""), std::string(kUsage) + "\tstorage_bkp_unlock - lock/unlock backup storage (debug only)\r\n");

    EXPECT_EQ(sysctl("storage_bkp_unlock 2"),
        "storage_bkp_unlock: illegal option -- 2\r\nusage: storage_bkp_unlock <1|0>");
    // The reply alone proves little, so a write to /bkp follows each change: it must succeed when
    // unlocked and fail when locked. The second write uses a new name, so the file from the first
    // plays no part.
    EXPECT_EQ(sysctl("storage_bkp_unlock 1"), "Backup storage unlocked.\r\n");
    run([&] { EXPECT_TRUE(storage_test::write_file(storage, "/bkp/a.txt", "a")); });
    EXPECT_EQ(sysctl("storage_bkp_unlock 0"), "Backup storage locked.\r\n");
    run([&] { EXPECT_FALSE(storage_test::write_file(storage, "/bkp/b.txt", "b")); });

    EXPECT_EQ(sysctl("debug 0"), "Debug disabled.\r\n");
    EXPECT_FALSE(debug_flag());
    // Leaving debug mode withdraws the command at once, without a reboot: the argument accepted
    // above now yields just the usage text.
    EXPECT_EQ(sysctl("storage_bkp_unlock 1"), kUsage);
}

using SysctlDeathTest = SysctlTest;

TEST_F(SysctlDeathTest, NullSettingsAreAProgrammingError) {
    // In this style the child process runs the test binary anew up to the crash instead of
    // continuing from a bare fork, which matters in a process with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MIVO_EXPECT_CRASH(mivo_test::run([] { sysctl_settings_load(nullptr); }), "mivo_check failed");
    MIVO_EXPECT_CRASH(mivo_test::run([] { sysctl_settings_save(nullptr); }), "mivo_check failed");
}

} // namespace
