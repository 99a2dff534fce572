/* The "update" command in a shell: co-processor images over the simulated bootloader with their
 * progress lines and retries, and a bundle from a tar file through the updater service. */
#include <gtest/gtest.h>

#include <string>

#include "card/card.h"
#include "command_run.h"
#include "coprocessor/bootloader.h"
#include "fake_power_service.h"
#include "heap_leak_check.h"
#include "link_fixture.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_nvm.h"
#include "mivo_hal_rtc.h"
#include "rps_image.h"
#include "storage_fixture.h"
#include "update_cli.h"
#include "updater_host.h"
#include "updater.h"

namespace {

using link_test::run;

/* Everything the command prints until it ends. */
std::string run_command(const std::string& args) {
    std::string out;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a string.
    EXPECT_TRUE(run([&] {
        mivo_test::CommandRun cmd(update_cli_command, args);
        while(!cmd.finished()) out += cmd.read(500);
        // Picks up what the command printed between the last read of the loop and its end.
        out += cmd.read(10);
    }));
    return out;
}

// Counts occurrences and resumes one character after each match, so overlapping ones count too:
// "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class UpdateCliTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        mivo_test::LastingSetUp lasting;
        // The card is configured before the storage service starts, so that the service finds it
        // there. The co-processor comes last, and is not started if the service fails.
        sim_card_write_config("ok", 8192, 0);
        storage = storage_test::start_storage_service();
        ASSERT_NE(storage, nullptr);
        start_coprocessor();
    }

    // The inner assertion ends only the lambda, so a failed write marks the test as failed but
    // does not stop the caller.
    void put(const char* path, const std::string& content) {
        ASSERT_TRUE(run([&] { ASSERT_TRUE(storage_test::write_file(storage, path, content)); }));
    }

    Storage* storage = nullptr;
};

TEST_F(UpdateCliTest, InstallsAnApplicationImageWithItsProgressLines) {
    SimBootloaderOptions slow;
    slow.install_ms = 4000; /* past the 3 s idle: the install time-out and its progress ticks */
    sim_coprocessor_bootloader_set_options(slow);
    put("/ext/m4.rps", rps_image::make(9000, 1, 4));
    std::string out = run_command("917 /ext/m4.rps");
    // Position 0, not merely present: nothing may be printed ahead of this line.
    EXPECT_EQ(out.find("Starting update...\r\n"), 0u) << out;
    // The sequence moves the cursor up one line, erases to the end of that line and returns to the
    // first column, so each report overwrites the one before. The leading line break gives the
    // first report a line to overwrite.
    EXPECT_NE(out.find("\r\n\033[1A\033[0K\rUploading: "), std::string::npos) << out;
    EXPECT_NE(out.find("\033[1A\033[0K\rUploading: 99%...\r\n"), std::string::npos) << out;
    /* The spinner turns at every report. */
    EXPECT_NE(out.find("Awaiting installation... |\r\n\033[1A\033[0K\rAwaiting installation... /\r\n"),
        std::string::npos)
        << out;
    // Compares the first occurrence of each, which shows that uploading was reported before the
    // wait began.
    EXPECT_LT(out.find("Uploading: "), out.find("Awaiting installation"));
    EXPECT_NE(out.find("Update installed successfully.\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("retrying"), std::string::npos) << out;
    SimBootloaderStatus boot = sim_coprocessor_bootloader_status();
    EXPECT_EQ(boot.image_type, '4');
    EXPECT_EQ(boot.line_baud, 921600u) << "the first attempt at the fastest rate";
}

TEST_F(UpdateCliTest, AFailedInstallIsTriedThreeTimesEachSlower) {
    SimBootloaderOptions nak;
    // Set once and left in force, so every attempt meets the same NAK and none can succeed.
    nak.nak_data_packet = 2;
    sim_coprocessor_bootloader_set_options(nak);
    put("/ext/nwp.rps", rps_image::make(12000, 2, 0));
    std::string out = run_command("917_ta /ext/nwp.rps");
    EXPECT_NE(out.find("Update installation failed, retrying: 1/3...\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Update installation failed, retrying: 2/3...\r\n"), std::string::npos) << out;
    // The retry line announces a further attempt, so three attempts print only 1/3 and 2/3; the
    // failure of the third prints the final message instead.
    EXPECT_EQ(out.find("retrying: 3/3"), std::string::npos) << out;
    // The full stop right after "failed" keeps the two retry lines, which continue with a comma,
    // out of the count.
    EXPECT_EQ(count(out, "Update installation failed.\r\n"), 1u) << out;
    EXPECT_EQ(out.find("successfully"), std::string::npos) << out;
    // The status describes the last attempt. The rate falls with each one, from 921600 at the
    // first to 230400 here.
    EXPECT_EQ(sim_coprocessor_bootloader_status().line_baud, 230400u) << "the third attempt at the third rate";
    EXPECT_EQ(sim_coprocessor_bootloader_status().image_type, 'B');
}

TEST_F(UpdateCliTest, AMissingImageIsReportedOnceAndNotRetried) {
    uint32_t boots = sim_coprocessor_status().boots;
    std::string out = run_command("917 /ext/none.rps");
    // The whole output is compared, so a retry line or a second report of the missing file would
    // fail the test.
    EXPECT_EQ(out, "Starting update...\r\nFirmware file not found: /ext/none.rps.\r\n");
    EXPECT_EQ(sim_coprocessor_status().boots, boots);
}

TEST_F(UpdateCliTest, TheProbeAndItsUsageLineNeedTheDebugFlag) {
    // Cleared explicitly, so the result does not depend on what the flag was before.
    ASSERT_TRUE(run([] { mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug); }));
    std::string out = run_command("917_probe");
    // Without the flag the probe is treated like an unknown command: the usage text appears and
    // does not list it.
    EXPECT_EQ(out, "Usage:\r\nupdate <917|917_ta|install|install_tar|install_web> path\r\n");

    ASSERT_TRUE(run([] { mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug); }));
    // An unknown word brings up the usage text, which now lists the probe.
    EXPECT_EQ(run_command("bogus"), "Usage:\r\nupdate <917|917_ta|917_probe|install|install_tar|install_web> path\r\n");
    out = run_command("917_probe");
    EXPECT_EQ(out, std::string("Probing...\r\nSuccess\r\nBootLoader Version ") + kSimBootloaderVersion + "\r\n");
    // Cleared again so that this test does not leave the flag set behind it.
    ASSERT_TRUE(run([] { mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug); }));
}

/* With the updater service beside the storage service. */
class UpdateCliBundleTest : public UpdateCliTest {
protected:
    // Storage is already running from the base class. The clock hardware is initialised before the
    // updater service is started.
    void SetUp() override {
        UpdateCliTest::SetUp();
        mivo_test::LastingSetUp lasting;
        ASSERT_TRUE(run([] {
            mivo_hal_rtc_init_early();
            mivo_hal_rtc_init();
            updater_host::start_service();
        }));
    }
};

TEST_F(UpdateCliBundleTest, BundleInstallsStopAtTheFirstFailedStep) {
    // Each case stops at a different step: unpacking, preparing, and the check that comes before a
    // download. The second and third expected texts are only beginnings, so the reason that
    // follows them is left open.
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"install_tar /ext/corrupt.tar", "Update unpack TAR failed: Failed to unpack tar file\r\n"},
        {"install /ext/none/update.json", "Update preparation failed: "},
        /* No checksum: refused before anything is fetched while the Debug flag is off. */
        {"install_web http://10.0.2.2:1/bundle.tar", "Update not allowed: "},
    };
    // More than one 512-byte tar block, but filled with the letter Z, which is no octal digit, so
    // the header checksum cannot match.
    put("/ext/corrupt.tar", std::string(700, '\x5a'));
    for(const Case& c : cases) {
        std::string out = run_command(c.args);
        EXPECT_EQ(out.find("Installing update bundle from: "), 0u) << c.args << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.args << out;
        // A restart message would mean that the command went on past the failed step.
        EXPECT_EQ(out.find("rebooting"), std::string::npos) << c.args << out;
    }
}

} // namespace
