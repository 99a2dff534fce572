/* The Matter settings app over test records of the Matter service's commissioning side, the
 * Wi-Fi service and the lights: the pairing codes, the commissioning screens, a result shown
 * once, and forgetting all pairings only after a confirmation. */
#include <gtest/gtest.h>

#include "app_host.h"
#include "fake_lights.h"
#include "fake_matter_commissioning.h"
#include "fake_wifi_service.h"
#include "heap_leak_check.h"
#include "matter_settings.h"
#include "mivo_hal_rtc.h"
#include "mivo_test.h"

// Drives the Matter settings app by key presses and checks the text on both screens, the calls
// made to the lights and the requests sent to the desktop. SetUp creates the fake services before
// any app starts, and a test then adjusts them, opens the app and presses keys. Commissioning
// progress comes in through publish(), which also gives the app time to react, while a result from
// before the start is planted with set_fabrics() and a timestamp.
APP_HOST_SETTINGS_APP(matter_settings_entry, MATTER_SETTINGS_APP_NAME, MATTER_SETTINGS_APP_ID, 4096)

namespace {

class MatterSettingsTest : public app_host::AppTest {
protected:
    // A fatal failure in the base set-up only leaves that function, so it is checked here before
    // the fakes are created on a half-built host.
    void SetUp() override {
        AppTest::SetUp();
        if(HasFatalFailure()) return;
        mivo_test::LastingSetUp lasting;
        run([] {
            mivo_hal_rtc_init_early();
            mivo_hal_rtc_init();
            fake_matter_commissioning::create();
            fake_wifi_service::create();
            fake_lights::create();
            matter_settings_status_ack_ensure();
            // Wi-Fi is connected by default because pairing without it goes to the Wi-Fi settings
            // instead of showing the codes.
            fake_wifi_service::set_info(fake_wifi_service::connected("Office", 10, 0, 2, 15));
        });
    }
    // The assertion ends only this helper, so a failed start is recorded and the calling test
    // still runs its next lines.
    void open() { ASSERT_EQ(start_app(MATTER_SETTINGS_APP_ID), LoaderStatusOk); }
    int64_t now_ms() {
        int64_t now = 0;
        run([&] { now = int64_t(mivo_hal_rtc_get_timestamp_ms()); });
        return now;
    }
    // The 20 ticks afterwards let the app receive the status and redraw before the test reads the
    // screen.
    void publish(MatterCommissioningStatus status) {
        run([status] { fake_matter_commissioning::publish(status); });
        mivo_test::advance(20);
    }
};

TEST_F(MatterSettingsTest, PairingShowsTheCodesThenTheCommissioningOutcome) {
    open();
    EXPECT_TRUE(shows(kBack, "Pair device")) << screen_text(kBack);
    EXPECT_FALSE(shows(kBack, "Forget all pairings")) << "no fabric to forget";
    press(InputKeyOk);
    EXPECT_TRUE(shows(kFront, "Look at back\nscreen")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "Ready to pair|Manual code:|3497-011-2332")) << screen_text(kBack);
    // take() also empties the record: the second call below lists only what was sent since this
    // one. Leaving the code screen must undo both calls made here, with a black preset and a reset
    // of the same override.
    EXPECT_EQ(fake_lights::take(), (std::vector<std::string>{"override 2 100", "preset 4 ffffff"}));

    publish(MatterCommissioningStatusStarted);
    EXPECT_TRUE(shows(kBack, "Connecting...|Might take a few minutes")) << screen_text(kBack);
    EXPECT_EQ(fake_lights::take(), (std::vector<std::string>{"preset 0 000000", "reset 2"}));
    /* Back does nothing while the controller works. */
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "Connecting..."));
    publish(MatterCommissioningStatusComplete);
    EXPECT_TRUE(shows(kBack, "Connected")) << screen_text(kBack);
    // With the outcome known, Back works again and returns to the menu.
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "Pair device")) << screen_text(kBack);
}

/* The pairing card is found by its view's class name, and its QR code by its own class name
 * inside it, holding a code; both go with the card. */
TEST_F(MatterSettingsTest, ThePairingCardAndItsQrCodeAreFoundByTheirClassNames) {
    open();
    press(InputKeyOk);
    EXPECT_EQ(class_text(kBack, "widget-matter-code-view"), "Ready to pair|Manual code:|3497-011-2332");
    EXPECT_TRUE(shows_qr_code_in(kBack, "widget-matter-code-view"));
    publish(MatterCommissioningStatusStarted);
    EXPECT_EQ(class_text(kBack, "widget-matter-code-view"), std::nullopt);
    // on_class() reports whether an object of that class was found, so the callback has nothing to
    // do.
    EXPECT_FALSE(on_class(kBack, "qr_code-qr", [](lv_obj_t*) {}));
}

TEST_F(MatterSettingsTest, AResultFromWhileTheAppWasClosedIsShownOnce) {
    mivo_test::advance(2000);
    // The result is stamped with the current time and is 1000 ticks old when the app opens.
    fake_matter_commissioning::set_fabrics(1, MatterCommissioningStatusComplete, now_ms());
    mivo_test::advance(1000);
    open();
    EXPECT_TRUE(shows(kBack, "Connected")) << screen_text(kBack);
    press(InputKeyBack);
    // The one fabric set above is what brings the forget entry into the menu.
    EXPECT_TRUE(shows(kBack, "Pair device|▶|Forget all pairings")) << screen_text(kBack);
    ASSERT_TRUE(stop_app());
    // What was already shown is remembered across the app's stop, so the same result does not come
    // up on the second start.
    open();
    EXPECT_FALSE(shows(kBack, "Connected")) << "shown a second time";
    EXPECT_TRUE(shows(kBack, "Pair device"));
}

TEST_F(MatterSettingsTest, ForgetAllPairingsAsksFirst) {
    // Two fabrics but no commissioning result, so the app opens straight at its menu.
    fake_matter_commissioning::set_fabrics(2, MatterCommissioningStatusNeverStarted, 0);
    open();
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Forget all pairings?")) << screen_text(kBack);
    EXPECT_EQ(fake_matter_commissioning::factory_resets(), 0u);
    /* Cancel is preselected. */
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Pair device")) << screen_text(kBack);
    EXPECT_EQ(fake_matter_commissioning::factory_resets(), 0u);
    // The same way in again, but Down moves off Cancel before OK, and exactly one reset must
    // follow.
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyDown);
    press(InputKeyOk);
    EXPECT_EQ(fake_matter_commissioning::factory_resets(), 1u);
}

TEST_F(MatterSettingsTest, PairingWithoutWifiOpensTheWifiSettings) {
    // Replaces the connected state from SetUp before the app starts.
    run([] { fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateDisconnected)); });
    open();
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"wifi_settings -"}));
    // The Wi-Fi check comes before the commissioning window is asked for, so none was opened.
    EXPECT_EQ(fake_matter_commissioning::windows_opened(), 0u);
}

TEST_F(MatterSettingsTest, AServiceThatDoesNotAnswerShowsTheBrokenScreen) {
    fake_matter_commissioning::set_result(MatterStatusTimeout);
    open();
    EXPECT_TRUE(shows(kFront, "Contact support")) << screen_text(kFront);
    // Back on the broken screen leaves for the settings menu, not for the app's own menu.
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu matter_settings"}));
}

} // namespace

namespace {

/* The pairing screen with its codes, drawn with the card's own fonts and pictures. */
TEST_F(MatterSettingsTest, PairingScreenMatchesItsReviewedPicture) {
    // The fonts and pictures have to be on the card before the app opens, or the screen would be
    // drawn without them.
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings", "/ext/apps_assets/matter_settings"}) {
        lay_card_assets(folder);
    }
    open();
    press(InputKeyOk);
    // Stops here if another screen is showing, so that the picture is compared only for the
    // pairing card.
    ASSERT_TRUE(shows(kBack, "Ready to pair")) << screen_text(kBack);
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(SETTINGS_REFERENCE_DIR, SETTINGS_OUTPUT_DIR, "matter_pairing"));
}

} // namespace
