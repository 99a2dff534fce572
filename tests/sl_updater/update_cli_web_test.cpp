/* The "update install_web" command in a shell against a server inside the device: Ctrl-C on the
 * terminal while the bundle downloads aborts the download and leaves no partial bundle. In
 * stepped time. */
#include <string>

#include "command_run.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "network_card_fixture.h"
#include "storage.h"
#include "test_http_server.h"
#include "update_cli.h"
#include "updater_host.h"
#include "updater.h"

using namespace network_test;

namespace {

/* The storage of the card with the updater service beside it, on a device with the Debug flag
 * (plain HTTP and a bundle without its checksum are allowed). */
class UpdateCliWebTest : public NetworkCardTest {
protected:
    static void SetUpTestSuite() {
        NetworkCardTest::SetUpTestSuite();
        mivo_test::LastingSetUp lasting;
        ASSERT_TRUE(run([] {
            mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            updater_host::start_service();
        }));
    }

    static bool bundle_exists() { return storage_common_stat(storage, UPDATER_DEFAULT_BUNDLE_PATH, nullptr) == FSE_OK; }
};

/* What the command printed until it ended, at most `limit_ms`. */
std::string read_to_end(mivo_test::CommandRun& cmd, uint32_t limit_ms) {
    std::string out;
    for(uint32_t waited = 0; !cmd.finished() && waited < limit_ms; waited += 50) out += cmd.take(50);
    return out + cmd.take(0);
}

TEST_F(UpdateCliWebTest, CtrlCDuringTheDownloadAbortsItAndLeavesNoPartialBundle) {
    ASSERT_TRUE(run([] {
        test_http::Server server;
        /* A quarter of the bundle, then silence: the download is under way until the client's
         * own silence limit, which Ctrl-C comes well before. */
        test_http::Resource bundle;
        bundle.body = std::string(64 * 1024, 'b');
        bundle.close_after = 16 * 1024;
        bundle.stall = true;
        server.put("/bundle.tar", bundle);
        server.start();
        mivo_test::CommandRun cmd(update_cli_command, "install_web " + server.url("/bundle.tar"));
        std::string out;
        for(uint32_t waited = 0; !bundle_exists() && !cmd.finished() && waited < 3000; waited += 10) out += cmd.take(10);
        ASSERT_TRUE(bundle_exists()) << "the download has begun writing the bundle\n" << out;
        ASSERT_FALSE(cmd.finished()) << out;
        const uint32_t interrupted_at = mivo_get_tick();
        cmd.send("\x03");
        out += read_to_end(cmd, 10000);
        EXPECT_TRUE(cmd.finished()) << out;
        /* The download client sees the stop within its poll of a second; its silence limit is
         * five seconds after the last byte. */
        EXPECT_LT(mivo_get_tick() - interrupted_at, 3000u) << "the abort, not the silence limit, ended it\n" << out;
        EXPECT_EQ(out.rfind("Installing update bundle from: ", 0), 0u) << out;
        EXPECT_NE(out.find("Download aborted by Ctrl-C: no bundle kept\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Download failed"), std::string::npos) << out;
        EXPECT_EQ(out.find("rebooting"), std::string::npos) << out;
        EXPECT_FALSE(bundle_exists());
        /* The session was stopped: the next install may start one. */
        auto* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
        EXPECT_EQ(updater_session_start(updater), UpdaterStatusOk);
        updater_session_stop(updater);
        mivo_record_close(RECORD_UPDATER);
        server.stop();
    }));
}

} // namespace
