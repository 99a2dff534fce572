/* The Wi-Fi settings app over a test record of the Wi-Fi service: the screens follow the
 * service's state, the address reads as it should, and forgetting checks what the service
 * answered. */
#include <gtest/gtest.h>

#include "app_host.h"
#include "fake_wifi_service.h"
#include "heap_leak_check.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "wifi_settings_app.h"

// The entry function defined here is reached in two ways: the icon test calls wifi_settings_entry
// directly with a descriptor, while open() starts the app by its id.
APP_HOST_SETTINGS_APP(wifi_settings_entry, WIFI_SETTINGS_APP_NAME, WIFI_SETTINGS_APP_ID, 4096)

namespace {

class WifiSettingsTest : public app_host::AppTest {
protected:
    // A fatal failure in the base set-up only returns from that call, so it is checked here before
    // going on. The service record has to exist before a test calls set() or open().
    void SetUp() override {
        AppTest::SetUp();
        if(HasFatalFailure()) return;
        // Declared ahead of the run() call, so that it is in force while the service record is
        // created.
        mivo_test::LastingSetUp lasting;
        run([] { fake_wifi_service::create(); });
    }
    // Replaces the service's whole info and then steps time by 20, so a running app can follow the
    // change before the next check. Called before open(), it decides the state the app starts in.
    void set(const WifiInfo& info) {
        run([&] { fake_wifi_service::set_info(info); });
        mivo_test::advance(20);
    }
    // The assertion ends only this helper when the start fails; the test that called it goes on.
    void open() { ASSERT_EQ(start_app(WIFI_SETTINGS_APP_ID), LoaderStatusOk); }
};

TEST_F(WifiSettingsTest, MenuIconFollowsTheState) {
    // Connecting shares the error icons with reconnecting; only a plain disconnect gets the gray
    // front icon.
    const struct {
        WifiState state;
        const char* front;
        const char* back;
    } cases[] = {
        {WifiStateDisconnected, "wifi_front_gray_8x8.image", "wifi_back_11x11.image"},
        {WifiStateReconnecting, "wifi_front_error_8x8.image", "wifi_back_error_11x11.image"},
        {WifiStateConnecting, "wifi_front_error_8x8.image", "wifi_back_error_11x11.image"},
        {WifiStateConnected, "wifi_front_ok_8x8.image", "wifi_back_ok_11x11.image"},
    };
    for(const auto& c : cases) {
        set(fake_wifi_service::in_state(c.state));
        // The entry is called directly with a descriptor here, so no app is started: it fills in
        // title and icons and returns 0. Each round allocates and frees its own descriptor, so no
        // icon can linger from the state before.
        run([&] {
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            EXPECT_EQ(wifi_settings_entry(descriptor), 0);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Wi-Fi");
            EXPECT_EQ(std::string(mivo_string_get_cstr(descriptor->front_icon)),
                std::string("/ext/apps_assets/wifi_settings/images/") + c.front);
            EXPECT_EQ(std::string(mivo_string_get_cstr(descriptor->back_icon)),
                std::string("/ext/apps_assets/wifi_settings/images/") + c.back);
            settings_app_descriptor_free(descriptor);
        });
    }
}

TEST_F(WifiSettingsTest, NotConnectedHelpGivesWayToTheStateOnceConnected) {
    open();
    EXPECT_TRUE(shows(kFront, "Connect Wi-Fi via\nPC or ZOLT App")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "Connect to\nWi-Fi via PC\nor ZOLT App")) << screen_text(kBack);
    /* Connecting is not connected yet. */
    set(fake_wifi_service::in_state(WifiStateConnecting));
    EXPECT_TRUE(shows(kFront, "Connect Wi-Fi via"));
    set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
    EXPECT_TRUE(shows(kFront, "Connected|Office")) << screen_text(kFront);
    EXPECT_FALSE(shows(kBack, "Connect to\nWi-Fi"));
    /* Reconnecting shows the state as offline; a network gone for good, the help again. */
    set(fake_wifi_service::in_state(WifiStateReconnecting));
    EXPECT_TRUE(shows(kFront, "Offline")) << screen_text(kFront);
    set(fake_wifi_service::in_state(WifiStateDisconnected));
    EXPECT_TRUE(shows(kFront, "Connect Wi-Fi via"));
    // Back on the help screen leaves the app by asking the desktop for the settings menu, naming
    // this app's entry.
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu wifi_settings"}));
}

// The last two bytes are above 127 on purpose: read as signed 8-bit values, 200 would show as -56
// and 255 as -1.
TEST_F(WifiSettingsTest, AddressBytesReadUnsignedAndIpv6ReadsAsSuch) {
    set(fake_wifi_service::connected("Office", 192, 168, 200, 255));
    open();
    // The first OK goes from the state screen to the menu, the second opens its "View IP address"
    // entry.
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "View IP address")) << screen_text(kBack);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "IP address |192.168.200.255")) << screen_text(kBack);
    EXPECT_TRUE(shows(kFront, "192.168.200.255"));

    // The address bytes are all zero and only the type says IPv6, so the text has to come from the
    // type and not from the bytes.
    WifiInfo v6 = fake_wifi_service::connected("Office", 0, 0, 0, 0);
    v6.ip_config.type = WifiIpTypeV6;
    set(v6);
    EXPECT_TRUE(shows(kBack, "IP address |IP v6")) << screen_text(kBack);
    /* Not connected (on the way back): "none". */
    set(fake_wifi_service::in_state(WifiStateReconnecting));
    EXPECT_TRUE(shows(kBack, "IP address |none")) << screen_text(kBack);
    // OK on the address screen leads back to the menu, where the forget entry shows again.
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Forget network"));
}

/* Each screen is found by its view's class name and holds that screen's texts; the help's QR
 * code is found by its own class name inside its view, holding a code. */
TEST_F(WifiSettingsTest, EachScreenIsFoundByItsViewsClassName) {
    open();
    EXPECT_EQ(class_text(kBack, "widget-wifi-not-connected-view"), "Connect to\nWi-Fi via PC\nor ZOLT App");
    EXPECT_TRUE(shows_qr_code_in(kBack, "widget-wifi-not-connected-view"));

    set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
    // No value means that no view of this class is on the display, which is not the same as a view
    // with empty text.
    EXPECT_EQ(class_text(kBack, "widget-wifi-not-connected-view"), std::nullopt) << "the help is gone";
    // Both tables hold exact texts, with "|" between the pieces. The bytes E2 96 B6 are the UTF-8
    // form of a right-pointing triangle.
    const struct {
        GuiDisplayId display;
        const char* class_name;
        const char* text;
    } state[] = {
        {kFront, "widget-wifi-state-view-front", "Connected|Office|>"},
        {kBack, "widget-wifi-state-view-back", "Connected|Office|>"},
    }, info[] = {
        {kFront, "widget-wifi-info-view-front", "IP address |10.0.2.15"},
        {kBack, "widget-wifi-info-view-back", "IP address |10.0.2.15|\xE2\x96\xB6|Back"},
    };
    for(const auto& c : state) EXPECT_EQ(class_text(c.display, c.class_name), c.text) << c.class_name;
    press(InputKeyOk);
    press(InputKeyOk);
    for(const auto& c : info) EXPECT_EQ(class_text(c.display, c.class_name), c.text) << c.class_name;
    // The state views must be gone once the address screen is open, not merely covered by it.
    for(const auto& c : state) EXPECT_EQ(class_text(c.display, c.class_name), std::nullopt) << c.class_name;
}

TEST_F(WifiSettingsTest, ForgetConfirmedDisconnectsForgetsAndReturnsToTheMenu) {
    set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
    open();
    press(InputKeyOk);
    // Up moves from "View IP address" to the forget entry, and OK then opens the question.
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Forget network?")) << screen_text(kBack);
    /* Cancel, then Back, both return to the menu with nothing asked. */
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "View IP address"));
    // The menu starts on "View IP address" again after a cancel, so the same Up and OK reach the
    // question a second time.
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Forget network?")) << screen_text(kBack);
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "View IP address")) << screen_text(kBack);
    EXPECT_EQ(fake_wifi_service::disconnects(), 0u);

    press(InputKeyUp);
    press(InputKeyOk);
    // The question opens with the confirming choice selected, so OK without a move confirms; the
    // cancel above needed an Up first.
    press(InputKeyOk);
    EXPECT_EQ(fake_wifi_service::disconnects(), 1u);
    EXPECT_EQ(fake_wifi_service::forgets(), 1u);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu wifi_settings"}));
}

TEST_F(WifiSettingsTest, ForgetThatFailsSaysSoAndStays) {
    // Either step can fail: in the first case the disconnect times out, in the second it succeeds
    // and the forget itself fails. Both must end on the same message.
    const struct {
        WifiStatus disconnect;
        WifiStatus forget;
    } cases[] = {
        {WifiStatusTimeout, WifiStatusOk},
        {WifiStatusOk, WifiStatusError},
    };
    for(const auto& c : cases) {
        set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
        // Both results are set in each round, so the timeout of the first case does not carry over
        // into the second.
        run([&] {
            fake_wifi_service::set_disconnect_result(c.disconnect);
            fake_wifi_service::set_forget_result(c.forget);
        });
        open();
        press(InputKeyOk);
        press(InputKeyUp);
        press(InputKeyOk);
        press(InputKeyOk);
        EXPECT_TRUE(shows(kBack, "Cannot forget network")) << screen_text(kBack);
        // This holds in the second round too, although the first ended with a request, so one
        // round's requests must not show up in the next.
        EXPECT_TRUE(desktop_requests().empty()) << "a failed forget passed for a done one";
        press(InputKeyBack);
        EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu wifi_settings"}));
        // The app has to end here, because the next round opens it again.
        ASSERT_TRUE(stop_app());
    }
}

/* While the service is still on its way (reconnecting), the forget waits for a settled state. */
TEST_F(WifiSettingsTest, ForgetWaitsForASettledState) {
    set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
    open();
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyOk);
    set(fake_wifi_service::in_state(WifiStateReconnecting));
    // The state changed to reconnecting while the question was open, so this confirmation finds
    // the service unsettled and must not send the disconnect yet.
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Disconnecting...")) << screen_text(kBack);
    EXPECT_EQ(fake_wifi_service::disconnects(), 0u);
    set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
    // No key is pressed after the state settles: the time stepped inside set() is enough for the
    // waiting forget to disconnect, forget and return to the menu.
    EXPECT_EQ(fake_wifi_service::disconnects(), 1u);
    EXPECT_EQ(fake_wifi_service::forgets(), 1u);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu wifi_settings"}));
}

} // namespace

namespace {

/* The connected state, drawn with the card's own fonts and pictures. */
TEST_F(WifiSettingsTest, ConnectedStateMatchesItsReviewedPicture) {
    // The assets are laid on the card before open(), so the app finds them when it draws its first
    // screen.
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings", "/ext/apps_assets/wifi_settings"}) {
        lay_card_assets(folder);
    }
    set(fake_wifi_service::connected("Office", 10, 0, 2, 15));
    open();
    // Gives the screen time to settle, since the comparison takes a single picture.
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(SETTINGS_REFERENCE_DIR, SETTINGS_OUTPUT_DIR, "wifi_connected"));
}

} // namespace
