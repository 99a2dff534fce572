/* The Firmware settings app over test records of the updater and the power service: checks with
 * each result, failed checks tried again with growing pauses, the install offer with the battery
 * rule, and the automatic-update settings. */
#include <gtest/gtest.h>

#include <cstring>

#include "app_host.h"
#include "fake_power_service.h"
#include "fake_updater_service.h"
#include "firmware_settings.h"
#include "heap_leak_check.h"
#include "mivo_hal_nvm.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"

// Drives the app through key presses and reads the text on its front and back screens, while fakes
// stand in for the updater and power services. A test first tells the fakes what to answer, then
// opens the app, presses keys and advances the test clock, and at last checks the screens or what
// the fake updater recorded. set_check_result() decides how a coming check ends, whereas
// publish_result() puts out a result without the app asking. Settings and results prepared for the
// app must be in place before open().
APP_HOST_SETTINGS_APP(firmware_settings_entry, FIRMWARE_SETTINGS_APP_NAME, FIRMWARE_SETTINGS_APP_ID, 4096)

namespace {

// Gives each test a fake updater, debug mode off and USB unplugged, so a test states only what
// differs from that.
class FirmwareSettingsTest : public app_host::AppTest {
protected:
    void create_power_record() override { fake_power_service::create(); }
    void SetUp() override {
        AppTest::SetUp();
        // A fatal failure in the base SetUp() leaves only that function, so it has to be checked
        // here before anything is built on top.
        if(HasFatalFailure()) return;
        mivo_test::LastingSetUp lasting;
        run([] {
            fake_updater_service::create();
            // The Channel row depends on this flag, so it must not carry over from an earlier
            // test.
            mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
        });
        fake_power_service::set_usb_connected(false);
    }
    // A failed ASSERT here ends open() alone; the calling test goes on to its next line.
    void open() { ASSERT_EQ(start_app(FIRMWARE_SETTINGS_APP_ID), LoaderStatusOk); }
    void debug(bool on) {
        run([on] { on ? mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug) : mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug); });
    }
};

TEST_F(FirmwareSettingsTest, MenuLineSaysNewWhileTheLastCheckFoundAnUpdate) {
    for(UpdaterCheckResult result : {UpdaterCheckResultNotAvailable, UpdaterCheckResultAvailable,
            UpdaterCheckResultFailure}) {
        // The entry is called directly with a descriptor instead of being started by the loader.
        // It then fills in the menu line and returns 0.
        run([&] {
            fake_updater_service::publish_result(result);
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            EXPECT_EQ(firmware_settings_entry(descriptor), 0);
            // Only an available update is marked; a failed check leaves the text as empty as a
            // check that found nothing.
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->menu_extra), result == UpdaterCheckResultAvailable ? "New" : "");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon),
                "/ext/apps_assets/firmware_settings/images/microchip_front_8x8.image");
            // Freed last, since the strings compared above belong to the descriptor.
            settings_app_descriptor_free(descriptor);
        });
    }
}

TEST_F(FirmwareSettingsTest, CheckWithNoUpdateShowsUpToDateThenTheMenu) {
    fake_updater_service::set_check_result(UpdaterCheckResultNotAvailable);
    open();
    press(InputKeyOk);
    EXPECT_TRUE(shows(kFront, "Up to date")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "Firmware is up to date|Current version 1.2.3")) << screen_text(kBack);
    // The two steps bracket a result page of about 3 s: it is still there after 2900 ms and has
    // given way to the menu after 3100 ms.
    mivo_test::advance(2900);
    EXPECT_TRUE(shows(kFront, "Up to date"));
    mivo_test::advance(200);
    EXPECT_TRUE(shows(kBack, "Check for update")) << screen_text(kBack);
    press(InputKeyBack);
    // Comparing the whole list also proves that Back made exactly one request, which names this
    // app to the settings menu.
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu firmware_settings"}));
}

/* The result an earlier check left is not the answer to this one. */
TEST_F(FirmwareSettingsTest, TheLastResultIsNotTakenForTheNewCheck) {
    // The old and the new result differ on purpose: "Up to date" could only come from the old one,
    // while a failed check is retried and keeps "Checking..." on the screen.
    run([] { fake_updater_service::publish_result(UpdaterCheckResultNotAvailable); });
    fake_updater_service::set_check_result(UpdaterCheckResultFailure);
    open();
    press(InputKeyOk);
    EXPECT_FALSE(shows(kFront, "Up to date")) << screen_text(kFront);
    EXPECT_TRUE(shows(kFront, "Checking...")) << screen_text(kFront);
}

/* A network that fails at once: the check is tried again with growing pauses, not in a tight
 * loop, and gives up 10 s after it began. */
TEST_F(FirmwareSettingsTest, FailedChecksBackOffAndGiveUpAfterTenSeconds) {
    fake_updater_service::set_check_result(UpdaterCheckResultFailure);
    open();
    press(InputKeyOk);
    mivo_test::advance(1000);
    // An upper bound, not an exact count, leaves the length of the pauses free while still
    // catching retries without any.
    EXPECT_LE(fake_updater_service::checks(), 3u) << "checks in a tight loop";
    // This makes 9800 ms since the key press, just short of the limit; the 400 ms further down
    // lead to 10200 ms, just past it.
    mivo_test::advance(8800);
    const uint32_t checks = fake_updater_service::checks();
    EXPECT_GE(checks, 4u);
    EXPECT_LE(checks, 7u);
    EXPECT_TRUE(shows(kFront, "Checking..."));
    mivo_test::advance(400);
    EXPECT_TRUE(shows(kFront, "Unable to check")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "Unable to check\nfor update"));
}

TEST_F(FirmwareSettingsTest, AvailableUpdateInstallsFromTheFoundAddress) {
    fake_updater_service::set_check_result(UpdaterCheckResultAvailable);
    fake_updater_service::set_update("2.0.0", "https://updates.example/2.0.0.tar", "abcd");
    open();
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Update available|2.0.0")) << screen_text(kBack);
    // The first Ok ran the check; this one accepts the offer. The install must receive both the
    // address and the "abcd" given to set_update().
    press(InputKeyOk);
    EXPECT_EQ(fake_updater_service::installs(), 1u);
    EXPECT_EQ(fake_updater_service::last_install(), "https://updates.example/2.0.0.tar abcd");
}

TEST_F(FirmwareSettingsTest, InstallWithLowBatteryWaitsForTheCharge) {
    run([] { fake_updater_service::publish_result(UpdaterCheckResultAvailable); });
    // The updater, not the power service, decides whether an install may start, so the refusal is
    // set there.
    fake_updater_service::set_allowance(UpdaterStatusBatteryLow);
    open();
    /* Opened with an update known: straight to the offer. */
    ASSERT_TRUE(shows(kBack, "Update available")) << screen_text(kBack);
    press(InputKeyOk);
    EXPECT_EQ(fake_updater_service::installs(), 0u);
    EXPECT_TRUE(shows(kBack, "Charge your ZOLT Bar|40% needed to start update")) << screen_text(kBack);
    // The state is changed before the event is published, so that the app finds the new value when
    // it handles the event. The short advance afterwards gives it time to do so.
    fake_power_service::set_usb_connected(true);
    run([] { fake_power_service::publish(PowerEventUsbConnectionStateUpdate); });
    mivo_test::advance(20);
    EXPECT_TRUE(shows(kBack, "Battery charging...|Update will start at 40%")) << screen_text(kBack);
    /* Still short of the allowance: stays. */
    run([] { fake_power_service::publish(PowerEventChargeAmountUpdate); });
    mivo_test::advance(20);
    EXPECT_TRUE(shows(kBack, "Battery charging..."));
    // A charge event alone did not move the page; now that the updater allows the install, the
    // same event brings the offer back, and one more Ok installs.
    fake_updater_service::set_allowance(UpdaterStatusOk);
    run([] { fake_power_service::publish(PowerEventChargeAmountUpdate); });
    mivo_test::advance(20);
    EXPECT_TRUE(shows(kBack, "Update available")) << screen_text(kBack);
    press(InputKeyOk);
    EXPECT_EQ(fake_updater_service::installs(), 1u);
}

TEST_F(FirmwareSettingsTest, ChannelShowsOnlyInDebugModeAndEveryChangeSavesTheWholeRecord) {
    // Starts with automatic updates off. The address and interval are filled in so that a save
    // which wrote only the edited field would show up as lost values.
    UpdaterSettings settings = {};
    strcpy(settings.check_url, "https://updates.example/dir");
    strcpy(settings.check_channel_id, "release");
    settings.check_interval = 3600000;
    fake_updater_service::set_settings(settings);

    open();
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kFront, "Auto-update")) << screen_text(kFront);
    EXPECT_FALSE(shows(kFront, "Channel"));
    EXPECT_TRUE(shows(kBack, "SETTINGS"));
    // Ok begins editing the switch and Up turns it on, which saves at once without a separate
    // confirmation.
    press(InputKeyOk);
    press(InputKeyUp);
    EXPECT_EQ(fake_updater_service::saves(), 1u);
    UpdaterSettings saved = fake_updater_service::saved_settings();
    EXPECT_TRUE(saved.autoupdate_enabled);
    EXPECT_STREQ(saved.check_url, "https://updates.example/dir");
    EXPECT_EQ(saved.check_interval, 3600000);
    // The app is closed before debug mode changes, so the Channel row is checked on a fresh start.
    ASSERT_TRUE(stop_app());

    debug(true);
    open();
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kFront, "Channel|‹|Rel")) << screen_text(kFront);
    /* To the channel, edit, one step down: "RC". */
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyDown);
    saved = fake_updater_service::saved_settings();
    EXPECT_STREQ(saved.check_channel_id, "release-candidate");
    // The local settings still hold false here; the true comes from the first save, so this run
    // began with the saved record and kept it.
    EXPECT_TRUE(saved.autoupdate_enabled);
    ASSERT_TRUE(stop_app());

    // This replaces the whole record, and debug mode is still on, so the row is visible and shows
    // "nightly" as "Dev".
    strcpy(settings.check_channel_id, "nightly");
    fake_updater_service::set_settings(settings);
    open();
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kFront, "Channel|‹|Dev")) << screen_text(kFront);
}

} // namespace

namespace {

/* A check that found the firmware up to date, drawn with the card's own fonts and pictures. */
TEST_F(FirmwareSettingsTest, UpToDateResultMatchesItsReviewedPicture) {
    // The assets have to be on the card before the app opens and draws with them.
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings", "/ext/apps_assets/firmware_settings"}) {
        lay_card_assets(folder);
    }
    fake_updater_service::set_check_result(UpdaterCheckResultNotAvailable);
    open();
    press(InputKeyOk);
    ASSERT_TRUE(shows(kFront, "Up to date")) << screen_text(kFront);
    // Half a second lets the page settle and is well within the 3 s or so that it stays up.
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(SETTINGS_REFERENCE_DIR, SETTINGS_OUTPUT_DIR, "firmware_up_to_date"));
}

} // namespace
