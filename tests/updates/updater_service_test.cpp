/* The updater service running beside the storage service, a test power record, a test
 * co-processor information list and an HTTP server inside the device: session rules, the whole
 * install pipeline into boot mode Update, aborts, checks and the auto-update timer, in stepped
 * time with the board's real-time clock set by the tests. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "card/card.h"
#include "fake_power_service.h"
#include "fake_sl_info.h"
#include "hal_test.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_nvm.h"
#include "mivo_hal_rtc.h"
#include "mivo_hal_version.h"
#include "datetime/datetime.h"
#include "network_fixture.h"
#include "storage_fixture.h"
#include "test_http_server.h"
#include "toolbox/crc32/crc32.h"
#include "toolbox/digest/digest_calc.h"
#include "toolbox/tar/tar_archive.h"
#include "update_config.h"
#include "updater.h"
#include "updater_session.h"
#include "updater_settings.h"
#include "version/version.h"

using namespace network_test;
using storage_test::read_file;
using storage_test::write_file;

namespace {

// Handles to the two services, filled in once by SetUpTestSuite and used by the helpers and tests
// below, which therefore work only after it has run.
Updater* g_updater = nullptr;
Storage* g_storage = nullptr;

// The services are started once for the whole suite and keep running from test to test. SetUp puts
// the outside world back to a known state: battery, USB, co-processor keys, boot mode, debug flag
// and the files of a started update. It does not touch the updater's settings, so a test that
// changes them has to restore the defaults itself.
class UpdaterServiceTest : public NetworkTest {
protected:
    static void SetUpTestSuite() {
        // The board comes first and the card is configured before the storage service starts on
        // it.
        board = new hal_test::FreshBoard();
        sim_card_write_config("ok", 8192, 0);
        // Lives to the end of this function, so it covers what the long-lived services allocate
        // while starting.
        mivo_test::LastingSetUp lasting;
        g_storage = storage_test::start_storage_service();
        ASSERT_TRUE(run([] {
            mivo_hal_rtc_init_early();
            mivo_hal_rtc_init();
            // The power record and the information list exist before the updater's thread is
            // started, so the service finds them from its first step.
            fake_power_service::create();
            fake_sl_info::create();
            MivoThread* thread = mivo_thread_alloc_ex("UpdaterSvc", 4096, updater_srv, nullptr);
            mivo_thread_set_appid(thread, "updater");
            mivo_thread_start(thread);
            // Opened once and shared by the tests of the suite.
            g_updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
        }));
    }
    void SetUp() override {
        NetworkTest::SetUp();
        ASSERT_TRUE(run([] {
            PowerInfo info{};
            // Well above the 40 percent a session needs, so only the test about the charge has to
            // think about it.
            info.charge = 80;
            fake_power_service::set_info(info);
            fake_power_service::set_usb_connected(false);
            fake_sl_info::clear();
            // These four values mean no signature and no encryption, which gives device flags of
            // 0. The bundles built below carry no security flags, so the two agree and the
            // security check passes.
            fake_sl_info::set("sl_nwp_signature", "false");
            fake_sl_info::set("sl_m4_signature", "false");
            fake_sl_info::set("sl_nwp_encrypt", "none");
            fake_sl_info::set("sl_m4_encrypt", "false");
            fake_sl_info::set_ready(true);
            // A completed installation leaves boot mode Update behind, and the tests of failing
            // bundles expect Normal.
            mivo_hal_nvm_set_boot_mode(MivoHalNvmBootModeNormal);
            /* Plain http to the test server. */
            mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            // Left over from a good run, the pointer file would make the checks fail that no
            // pointer was written.
            storage_simply_remove(g_storage, UPDATE_POINTER_FILE_PATH);
            storage_simply_remove(g_storage, UPDATER_SESSION_FILE_PATH);
        }));
    }
    static inline hal_test::FreshBoard* board = nullptr;
};

/* Waits in stepped time for `done`. */
bool wait_for(const std::function<bool()>& done, uint32_t limit_ms = 60000) {
    // Asks every 10 ms, so the default limit allows 6000 rounds. The condition is asked once more
    // on return, which means that a change during the last step still counts. `done` is called
    // many times and must bear that.
    for(uint32_t waited = 0; !done() && waited < limit_ms; waited += 10) mivo_delay_ms(10);
    return done();
}

UpdaterUpdateState update_state() {
    UpdaterUpdateState state;
    // Copies the current state out, so the fields a test reads from one copy belong together.
    mivo_state_get(updater_get_update_state(g_updater), &state);
    return state;
}

bool session_is_open() {
    // Finds out by trying: Busy means somebody else holds the session.
    const UpdaterStatus status = updater_session_start(g_updater);
    // When the attempt succeeds, the probe itself holds the session and must give it back at once,
    // or the next call would see its own session. A refusal for another reason, such as a low
    // battery, also counts as not open.
    if(status == UpdaterStatusOk) updater_session_stop(g_updater);
    return status == UpdaterStatusBusy;
}

/* A bundle tar holding a manifest and a stage image; in a body. */
struct Bundle {
    std::string tar;
    std::string sha256;
};

// The CRC is a parameter of its own and not taken from `stage`, so that a test can build a bundle
// whose manifest and stage disagree. The files are written to a scratch folder, packed, read back
// into memory and removed again.
Bundle make_bundle(const std::string& stage, uint32_t crc) {
    const std::string manifest = R"({"version":1,"target":)" + std::to_string(mivo_hal_version_get_hw_target()) +
                                 R"(,"updater_stage":"stage.bin","updater_stage_crc32":)" + std::to_string(crc) +
                                 R"(,"updater_dfu":"fw.dfu","update_name":"test"})";
    // Starts from an empty folder, since whatever lies in it goes into the archive.
    storage_simply_remove_recursive(g_storage, "/ext/src");
    storage_simply_mkdir(g_storage, "/ext/src");
    EXPECT_TRUE(write_file(g_storage, "/ext/src/update.json", manifest));
    EXPECT_TRUE(write_file(g_storage, "/ext/src/stage.bin", stage));
    EXPECT_TRUE(write_file(g_storage, "/ext/src/fw.dfu", "firmware"));
    TarArchive* archive = tar_archive_alloc(g_storage);
    EXPECT_TRUE(tar_archive_open(archive, "/ext/bundle_src.tar", TarOpenModeWrite));
    // The empty name puts the files at the root of the archive, so that unpacking gives
    // update.json and stage.bin directly in the staging folder.
    EXPECT_TRUE(tar_archive_add_dir(archive, "/ext/src", ""));
    // Has to happen before the archive is read back or hashed, since until then it is not
    // complete.
    EXPECT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);
    Bundle bundle;
    bundle.tar = read_file(g_storage, "/ext/bundle_src.tar");
    File* file = storage_file_alloc(g_storage);
    MivoString* sha = mivo_string_alloc();
    // Hashes the finished file, so the digest always fits the bundle, even when the stage inside
    // was damaged on purpose.
    EXPECT_TRUE(sha256_string_calc_file(file, "/ext/bundle_src.tar", sha, nullptr));
    // Copied into the result before the string is freed on the next line.
    bundle.sha256 = mivo_string_get_cstr(sha);
    mivo_string_free(sha);
    storage_file_free(file);
    // Nothing of the bundle stays on the card; what the updater later stores there must have come
    // through the download.
    storage_simply_remove(g_storage, "/ext/bundle_src.tar");
    storage_simply_remove_recursive(g_storage, "/ext/src");
    return bundle;
}

std::string stage_image() {
    std::string image(3000, '\0');
    // A running pattern in place of one repeated byte, so missing or misplaced data is likely to
    // show. It begins 1, 14, 27, and at index 20 the value 261 is cut to 5.
    for(size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
    return image;
}

uint32_t crc_of(const std::string& bytes) {
    return crc32_calc_buffer(0, bytes.data(), bytes.size());
}

TEST_F(UpdaterServiceTest, ASessionNeedsChargeOrDebugWithUsbAndIsExclusive) {
    // The limit is 40 percent: 39 is refused and 40 accepted. Below it, the debug flag and USB
    // together open a session even at 10, while either of them alone does not.
    struct Case {
        uint8_t charge;
        bool debug;
        bool usb;
        UpdaterStatus expected;
    } cases[] = {
        {39, false, false, UpdaterStatusBatteryLow},
        {39, false, true, UpdaterStatusBatteryLow},
        {40, false, false, UpdaterStatusOk},
        {10, true, true, UpdaterStatusOk},
        {10, true, false, UpdaterStatusBatteryLow},
    };
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            PowerInfo info{};
            info.charge = c.charge;
            fake_power_service::set_info(info);
            fake_power_service::set_usb_connected(c.usb);
            if(c.debug) {
                mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            } else {
                mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            }
            const UpdaterStatus status = updater_session_start(g_updater);
            EXPECT_EQ(status, c.expected) << int(c.charge) << " " << c.debug << " " << c.usb;
            if(status == UpdaterStatusOk) {
                // The second start comes from the same caller and is refused all the same: a
                // session is not counted, so one stop closes it.
                EXPECT_EQ(updater_session_start(g_updater), UpdaterStatusBusy);
                // Without this the next case would get Busy in place of its expected status.
                updater_session_stop(g_updater);
            }
        }
    }));
}

TEST_F(UpdaterServiceTest, AGoodBundleEndsInBootModeUpdateAndAReset) {
    ASSERT_TRUE(run([&] {
        const std::string stage = stage_image();
        const Bundle bundle = make_bundle(stage, crc_of(stage));
        test_http::Server server;
        server.start();
        server.put("/b.tar", {.body = bundle.tar});
        // The fake power service counts across tests, so the test compares with the number before
        // it and not with 0.
        const uint32_t reboots = fake_power_service::reboots();
        // The caller opens the session before it asks for the installation; the updater closes it
        // when the work has ended, which the wait further down relies on.
        ASSERT_EQ(updater_session_start(g_updater), UpdaterStatusOk);
        updater_install_from_url(g_updater, server.url("/b.tar").c_str(), bundle.sha256.c_str());
        // The fake just counts the request, so the device runs on and the files and state can be
        // examined afterwards.
        ASSERT_TRUE(wait_for([&] { return fake_power_service::reboots() > reboots; }));
        EXPECT_EQ(mivo_hal_nvm_get_boot_mode(), MivoHalNvmBootModeUpdate);
        // The pointer must name the manifest in the staging folder, since this is how the next
        // boot finds the update.
        EXPECT_EQ(read_file(g_storage, UPDATE_POINTER_FILE_PATH), UPDATER_DEFAULT_MANIFEST_PATH);
        EXPECT_EQ(read_file(g_storage, "/ext/update/staging/stage.bin"), stage);
        EXPECT_NE(read_file(g_storage, UPDATER_SESSION_FILE_PATH).find("do_update_u5_firmware"), std::string::npos);
        // The session can still be open for a moment after the reboot was asked for. Waiting makes
        // the state read below the final one.
        ASSERT_TRUE(wait_for([] { return !session_is_open(); }));
        const UpdaterUpdateState state = update_state();
        // The closing event keeps the last action and the download figures, so one read tells how
        // far the installation came and how much it received.
        EXPECT_EQ(state.event, UpdaterUpdateEventSessionStop);
        EXPECT_EQ(state.action, UpdaterUpdateActionInstallationApply);
        EXPECT_EQ(state.as_download.received_size, bundle.tar.size());
        server.stop();
    }));
}

// Every case must end its session by itself with the failing step and status in the state, and
// leave no trace that would start an update: no reboot, boot mode Normal, no pointer file.
TEST_F(UpdaterServiceTest, ABundleThatFailsAStepIsNotInstalled) {
    const std::string stage = stage_image();
    struct Case {
        const char* name;
        bool debug;
        bool bad_stage_crc;
        // "<upper>" is the right digest in capital letters. "<missing>" keeps the right digest and
        // asks for a path that the server does not have.
        const char* sha; /* "<bundle>": the bundle's own */
        UpdaterUpdateAction action; /* the step that fails */
        UpdaterStatus status;
    } cases[] = {
        {"a flipped bit in the stage", true, true, "<bundle>", UpdaterUpdateActionInstallationPrepare,
            UpdaterStatusInstallationPrepareManifestInvalid},
        {"upper-case SHA-256", true, false, "<upper>", UpdaterUpdateActionShaVerification, UpdaterStatusShaMismatch},
        {"plain http outside debug mode", false, false, "<bundle>", UpdaterUpdateActionDownload,
            UpdaterStatusDownloadFailure},
        {"a missing bundle", true, false, "<missing>", UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure},
    };
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            std::string image = stage;
            // Taken from the undamaged stage, so after the flip below the manifest names a CRC the
            // stage no longer has.
            const uint32_t crc = crc_of(stage);
            // Changes one bit before the bundle is built. The SHA-256 covers the damaged bundle
            // and matches, so download and digest pass and the CRC check during preparation has to
            // catch it.
            if(c.bad_stage_crc) image[100] ^= 0x04;
            const Bundle bundle = make_bundle(image, crc);
            test_http::Server server;
            server.start();
            server.put("/b.tar", {.body = bundle.tar});
            std::string sha = bundle.sha256;
            if(std::string(c.sha) == "<upper>") {
                // Digits stay as they are and the letters a to f change, which the updater must
                // treat as a different digest.
                for(char& ch : sha) ch = static_cast<char>(toupper(ch));
            }
            const std::string url = server.url(std::string(c.sha) == "<missing>" ? "/none.tar" : "/b.tar");
            // SetUp has set the flag; it is cleared here for the one case that needs plain http to
            // be refused.
            if(!c.debug) mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            const uint32_t reboots = fake_power_service::reboots();
            ASSERT_EQ(updater_session_start(g_updater), UpdaterStatusOk) << c.name;
            updater_install_from_url(g_updater, url.c_str(), sha.c_str());
            // Nobody calls updater_session_stop() here: a failed step has to close the session on
            // its own.
            ASSERT_TRUE(wait_for([] { return !session_is_open(); })) << c.name;
            const UpdaterUpdateState state = update_state();
            EXPECT_EQ(state.action, c.action) << c.name;
            EXPECT_EQ(state.status, c.status) << c.name;
            EXPECT_EQ(fake_power_service::reboots(), reboots) << c.name;
            EXPECT_EQ(mivo_hal_nvm_get_boot_mode(), MivoHalNvmBootModeNormal) << c.name;
            EXPECT_FALSE(storage_file_exists(g_storage, UPDATE_POINTER_FILE_PATH)) << c.name;
            if(!c.debug) {
                // The address is refused before any connection is made, so the server must not
                // have seen a single request.
                EXPECT_TRUE(server.requests().empty()) << c.name;
            }
            // Set again for the next case, as SetUp runs once per test and not once per case.
            mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            server.stop();
        }
    }));
}

TEST_F(UpdaterServiceTest, AnAbortedDownloadEndsTheStepAndTheSession) {
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        // 50 pieces of 512 bytes, one every 100 ms, take about 5 seconds for 25600 bytes. That
        // leaves most of the body still to come when the abort arrives after one second.
        server.put("/slow.tar", {.body = std::string(50 * 512, 'z'), .piece_size = 512, .piece_interval_ms = 100});
        ASSERT_EQ(updater_session_start(g_updater), UpdaterStatusOk);
        // The digest is a dummy: the download is aborted before it would be compared.
        updater_install_from_url(g_updater, server.url("/slow.tar").c_str(), "00");
        // Waits until the download has shown itself in the state, so that the abort hits a running
        // transfer and not the moment before it starts.
        ASSERT_TRUE(wait_for([] { return update_state().event == UpdaterUpdateEventActionProgress ||
                                         update_state().event == UpdaterUpdateEventDetailChange; }));
        mivo_delay_ms(1000);
        updater_abort_download(g_updater);
        // Shorter than the default limit, since an abort should end the session soon.
        ASSERT_TRUE(wait_for([] { return !session_is_open(); }, 10000));
        const UpdaterUpdateState state = update_state();
        EXPECT_EQ(state.action, UpdaterUpdateActionDownload);
        EXPECT_EQ(state.status, UpdaterStatusDownloadAbort);
        // The part already received must not stay on the card as if it were a bundle.
        EXPECT_FALSE(storage_file_exists(g_storage, UPDATER_DEFAULT_BUNDLE_PATH));
        server.stop();
    }));
}

UpdaterSettings settings_with(const std::function<void(UpdaterSettings*)>& change) {
    // Starts from the defaults, so a test names just the fields it changes and the rest stays
    // valid.
    UpdaterSettings settings;
    updater_settings_default(&settings);
    change(&settings);
    return settings;
}

void set_clock(int hour, int minute) {
    DateTimeMs now{};
    now.dt.date = {2026, 12, 16, 3};
    // The seconds are set to 0, so the minute changes exactly 60 seconds later; the auto-update
    // test counts on that.
    now.dt.time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), 0};
    mivo_hal_rtc_set_datetime(&now);
}

TEST_F(UpdaterServiceTest, AutoUpdatesRunOnlyInTheirWindowAndNotWhilePaused) {
    struct Case {
        // Start and end are minutes since midnight: 1320 to 120 is 22:00 to 02:00. Inside the
        // window the attempt goes on and finds no update, so "no update available" is the proof
        // that the window let it through. Attempts at 02:00 and 21:59 fall just outside, and 600
        // to 600 is an empty window.
        int32_t start, end;
        int hour, minute; /* of the attempt */
        const char* line;
    } cases[] = {
        {1320, 120, 23, 59, "Autoupdate: skipped, no update available"},
        {1320, 120, 1, 59, "Autoupdate: skipped, no update available"},
        {1320, 120, 2, 0, "Autoupdate: skipped, outside time window (02:00)"},
        {1320, 120, 21, 59, "Autoupdate: skipped, outside time window (21:59)"},
        {600, 600, 10, 0, "Autoupdate: skipped, outside time window (10:00)"},
    };
    /* Run after the other tests, a block of the lasting services grows by a few bytes here. */
    mivo_test::allow_heap_growth("lasting services' buffers");
    ASSERT_TRUE(run([&] {
        // With the flag set the attempt would be skipped for that reason, as the last part of this
        // test shows, and the window would not come into play.
        mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
        for(const Case& c : cases) {
            const UpdaterSettings settings = settings_with([&](UpdaterSettings* s) {
                s->autoupdate_interval_start = c.start;
                s->autoupdate_interval_end = c.end;
                // One attempt per minute, in milliseconds, which is why the waits below are about
                // 60000 long.
                s->autoupdate_attempt_delay = 60000;
            });
            // Setting the settings starts a new period, so it has to come right before the clock
            // is set and the wait begins.
            ASSERT_TRUE(updater_set_settings(g_updater, &settings));
            mivo_test::LogCapture log;
            /* The attempt comes one period after the settings: the clock is read then. */
            int minute = c.hour * 60 + c.minute - 1;
            // An attempt at 00:00 would need the clock at -1, which becomes 1439 or 23:59. For the
            // attempt at 02:00 the clock is set to 01:59, still inside the window, and leaves it
            // during the wait.
            if(minute < 0) minute += 1440;
            set_clock(minute / 60, minute % 60);
            // Half a second more than the period, so the attempt and its log line are in before
            // the text is searched.
            mivo_delay_ms(60500);
            EXPECT_NE(log.text().find(c.line), std::string::npos) << c.line << "\n" << log.text();
        }
        /* Pauses nest: two pauses and one resume leave it paused. */
        updater_pause_autoupdates(g_updater);
        updater_pause_autoupdates(g_updater);
        // One resume against two pauses; the attempt in the next minute must still be skipped.
        updater_resume_autoupdates(g_updater);
        {
            mivo_test::LogCapture log;
            // A whole period, so one attempt falls into this capture.
            mivo_delay_ms(60000);
            EXPECT_NE(log.text().find("Autoupdate: skipped, on pause"), std::string::npos) << log.text();
        }
        // The second resume balances the second pause and lets attempts go on.
        updater_resume_autoupdates(g_updater);
        // Gives the next attempt another known reason to stop, so its log line proves that the
        // pause is over without an update being looked for.
        mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
        {
            mivo_test::LogCapture log;
            mivo_delay_ms(60000);
            EXPECT_EQ(log.text().find("on pause"), std::string::npos) << log.text();
            EXPECT_NE(log.text().find("Autoupdate: skipped, debug is enabled"), std::string::npos) << log.text();
        }
        // The service outlives this test, and its one-minute attempts and narrow windows must not
        // reach later ones.
        const UpdaterSettings defaults = settings_with([](UpdaterSettings*) {});
        ASSERT_TRUE(updater_set_settings(g_updater, &defaults));
    }));
}

TEST_F(UpdaterServiceTest, ACheckFindsAnyVersionButTheRunningOne) {
    const std::string running = updater_get_active_version();
    // The order matters. The first case leaves a found update in the service, and the second,
    // which finds nothing, checks that this one is still reported.
    struct Case {
        // A version counts as available when it differs from the running one. No order is applied,
        // so even "0.0.1-older" is offered.
        std::string listed;
        UpdaterCheckResult result;
    } cases[] = {
        {"0.0.1-older", UpdaterCheckResultAvailable},
        {running, UpdaterCheckResultNotAvailable},
    };
    /* The service keeps the last found update's texts, and the checker its last hit, for good. */
    mivo_test::allow_heap_growth("the last found update's texts");
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            test_http::Server server;
            server.start();
            // One channel, one version and one file. The target is written as the letter r and the
            // hardware target's number, the form the directory search compares with.
            const std::string dir = R"({"channels":[{"id":"release","versions":[{"version":")" + c.listed +
                                    R"(","changelog":"notes","files":[{"target":"r)" +
                                    std::to_string(mivo_hal_version_get_hw_target()) +
                                    R"(","type":"update_tgz","url":"https://u/b.tgz","sha256":"ab"}]}]}]})";
            server.put("/directory.json", {.body = dir});
            const std::string url = server.url("/directory.json");
            const UpdaterSettings settings =
                settings_with([&](UpdaterSettings* s) { snprintf(s->check_url, sizeof(s->check_url), "%s", url.c_str()); });
            ASSERT_TRUE(updater_set_settings(g_updater, &settings));
            // Ok means that the check was started; its result comes later through the check state.
            ASSERT_EQ(updater_check_for_update(g_updater), UpdaterStatusOk);
            UpdaterCheckState state{};
            // Each round copies the state into the variable outside the lambda, so after the wait
            // it holds the state with the Stop event and its result.
            ASSERT_TRUE(wait_for([&] {
                mivo_state_get(updater_get_check_state(g_updater), &state);
                return state.event == UpdaterCheckEventStop;
            }));
            EXPECT_EQ(state.result, c.result) << c.listed;
            MivoString* version = mivo_string_alloc();
            MivoString* changelog = mivo_string_alloc();
            // The caller provides the strings it wants filled and null for the texts it does not
            // need, here the three in the middle. It also frees its strings afterwards.
            const UpdateCheckInfo info{version, nullptr, nullptr, nullptr, changelog};
            updater_get_check_info(g_updater, &info);
            /* The last available one stays what the info says. */
            EXPECT_STREQ(mivo_string_get_cstr(version), "0.0.1-older");
            EXPECT_STREQ(mivo_string_get_cstr(changelog), "notes");
            mivo_string_free(version);
            mivo_string_free(changelog);
            server.stop();
        }
        // The servers are stopped by now, so their address must not stay in the settings of the
        // running service.
        const UpdaterSettings defaults = settings_with([](UpdaterSettings*) {});
        ASSERT_TRUE(updater_set_settings(g_updater, &defaults));
    }));
}

} // namespace
