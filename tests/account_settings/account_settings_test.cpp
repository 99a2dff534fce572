/* The Account settings app with a stand-in for the MQTT service's account side that answers on a
 * thread of its own: the link PIN flow, the PIN time-out, unlinking, the hand-over to the Wi-Fi
 * settings, and the app's posts never holding the MQTT thread. */
#include <gtest/gtest.h>

#include "account_settings.h"
#include "app_host.h"
#include "fake_lights.h"
#include "fake_mqtt_account.h"
#include "fake_wifi_service.h"
#include "heap_leak_check.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"

APP_HOST_SETTINGS_APP(account_settings_entry, ACCOUNT_SETTINGS_APP_NAME, ACCOUNT_SETTINGS_APP_ID, 8192)

namespace {

class AccountSettingsTest : public app_host::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if(HasFatalFailure()) return;
        {
            mivo_test::LastingSetUp lasting;
            run([] {
                fake_mqtt_account::start();
                fake_wifi_service::create();
                fake_lights::create();
            });
        }
        fake_mqtt_account::reset();
        run([] { fake_wifi_service::set_info(fake_wifi_service::connected("Office", 10, 0, 2, 15)); });
    }
    void open() {
        ASSERT_EQ(start_app(ACCOUNT_SETTINGS_APP_ID), LoaderStatusOk);
        mivo_test::advance(50);
    }
    void status(MqttStatus now) {
        fake_mqtt_account::set_status(now);
        mivo_test::advance(50);
    }
};

TEST_F(AccountSettingsTest, MenuIconIsGreyUntilLinked) {
    for(bool linked : {false, true}) {
        if(linked) fake_mqtt_account::set_linked("ada@example.org");
        run([&] {
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            EXPECT_EQ(account_settings_entry(descriptor), 0);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Account");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon),
                linked ? "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image"
                       : "/ext/apps_assets/account_settings/images/account_front_gray_8x8.image");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon),
                "/ext/apps_assets/account_settings/images/account_back_11x11.image");
            settings_app_descriptor_free(descriptor);
        });
    }
}

TEST_F(AccountSettingsTest, LinkWithAPinThenTheLinkedScreen) {
    open();
    EXPECT_TRUE(shows(kBack, "Connecting...")) << screen_text(kBack);
    status(MqttStatusConnectedNotLinked);
    ASSERT_TRUE(shows(kBack, "Get pairing code")) << screen_text(kBack);
    /* A PIN longer than four characters is cut to four. */
    fake_mqtt_account::answer_pins_with("98765", 4102444800);
    press(InputKeyOk);
    mivo_test::advance(50);
    EXPECT_TRUE(shows(kFront, "9876")) << screen_text(kFront);
    EXPECT_FALSE(shows(kFront, "98765"));
    EXPECT_TRUE(shows(kBack, "Enter this code on\n" ACCOUNT_SETTINGS_SITE));
    const std::vector<std::string> lights = fake_lights::take();
    EXPECT_EQ(lights, (std::vector<std::string>{"override 2 100", "preset 4 ffffff"}));
    /* No time-out once the PIN is there. */
    mivo_test::advance(4000);
    EXPECT_FALSE(shows(kBack, "Cannot connect"));

    fake_mqtt_account::complete_link("ada@example.org");
    mivo_test::advance(100);
    EXPECT_TRUE(shows(kFront, "a...@example.org")) << screen_text(kFront);
    EXPECT_EQ(fake_lights::take(), (std::vector<std::string>{"preset 0 000000", "reset 2"}));
}

/* The PIN screen and the linked screen are each found on both displays by their views' class
 * names, holding their own texts, and each is gone once the next screen shows. */
TEST_F(AccountSettingsTest, EachScreenIsFoundByItsViewsClassName) {
    open();
    status(MqttStatusConnectedNotLinked);
    fake_mqtt_account::answer_pins_with("4321", 4102444800);
    press(InputKeyOk);
    mivo_test::advance(50);
    const struct {
        GuiDisplayId display;
        const char* class_name;
        const char* text;
    } pin[] = {
        {kFront, "widget-link-pin-view-front", "4321"},
        {kBack, "widget-link-pin-view-back", "Enter this code on\n" ACCOUNT_SETTINGS_SITE},
        {kBack, "widget-link-pin-view-back", "4321"},
    }, linked[] = {
        {kFront, "widget-account-info-view-front", "Connected#\na...@example.org >"},
        {kBack, "widget-account-info-view-back", "Connected#\na...@example.org >"},
    };
    for(const auto& c : pin) {
        EXPECT_NE(class_text(c.display, c.class_name).value_or("").find(c.text), std::string::npos) << c.class_name;
    }
    fake_mqtt_account::complete_link("ada@example.org");
    mivo_test::advance(100);
    for(const auto& c : linked) {
        EXPECT_NE(class_text(c.display, c.class_name).value_or("").find(c.text), std::string::npos) << c.class_name;
    }
    for(const auto& c : pin) EXPECT_EQ(class_text(c.display, c.class_name), std::nullopt) << c.class_name;
}

TEST_F(AccountSettingsTest, NoPinWithinThreeSecondsShowsTheErrorAndOkOpensWifiSettings) {
    status(MqttStatusConnectedNotLinked);
    fake_mqtt_account::answer_pins_with("", 0);
    open();
    press(InputKeyOk);
    mivo_test::advance(2900);
    EXPECT_FALSE(shows(kBack, "Cannot connect"));
    mivo_test::advance(200);
    EXPECT_TRUE(shows(kBack, "Cannot connect")) << screen_text(kBack);
    EXPECT_EQ(fake_mqtt_account::pin_requests(), 1u);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"wifi_settings -"}));
}

/* The cloud unlinks the account: its new status comes before Unlinked, which sends the linked
 * menu to Connecting. Connecting looks at the status on entry instead of waiting for a change
 * that already came. */
TEST_F(AccountSettingsTest, ConnectingLooksAtTheStatusOnEntry) {
    fake_mqtt_account::set_linked("ada@example.org");
    status(MqttStatusConnectedLinked);
    open();
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Unlink account")) << screen_text(kBack);
    fake_mqtt_account::set_events_before_unlink(1);
    fake_mqtt_account::cloud_unlink();
    mivo_test::advance(200);
    EXPECT_TRUE(shows(kBack, "Get pairing code")) << screen_text(kBack);
}

TEST_F(AccountSettingsTest, CancelSendsNothingAndConfirmUnlinksAndReturns) {
    fake_mqtt_account::set_linked("ada@example.org");
    status(MqttStatusConnectedLinked);
    open();
    EXPECT_TRUE(shows(kBack, "a...@example.org")) << screen_text(kBack);
    press(InputKeyOk);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Unlink|a...@example.org")) << screen_text(kBack);
    /* Cancel is preselected. */
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Unlink account")) << screen_text(kBack);
    EXPECT_EQ(fake_mqtt_account::unlinks(), 0u);
    press(InputKeyOk);
    press(InputKeyDown);
    press(InputKeyOk);
    mivo_test::advance(100);
    EXPECT_EQ(fake_mqtt_account::unlinks(), 1u);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu account_settings"}));
}

/* The MQTT thread publishes more events than the app's queue holds while the app thread waits
 * for it in the unlink: the posts must give up rather than wait on the waiting app thread. */
TEST_F(AccountSettingsTest, UnlinkWhileTheMqttThreadPublishesDoesNotDeadlock) {
    fake_mqtt_account::set_linked("ada@example.org");
    status(MqttStatusConnectedLinked);
    fake_mqtt_account::set_events_before_unlink(12);
    open();
    press(InputKeyOk);
    press(InputKeyOk);
    press(InputKeyDown);
    press(InputKeyOk);
    std::vector<std::string> requests;
    for(int waited = 0; waited < 3000 && requests.empty(); waited += 50) {
        mivo_test::advance(50);
        requests = desktop_requests();
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"settings_menu account_settings"})) << "the unlink never returned";
    EXPECT_EQ(fake_mqtt_account::unlinks(), 1u);
}

TEST_F(AccountSettingsTest, WifiDownHandsOverToTheWifiSettings) {
    run([] { fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateDisconnected)); });
    open();
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"wifi_settings -"}));
    ASSERT_TRUE(stop_app());

    run([] { fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateConnecting)); });
    open();
    EXPECT_TRUE(shows(kBack, "Connecting..."));
    run([] { fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateDisconnected)); });
    mivo_test::advance(50);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"wifi_settings -"}));
}

/* After the app has ended, Wi-Fi changes reach nothing of it (its queues are gone). */
TEST_F(AccountSettingsTest, WifiChangesAfterTheAppEndedReachNothing) {
    open();
    ASSERT_TRUE(stop_app());
    for(int i = 0; i < 3; i++) {
        run([] { fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateDisconnected)); });
        run([] { fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateConnected)); });
    }
    mivo_test::advance(50);
    EXPECT_TRUE(desktop_requests().empty());
}

} // namespace

namespace {

/* The menu of a device not linked yet, drawn with the card's own fonts and pictures. */
TEST_F(AccountSettingsTest, NotLinkedMenuMatchesItsReviewedPicture) {
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings", "/ext/apps_assets/account_settings"}) {
        lay_card_assets(folder);
    }
    open();
    status(MqttStatusConnectedNotLinked);
    ASSERT_TRUE(shows(kBack, "Get pairing code")) << screen_text(kBack);
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(SETTINGS_REFERENCE_DIR, SETTINGS_OUTPUT_DIR, "account_not_linked"));
}

} // namespace
