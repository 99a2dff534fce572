/* The BLE settings app over test records of the BLE service, the device name and the lights:
 * pairing mode and its window, a phone arriving, forgetting a pairing behind a confirmation, and
 * what the app shows when the service refuses. */
#include <gtest/gtest.h>

#include "app_host.h"
#include "ble_model.h"
#include "ble_settings_app.h"
#include "fake_ble_service.h"
#include "fake_device_name.h"
#include "fake_lights.h"
#include "heap_leak_check.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"

// The entry defined here has two roles: the loader starts the app through it, and when called with
// a descriptor it fills in the titles and icons of the menu line. The tests use both.
APP_HOST_SETTINGS_APP(ble_settings_entry, BLE_SETTINGS_APP_NAME, BLE_SETTINGS_APP_ID, 4096)

namespace {

const std::vector<std::string> kToMenu = {"settings_menu ble_settings"};
const std::vector<std::string> kLightsOn = {"override 2 100", "preset 4 0000ff"};
const std::vector<std::string> kLightsOff = {"preset 0 000000", "reset 2"};

class BleSettingsTest : public app_host::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one has to
        // look for itself before it builds on a host that is not there.
        if(HasFatalFailure()) return;
        mivo_test::LastingSetUp lasting;
        run([] {
            fake_ble_service::create();
            fake_device_name::create();
            fake_lights::create();
        });
    }
    void set(BleServiceStatus status) {
        // A phone's address goes along only from Connectable upwards, which relies on the order of
        // the status values: Ready gets an empty address, Connected a full one.
        run([status] { fake_ble_service::set_state(status, status >= BleServiceStatusConnectable ? "AA:BB:CC:DD:EE:FF" : ""); });
        // Gives the subscribers time to handle the report before the test looks at the result.
        mivo_test::advance(20);
    }
    // A failed ASSERT in here leaves only this helper; the calling test carries on with its next
    // line.
    void open() { ASSERT_EQ(start_app(BLE_SETTINGS_APP_ID), LoaderStatusOk); }
};

TEST_F(BleSettingsTest, MenuLineFollowsTheLinkStatus) {
    // Ready and Error share the grey icon, so the menu line does not tell a radio that is off from
    // one that failed.
    const struct {
        BleServiceStatus status;
        const char* front;
        const char* back;
    } cases[] = {
        {BleServiceStatusReady, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusError, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusAdvertising, "ble_front_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusConnectable, "ble_front_paired_8x8.image", "ble_back_pairing_11x11.image"},
        {BleServiceStatusConnected, "ble_front_checkmark_8x8.image", "ble_back_paired_11x11.image"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        set(c.status);
        run([&] {
            // The caller owns the descriptor: it is allocated for each status, filled by the entry
            // and freed again, so nothing carries over from one status to the next.
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            EXPECT_EQ(ble_settings_entry(descriptor), 0);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Bluetooth");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_title), "Bluetooth");
            EXPECT_EQ(std::string(mivo_string_get_cstr(descriptor->front_icon)), std::string(BLE_SETTINGS_IMAGES) + c.front);
            EXPECT_EQ(std::string(mivo_string_get_cstr(descriptor->back_icon)), std::string(BLE_SETTINGS_IMAGES) + c.back);
            settings_app_descriptor_free(descriptor);
        });
    }
    /* The descriptor role asks nothing of the radio. */
    EXPECT_EQ(fake_ble_service::starts(), 0u);
}

TEST_F(BleSettingsTest, APhoneArrivingInPairingModeIsShownConnectedForThreeSeconds) {
    open();
    EXPECT_TRUE(shows(kFront, "Pairing mode...")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "Pairing mode...|Device name: Zolt Bar")) << screen_text(kBack);
    EXPECT_EQ(fake_ble_service::starts(), 1u);
    // Taking the list also empties it, so the later check sees only the requests made after this
    // point.
    EXPECT_EQ(fake_lights::take(), kLightsOn);

    /* Renamed meanwhile (through the API, say): the line follows at once. */
    run([] { fake_device_name::rename("Desk 7"); });
    mivo_test::advance(20);
    EXPECT_TRUE(shows(kBack, "Device name: Desk 7")) << screen_text(kBack);

    /* Linked, then bonded, in quick succession: both reports find the app, and the second must not
     * cut the Connected screen short. */
    run([] {
        fake_ble_service::set_state(BleServiceStatusConnectable, "AA:BB:CC:DD:EE:FF");
        fake_ble_service::set_state(BleServiceStatusConnected, "AA:BB:CC:DD:EE:FF");
    });
    mivo_test::advance(50);
    EXPECT_TRUE(shows(kFront, "Connected")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "Connected")) << screen_text(kBack);
    EXPECT_EQ(fake_lights::take(), kLightsOff);
    // 50 + 2800 = 2850 ticks are still short of the 3 s, and the further 300 bring it to 3150. The
    // change of screen is thus pinned between these two points.
    mivo_test::advance(2800);
    EXPECT_TRUE(desktop_requests().empty()) << "Connected left before its 3 s";
    mivo_test::advance(300);
    EXPECT_EQ(desktop_requests(), kToMenu);
    /* The phone stays: Bluetooth was not switched off. */
    EXPECT_EQ(fake_ble_service::stops(), 0u);
    EXPECT_EQ(fake_ble_service::status(), BleServiceStatusConnected);
}

/* Pairing mode ends by Back or after 300 s; without a phone Bluetooth goes off again. */
TEST_F(BleSettingsTest, LeavingPairingModeWithoutAPhoneSwitchesBluetoothOff) {
    const struct {
        const char* name;
        bool by_back;
    } cases[] = {{"Back", true}, {"the window ends", false}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(BleServiceStatusReady);
        // Drops the requests left from earlier, so that the full list at the end of the round
        // belongs to this case alone.
        fake_lights::take();
        // The counter runs on across both cases, so each one compares with the value it found at
        // its start.
        const uint32_t stops = fake_ble_service::stops();
        open();
        ASSERT_TRUE(shows(kFront, "Pairing mode...")) << screen_text(kFront);
        if(c.by_back) {
            press(InputKeyBack);
        } else {
            // Stops 1000 ticks before the end of the window to see it still open; the 1100 after
            // that go 100 past the end.
            mivo_test::advance(BLE_MODEL_PAIRING_TICKS - 1000);
            EXPECT_TRUE(desktop_requests().empty()) << "the window closed early";
            mivo_test::advance(1100);
        }
        EXPECT_EQ(desktop_requests(), kToMenu);
        EXPECT_EQ(fake_ble_service::stops(), stops + 1);
        EXPECT_EQ(fake_ble_service::status(), BleServiceStatusReady);
        ASSERT_TRUE(stop_app());
        /* Leaving stopped nothing twice, and the lights are off again. */
        EXPECT_EQ(fake_ble_service::stops(), stops + 1);
        // On once and off once, in this order, over the whole stay. Stopping the app after the
        // lights were already released must not add a second release.
        EXPECT_EQ(fake_lights::take(), (std::vector<std::string>{kLightsOn[0], kLightsOn[1], kLightsOff[0], kLightsOff[1]}));
    }
}

TEST_F(BleSettingsTest, BackingOutWithAPhoneLinkedKeepsBluetoothOn) {
    open();
    ASSERT_TRUE(shows(kFront, "Pairing mode..."));
    /* The phone links just as Back is pressed: the report is still on its way to the scene. */
    run([] { fake_ble_service::set_state(BleServiceStatusConnectable, "AA:BB:CC:DD:EE:FF"); });
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), kToMenu);
    ASSERT_TRUE(stop_app());
    // The same key without a phone stops the service once. Here it must not, so the decision
    // cannot rest on what the scene has heard so far.
    EXPECT_EQ(fake_ble_service::stops(), 0u);
}

TEST_F(BleSettingsTest, WithAPhoneLinkedForgettingAsksFirst) {
    set(BleServiceStatusConnected);
    open();
    ASSERT_TRUE(shows(kBack, "Forget device")) << screen_text(kBack);
    // With a phone already linked the app goes straight to forgetting, without starting Bluetooth
    // or opening a pairing window.
    EXPECT_EQ(fake_ble_service::starts(), 0u);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Forget device?")) << screen_text(kBack);
    /* Cancel, and Back, return to the menu line with nothing forgotten. */
    press(InputKeyUp);
    // The confirmation opens with forgetting selected, as the two plain OK presses further down
    // show. Up moves to Cancel, and this OK accepts that.
    press(InputKeyOk);
    // Only the question mark sets the confirmation apart from the menu line, so the one text must
    // be gone and the other present.
    EXPECT_FALSE(shows(kBack, "Forget device?")) << screen_text(kBack);
    EXPECT_TRUE(shows(kBack, "Forget device"));
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Forget device?"));
    press(InputKeyBack);
    EXPECT_FALSE(shows(kBack, "Forget device?")) << screen_text(kBack);
    EXPECT_EQ(fake_ble_service::forgets(), 0u);
    EXPECT_TRUE(desktop_requests().empty());

    press(InputKeyOk);
    // The first OK opens the confirmation and this one accepts it. Forgetting also switches
    // Bluetooth off, which is why one stop is counted along with it.
    press(InputKeyOk);
    EXPECT_EQ(fake_ble_service::forgets(), 1u);
    EXPECT_EQ(fake_ble_service::stops(), 1u);
    EXPECT_EQ(desktop_requests(), kToMenu);
    ASSERT_TRUE(stop_app());
    /* The menu's icon is grey again. */
    run([] {
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        ble_settings_entry(descriptor);
        EXPECT_EQ(std::string(mivo_string_get_cstr(descriptor->front_icon)),
            std::string(BLE_SETTINGS_IMAGES) + "ble_front_gray_8x8.image");
        settings_app_descriptor_free(descriptor);
    });
}

TEST_F(BleSettingsTest, BackOnForgetDeviceReturnsToTheMenu) {
    set(BleServiceStatusConnectable);
    open();
    ASSERT_TRUE(shows(kBack, "Forget device"));
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), kToMenu);
    EXPECT_FALSE(shows(kBack, "Forget device")) << "the windows are empty until the app stops";
}

/* A refusal of the service is shown until Back, and never passes for done. */
TEST_F(BleSettingsTest, RefusalsAreShown) {
    // Each case names the call that is refused by the setter that makes it fail. The last case
    // lets forgetting succeed and refuses only the stop that follows, so the message must be about
    // the stop.
    const struct {
        const char* name;
        BleServiceStatus status;
        void (*refuse)(bool);
        const char* shown;
    } cases[] = {
        {"start", BleServiceStatusReady, fake_ble_service::set_start_result, "Bluetooth did not start"},
        {"stop", BleServiceStatusReady, fake_ble_service::set_stop_result, "Bluetooth did not stop"},
        {"forget", BleServiceStatusConnected, fake_ble_service::set_forget_result, "Device not forgotten"},
        {"stop after forget", BleServiceStatusConnected, fake_ble_service::set_stop_result, "Bluetooth did not stop"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.status);
        fake_lights::take();
        c.refuse(false);
        open();
        // The status has to be asked first: "stop after forget" uses the same setter as "stop" but
        // needs the two OK presses. The "start" case needs no key, as its refusal comes up on
        // opening.
        if(c.status == BleServiceStatusConnected) {
            press(InputKeyOk);
            press(InputKeyOk);
        } else if(c.refuse == fake_ble_service::set_stop_result) {
            press(InputKeyBack);
        }
        EXPECT_TRUE(shows(kBack, c.shown)) << screen_text(kBack);
        EXPECT_TRUE(shows(kBack, "Press Back and try again"));
        EXPECT_TRUE(desktop_requests().empty()) << "a refusal passed for done";
        if(c.refuse == fake_ble_service::set_start_result) {
            EXPECT_TRUE(fake_lights::take().empty()) << "the lights blink for a radio that is off";
        }
        press(InputKeyBack);
        EXPECT_EQ(desktop_requests(), kToMenu);
        ASSERT_TRUE(stop_app());
        c.refuse(true);
    }
}

TEST_F(BleSettingsTest, AnUnreadableStateReturnsToTheMenuAtOnce) {
    fake_ble_service::set_get_state_result(false);
    open();
    // No key is pressed and no time advanced: the way back to the menu must be requested during
    // opening itself.
    EXPECT_EQ(desktop_requests(), kToMenu);
    EXPECT_FALSE(shows(kFront, "Pairing mode..."));
    EXPECT_EQ(fake_ble_service::starts(), 0u);
}

} // namespace
