/* The status bar: what each indicator shows for the services' states, the column's layout, and
 * subscribers that never wait for the bar, in stepped time. */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_audio_service.h"
#include "fake_power_service.h"
#include "graphics/bar.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "gui_fixture.h"
#include "heap_leak_check.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo_test.h"
#include "status_bar_i.h"
#include "status_bar_wifi_link.h"

namespace {

/* Test records of the Wi-Fi service (its state: the WifiState byte alone) and of the BLE
 * service (its record holds the channel itself). */
MivoState* wifi_state = nullptr;
// Only its address matters: it is what the bar gets when it opens the Wi-Fi record and what it
// hands back below.
int wifi_record = 0;

} // namespace

// Takes the place of the real Wi-Fi service for the bar. The check crashes the test if the bar
// passes anything but the pointer it got from the record.
MivoState* status_bar_wifi_state(void* wifi) {
    mivo_check(wifi == &wifi_record);
    return wifi_state;
}

// The test state is one byte long, so the item's first byte is the whole of it.
uint8_t status_bar_wifi_state_of(const void* info) {
    return *static_cast<const uint8_t*>(info);
}

// start_radios puts the channel itself in the BLE record, so the bar's Ble pointer only has to be
// cast back.
MivoPubSub* ble_get_pubsub(Ble* ble) {
    return reinterpret_cast<MivoPubSub*>(ble);
}

namespace {

using mivo_test::advance;
using mivo_test::wait_idle;

// Runs the real bar service against fake power and audio services and two test radios. A test
// calls start_bar first and start_radios when it needs them, changes a service through the
// helpers, and then reads the bar's widgets. The helpers return only after the system has gone
// idle or time has been stepped, so the widgets are up to date by then.
class StatusBarTest : public gui_test::GuiTest {
protected:
    void create_power_record() override { fake_power_service::create(); }

    void SetUp() override {
        GuiTest::SetUp();
        const std::string images = "/ext/apps_assets/status_bar/images";
        // The icons are copied to the path the bar loads them from before any test starts it.
        for(const auto& entry : std::filesystem::directory_iterator(ZOLTBAR_CARD_IMAGE_DIR + images)) {
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra brackets around the first iterator are needed: without them C++ would read
            // this line as the declaration of a function.
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            put_host_file(images + "/" + entry.path().filename().string(), bytes);
        }
        // Has to stand before run, so that it is in force while the audio service is created; it
        // ends with this function.
        mivo_test::LastingSetUp set_up;
        run([] { fake_audio_service::create(); });
    }

    /* The bar, as the records it finds at start, lives for the rest of the boot. */
    void start_bar() {
        mivo_test::LastingSetUp set_up;
        run([this] {
            MivoThread* thread = mivo_thread_alloc_service("StatusBarSrv", 2048, status_bar_srv, nullptr);
            mivo_thread_set_appid(thread, "status_bar");
            mivo_thread_start(thread);
            bar = static_cast<StatusBar*>(mivo_record_open(STATUS_BAR_RECORD));
        });
        // Lets the bar draw its first state, so a test can look at the widgets straight away.
        wait_idle();
    }

    /* The Wi-Fi and BLE services appear; the bar finds them within its next look. */
    void start_radios() {
        mivo_test::LastingSetUp set_up;
        run([this] {
            // The state must exist before its record does: once the bar can find the record, it
            // may ask for the state behind it.
            wifi_state = mivo_state_alloc(1);
            mivo_record_create(STATUS_BAR_WIFI_RECORD, &wifi_record);
            ble_channel = mivo_pubsub_alloc();
            mivo_record_create(BLE_RECORD, ble_channel);
        });
        // The bar looks for the radios from time to time, so waiting for idle wouldn't be enough;
        // the clock has to move past its next look.
        advance(1100);
    }

    void set_wifi(uint8_t state) {
        run([state] { mivo_state_set(wifi_state, &state); });
        wait_idle();
    }

    void publish_ble(BleServiceStatus status) {
        run([this, status] {
            BleState state = {};
            state.status = status;
            mivo_pubsub_publish(ble_channel, &state);
        });
        wait_idle();
    }

    // The event says only that something changed. The new values must be set in the fake service
    // first, or the bar will read the old ones again.
    void power_event(PowerEventType type) {
        run([type] { fake_power_service::publish(type); });
        wait_idle();
    }

    // Reads the flag without the GUI lock, so call it once the bar has settled.
    static bool visible(void* indicator) { return !lv_obj_has_flag(static_cast<lv_obj_t*>(indicator), LV_OBJ_FLAG_HIDDEN); }

    /* The source of the indicator's one visible image ("" when none shows). */
    std::string image_of(void* indicator) {
        // The text is copied while the lock is held, because the pointer from the image widget
        // belongs to the GUI.
        std::string source;
        locked([&] {
            auto* obj = static_cast<lv_obj_t*>(indicator);
            for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
                lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
                // An indicator may keep several images and hide all but one, so hidden children
                // are passed over, as are those without a source. If two were visible the later
                // one would be returned.
                if(lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN) || !lv_image_get_src(child)) continue;
                source = static_cast<const char*>(lv_image_get_src(child));
            }
        });
        return source;
    }

    int32_t y_of(void* indicator) {
        int32_t y = 0;
        locked([&] {
            // LVGL puts off layout work until the next refresh. Without this call the position
            // could still be the one from before an icon was shown or hidden. The result is
            // relative to the parent, and larger means lower.
            lv_obj_update_layout(bar->layout);
            y = lv_obj_get_y(static_cast<lv_obj_t*>(indicator));
        });
        return y;
    }

    // Null until start_bar has run.
    StatusBar* bar = nullptr;
    // Null until start_radios has run; publish_ble needs it.
    MivoPubSub* ble_channel = nullptr;
};

// Positions are compared with those measured at the start, not with fixed pixels, so the test
// holds when the icons' sizes change. The battery must keep its place through every step, while
// the sound icon moves with the icons above it.
TEST_F(StatusBarTest, UsbPluggedAndUnpluggedShowsAndHidesItsIconAndTheBatteryStaysAtTheBottom) {
    start_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(visible(bar->usb_indicator));
    int32_t battery_y = y_of(bar->battery_indicator);
    int32_t sound_y = y_of(bar->audio_indicator);

    fake_power_service::set_usb_connected(true);
    power_event(PowerEventUsbConnectionStateUpdate);
    EXPECT_TRUE(visible(bar->usb_indicator));
    EXPECT_EQ(image_of(bar->usb_indicator), STATUS_BAR_IMAGE_USB);
    EXPECT_GT(y_of(bar->usb_indicator), sound_y) << "below the sound icon";
    EXPECT_EQ(y_of(bar->battery_indicator), battery_y);

    /* With the radios shown the sound icon moves down; unplugging hides USB again. */
    start_radios();
    // Only Wi-Fi gets a visible icon here. BLE has published nothing and stays hidden, so the
    // sound icon is moved by one icon alone.
    set_wifi(StatusBarWifiStateConnected);
    EXPECT_GT(y_of(bar->audio_indicator), sound_y);
    fake_power_service::set_usb_connected(false);
    power_event(PowerEventUsbConnectionStateUpdate);
    EXPECT_FALSE(visible(bar->usb_indicator));
    EXPECT_EQ(y_of(bar->battery_indicator), battery_y);
    // The unknown state hides the Wi-Fi icon, so the column is as it was and the sound icon must
    // return to exactly its first position.
    set_wifi(StatusBarWifiStateUnknown);
    EXPECT_EQ(y_of(bar->audio_indicator), sound_y) << "the icons below move up again";
}

// Each case checks three parts of the widget against one set of power values: the text, the level
// of the bar and the charging mark. The mark follows is_charging alone, so a battery that is full
// but not charging shows 100 without it.
TEST_F(StatusBarTest, TheBatteryShowsItsChargeAndWhetherItCharges) {
    start_bar();
    const struct {
        uint8_t charge;
        bool full;
        bool charging;
        const char* label;
    } cases[] = {
        {0, false, false, "0"},
        {57, false, true, "57"},
        {100, false, false, "100"},
        {93, true, false, "100"}, /* fully charged shows 100 whatever the charge */
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PowerInfo info = {};
        info.charge = c.charge;
        info.is_full_charged = c.full;
        info.is_charging = c.charging;
        fake_power_service::set_info(info);
        // Both events are sent so that the case doesn't depend on which of them redraws which
        // part.
        power_event(PowerEventChargeAmountUpdate);
        power_event(PowerEventChargingStateUpdate);
        std::string label;
        // Not a possible charge, so a level that was never read can't pass for a right one.
        int32_t value = -1;
        bool charging_shown = false;
        locked([&] {
            // The parts are found by their place in the tree: the battery holds the frame, then
            // the label; the frame holds the level bar, and that holds the charging mark. Changing
            // the order in which the bar creates them breaks these lookups.
            auto* battery = reinterpret_cast<lv_obj_t*>(bar->battery_indicator);
            lv_obj_t* frame = lv_obj_get_child(battery, 0);
            lv_obj_t* level = lv_obj_get_child(frame, 0);
            value = lv_bar_get_value(level);
            charging_shown = !lv_obj_has_flag(lv_obj_get_child(level, 0), LV_OBJ_FLAG_HIDDEN);
            label = lv_label_get_text(lv_obj_get_child(battery, 1));
        });
        EXPECT_EQ(label, c.label);
        // The level is compared with the label's number, not with the raw charge: a full battery
        // at 93 must fill the bar to 100 as well.
        EXPECT_EQ(value, std::stoi(c.label));
        EXPECT_EQ(charging_shown, c.charging);
    }
}

TEST_F(StatusBarTest, SoundShowsOffAtZeroVolumeAndOnAboveIt) {
    start_bar();
    EXPECT_EQ(image_of(bar->audio_indicator), STATUS_BAR_IMAGE_SOUND_ON);
    // Zero comes up twice, each time between audible volumes, so the icon has to change in both
    // directions. 0.01 shows that any sound at all counts as on, even where a rounded volume would
    // look like silence.
    const struct {
        float volume;
        const char* image;
    } cases[] = {{0.0f, STATUS_BAR_IMAGE_SOUND_OFF}, {0.01f, STATUS_BAR_IMAGE_SOUND_ON},
        {0.0f, STATUS_BAR_IMAGE_SOUND_OFF}, {1.0f, STATUS_BAR_IMAGE_SOUND_ON}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        // No event is sent by hand here, unlike for power; setting the volume has to be enough for
        // the bar to hear of it.
        run([&] { fake_audio_service::set_volume(c.volume); });
        wait_idle();
        EXPECT_EQ(image_of(bar->audio_indicator), c.image);
    }
}

TEST_F(StatusBarTest, WifiAndBleStatesPickTheirIconOrHideIt) {
    // Before the radio services exist the bar must run without them and show neither icon.
    start_bar();
    EXPECT_FALSE(visible(bar->wifi_indicator));
    EXPECT_FALSE(visible(bar->ble_indicator));
    start_radios();
    // Connecting, reconnecting and disconnecting share one icon. The unknown state comes last,
    // when an icon is already showing, so that it really has to be hidden.
    const struct {
        uint8_t state;
        const char* image; /* NULL: hidden */
    } wifi_cases[] = {
        {StatusBarWifiStateDisconnected, STATUS_BAR_IMAGE_WIFI_DISCONNECTED},
        {StatusBarWifiStateConnecting, STATUS_BAR_IMAGE_WIFI_CONNECTING},
        {StatusBarWifiStateConnected, STATUS_BAR_IMAGE_WIFI_CONNECTED},
        {StatusBarWifiStateReconnecting, STATUS_BAR_IMAGE_WIFI_CONNECTING},
        {StatusBarWifiStateDisconnecting, STATUS_BAR_IMAGE_WIFI_CONNECTING},
        {StatusBarWifiStateUnknown, nullptr},
    };
    for(const auto& c : wifi_cases) {
        SCOPED_TRACE(int(c.state));
        set_wifi(c.state);
        EXPECT_EQ(visible(bar->wifi_indicator), c.image != nullptr);
        if(c.image) {
            EXPECT_EQ(image_of(bar->wifi_indicator), c.image);
        }
    }
    // Advertising and connectable look the same to the user. Ready follows the error icon and so
    // has to hide it; the two after it must leave the indicator hidden.
    const struct {
        BleServiceStatus status;
        const char* image;
    } ble_cases[] = {
        {BleServiceStatusAdvertising, STATUS_BAR_IMAGE_BLE_CONNECTABLE},
        {BleServiceStatusConnected, STATUS_BAR_IMAGE_BLE_CONNECTED},
        {BleServiceStatusConnectable, STATUS_BAR_IMAGE_BLE_CONNECTABLE},
        {BleServiceStatusError, STATUS_BAR_IMAGE_BLE_DISCONNECTED},
        {BleServiceStatusReady, nullptr},
        {BleServiceStatusInitialization, nullptr},
        {BleServiceStatusReset, nullptr},
    };
    for(const auto& c : ble_cases) {
        SCOPED_TRACE(int(c.status));
        publish_ble(c.status);
        EXPECT_EQ(visible(bar->ble_indicator), c.image != nullptr);
        if(c.image) {
            EXPECT_EQ(image_of(bar->ble_indicator), c.image);
        }
    }
}

/* A change that comes just after the bar read the power service at start is drawn, not lost. */
TEST_F(StatusBarTest, AChangeRightAfterTheStartReadIsNotLost) {
    // Set before the bar starts, because the read it waits for is part of the start. The test
    // sends no other event afterwards, so this one, arriving while the bar is still setting itself
    // up, is the only notice the bar gets.
    fake_power_service::on_next_usb_read([] {
        fake_power_service::set_usb_connected(true);
        fake_power_service::publish(PowerEventUsbConnectionStateUpdate);
    });
    start_bar();
    EXPECT_TRUE(visible(bar->usb_indicator));
}

/* The Wi-Fi and BLE threads never wait for the bar: with the bar held up on the GUI lock, a
 * burst of changes returns at once, and the bar then draws the last of each. */
TEST_F(StatusBarTest, ABusyBarNeverHoldsUpTheWifiAndBleThreads) {
    start_bar();
    start_radios();
    // Takes the GUI lock for 5000 ticks, so the bar can't draw during the burst that follows.
    mivo_test::Job holder = mivo_test::spawn([this] {
        gui_lock(gui);
        mivo_delay_ms(5000);
        gui_unlock(gui);
    });
    ASSERT_TRUE(mivo_test::run(
        [this] {
            // 40 changes on each service, alternating so that each differs from the one before.
            // The run is allowed 1000 ticks, far less than the lock is held, so a publisher that
            // waited for the bar would make it fail.
            for(int i = 0; i < 40; i++) {
                uint8_t state = (i % 2) ? StatusBarWifiStateConnecting : StatusBarWifiStateDisconnected;
                mivo_state_set(wifi_state, &state);
                BleState ble = {};
                ble.status = (i % 2) ? BleServiceStatusAdvertising : BleServiceStatusError;
                mivo_pubsub_publish(ble_channel, &ble);
            }
            // Differs from both states used in the loop, so the icon checked at the end can only
            // come from this last change and not from one left over in the burst. The BLE status
            // below is chosen the same way.
            uint8_t last = StatusBarWifiStateConnected;
            mivo_state_set(wifi_state, &last);
            BleState ble = {};
            ble.status = BleServiceStatusConnected;
            mivo_pubsub_publish(ble_channel, &ble);
        },
        {.max_ticks = 1000}))
        << "a radio thread waited for the status bar";
    // The lock has to be free again before the bar can catch up; only then does waiting for idle
    // mean that it has drawn.
    ASSERT_TRUE(holder.wait(10000));
    wait_idle();
    EXPECT_EQ(image_of(bar->wifi_indicator), STATUS_BAR_IMAGE_WIFI_CONNECTED);
    EXPECT_EQ(image_of(bar->ble_indicator), STATUS_BAR_IMAGE_BLE_CONNECTED);
}

} // namespace
