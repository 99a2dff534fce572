/* The System settings app on a running GUI with the updater service and the system controls: the
 * power screens against a test record of the power service, developer mode, and the factory
 * reset, which runs on the card of this test's own state folder. */
#include <gtest/gtest.h>

#include "app_host.h"
#include "fake_power_service.h"
#include "fake_sl_info.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "heap_leak_check.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "sysctl.h"
#include "system_settings.h"
#include "updater.h"

APP_HOST_SETTINGS_APP(system_settings_entry, SYSTEM_SETTINGS_APP_NAME, SYSTEM_SETTINGS_APP_ID, 4096)

namespace {

class SystemSettingsTest : public app_host::AppTest {
protected:
    void create_power_record() override { fake_power_service::create(); }

    void SetUp() override {
        AppTest::SetUp();
        if(HasFatalFailure()) return;
        {
            mivo_test::LastingSetUp lasting;
            run([this] {
                fake_sl_info::create();
                fake_sl_info::set_ready(true);
                sysctl_on_system_start();
                MivoThread* thread = mivo_thread_alloc_ex("UpdaterSvc", 4096, updater_srv, nullptr);
                mivo_thread_set_appid(thread, "updater");
                mivo_thread_start(thread);
                updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
            });
        }
        PowerInfo info{};
        info.charge = 80;
        fake_power_service::set_info(info);
        fake_power_service::set_usb_connected(false);
        run([] { mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug); });
        ASSERT_EQ(start_app(SYSTEM_SETTINGS_APP_ID), LoaderStatusOk);
    }

    /* The power menu, from Main. */
    void open_power_menu() {
        press(InputKeyOk);
        ASSERT_TRUE(shows(kBack, "Restart device")) << screen_text(kBack);
    }

    Updater* updater = nullptr;
};

TEST_F(SystemSettingsTest, MenuLineIsSystemWithItsIcons) {
    run([] {
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        EXPECT_EQ(system_settings_entry(descriptor), 0);
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "System");
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon),
            "/ext/apps_assets/system_settings/images/system_settings_front_8x8.image");
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon),
            "/ext/apps_assets/system_settings/images/system_settings_back_11x11.image");
        EXPECT_TRUE(descriptor->display_in_menu);
        settings_app_descriptor_free(descriptor);
    });
}

TEST_F(SystemSettingsTest, ShutDownWithUsbWaitsForTheCableToBeUnplugged) {
    fake_power_service::set_usb_connected(true);
    open_power_menu();
    press(InputKeyOk);
    EXPECT_TRUE(shows(kFront, "Unplug USB cable\nto continue")) << screen_text(kFront);
    EXPECT_TRUE(shows(kBack, "SHUT DOWN"));
    /* A report while the cable is still in changes nothing. */
    run([] { fake_power_service::publish(PowerEventUsbConnectionStateUpdate); });
    mivo_test::advance(20);
    EXPECT_TRUE(shows(kFront, "Unplug USB cable"));

    fake_power_service::set_usb_connected(false);
    run([] { fake_power_service::publish(PowerEventUsbConnectionStateUpdate); });
    mivo_test::advance(20);
    EXPECT_TRUE(shows(kBack, "Shut down device?")) << screen_text(kBack);
    EXPECT_TRUE(shows(kFront, "Shut down\ndevice??"));
    press(InputKeyOk);
    EXPECT_EQ(fake_power_service::power_off_granted(), 1u);
    EXPECT_EQ(fake_power_service::power_off_refused(), 0u);
}

TEST_F(SystemSettingsTest, RefusedPowerOffReturnsToThePowerMenu) {
    open_power_menu();
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Shut down device?"));
    /* The cable goes in while the question is open. */
    fake_power_service::set_usb_connected(true);
    press(InputKeyOk);
    EXPECT_EQ(fake_power_service::power_off_refused(), 1u);
    EXPECT_TRUE(shows(kBack, "Restart device")) << screen_text(kBack);
    EXPECT_FALSE(shows(kBack, "SHUT DOWN"));
}

TEST_F(SystemSettingsTest, MenusRememberTheirChoiceAndBackResetsThePowerMenu) {
    open_power_menu();
    /* Restart device, then Cancel: back on the power menu with Restart still chosen. */
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Restart device?")) << screen_text(kBack);
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_FALSE(shows(kBack, "Restart device?"));
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Restart device?")) << "the power menu kept its choice";
    press(InputKeyBack);
    /* Back from the power menu: Main, with Power chosen; the power menu starts on Shut down. */
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "Factory reset")) << screen_text(kBack);
    press(InputKeyOk);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Shut down device?")) << screen_text(kBack);
}

TEST_F(SystemSettingsTest, RestartWaitsOnATimerAndTheAppCanStillBeStopped) {
    open_power_menu();
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Restarting device...")) << screen_text(kBack);
    mivo_test::advance(2400);
    EXPECT_EQ(fake_power_service::reboots(), 0u);
    mivo_test::advance(200);
    EXPECT_EQ(fake_power_service::reboots(), 1u);
    EXPECT_EQ(fake_power_service::last_reboot_mode(), PowerRebootNormal);
}

TEST_F(SystemSettingsTest, DesktopCanSwitchAppsDuringTheRestartDelay) {
    open_power_menu();
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Restarting device..."));
    /* The app thread is not held by the wait: it ends within a few steps. */
    run([&] { loader_stop(loader); });
    EXPECT_TRUE(wait_app_end(500));
    mivo_test::advance(3000);
    EXPECT_EQ(fake_power_service::reboots(), 0u);
}

TEST_F(SystemSettingsTest, InfoRefreshesTwiceASecondAndShowsADischargeAsNegative) {
    PowerInfo info{};
    info.charge = 57;
    info.current_battery = -250;
    info.voltage_battery = 3850;
    info.voltage_usb = 0;
    fake_power_service::set_info(info);
    open_power_menu();
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    std::string text = screen_text(kBack);
    EXPECT_NE(text.find("Battery level:# 57%"), std::string::npos) << text;
    EXPECT_NE(text.find("State:# Discharging"), std::string::npos);
    EXPECT_NE(text.find("Battery volt:# 3.85V"), std::string::npos);
    EXPECT_NE(text.find("Battery curr:# -0.25A"), std::string::npos);
    EXPECT_TRUE(shows(kBack, "INFO"));

    info.charge = 58;
    info.is_charging = true;
    info.current_battery = 1200;
    fake_power_service::set_info(info);
    mivo_test::advance(520);
    text = screen_text(kFront);
    EXPECT_NE(text.find("Battery level:# 58%"), std::string::npos) << text;
    EXPECT_NE(text.find("State:# Charging"), std::string::npos);
    EXPECT_NE(text.find("Battery curr:# 1.20A"), std::string::npos);
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "Restart device"));
}

TEST_F(SystemSettingsTest, DevModeOnAsksFirstAndOffAppliesAtOnce) {
    auto debug_flag = [this] {
        bool set = false;
        run([&] { set = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug); });
        return set;
    };
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kFront, "Dev mode")) << screen_text(kFront);
    ASSERT_TRUE(shows(kBack, "DEBUG"));
    /* Edit, one step up: On asks first; Cancel (the preselected option) leaves it off. */
    press(InputKeyOk);
    press(InputKeyUp);
    EXPECT_TRUE(shows(kBack, "Turn on developer mode?")) << screen_text(kBack);
    press(InputKeyOk);
    EXPECT_FALSE(debug_flag());
    EXPECT_TRUE(shows(kFront, "Off")) << screen_text(kFront);

    press(InputKeyOk);
    press(InputKeyUp);
    ASSERT_TRUE(shows(kBack, "Turn on developer mode?"));
    press(InputKeyDown);
    press(InputKeyOk);
    EXPECT_TRUE(debug_flag());
    EXPECT_TRUE(shows(kFront, "On")) << screen_text(kFront);

    /* Off needs no question. */
    press(InputKeyOk);
    press(InputKeyDown);
    EXPECT_FALSE(shows(kBack, "Turn on developer mode?"));
    EXPECT_FALSE(debug_flag());
}

/* The card here is the one in this test's own state folder (a fresh board's temporary
 * directory); the reset formats it and cannot reach anything else. */
TEST_F(SystemSettingsTest, FactoryResetThatCannotInstallShowsTheFailure) {
    put_host_file("/ext/apps_data/user.txt", "mine");
    ASSERT_TRUE(host_exists("/ext/apps_data/user.txt"));
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    ASSERT_TRUE(shows(kBack, "Reset the device? All user\ndata will be erased")) << screen_text(kBack);
    press(InputKeyOk);
    EXPECT_TRUE(shows(kBack, "Restarting device..."));
    mivo_test::advance(2400);
    EXPECT_TRUE(host_exists("/ext/apps_data/user.txt")) << "reset before the screen's delay";
    mivo_test::advance(1000);
    /* The card was formatted, but without a recovery bundle nothing can be installed: the
     * screen says so instead of claiming a restart. */
    EXPECT_FALSE(host_exists("/ext/apps_data/user.txt"));
    EXPECT_EQ(fake_power_service::reboots(), 0u);
    EXPECT_TRUE(shows(kBack, "Factory reset failed")) << screen_text(kBack);
    EXPECT_FALSE(shows(kBack, "Restarting device..."));
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "Factory reset")) << screen_text(kBack);
    EXPECT_FALSE(shows(kBack, "FACTORY RESET"));
}

TEST_F(SystemSettingsTest, FactoryResetWaitsForABusyUpdaterWithoutHoldingTheApp) {
    UpdaterStatus held = UpdaterStatusBusy;
    run([&] { held = updater_session_start(updater); });
    ASSERT_EQ(held, UpdaterStatusOk);
    put_host_file("/ext/apps_data/user.txt", "mine");
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyOk);
    mivo_test::advance(2500 + 5000 + 100);
    EXPECT_TRUE(host_exists("/ext/apps_data/user.txt")) << "reset while another update held the updater";
    /* Back does not leave the reset under way. */
    press(InputKeyBack);
    EXPECT_TRUE(shows(kBack, "Restarting device..."));
    run([&] { updater_session_stop(updater); });
    mivo_test::advance(5100);
    EXPECT_FALSE(host_exists("/ext/apps_data/user.txt"));
    EXPECT_TRUE(shows(kBack, "Factory reset failed"));
}

} // namespace

namespace {

/* The power menu, drawn with the card's own fonts and pictures: the app starts again once they
 * are on the card. */
TEST_F(SystemSettingsTest, PowerMenuMatchesItsReviewedPicture) {
    ASSERT_TRUE(stop_app());
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings", "/ext/apps_assets/system_settings"}) {
        lay_card_assets(folder);
    }
    ASSERT_EQ(start_app(SYSTEM_SETTINGS_APP_ID), LoaderStatusOk);
    open_power_menu();
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(SETTINGS_REFERENCE_DIR, SETTINGS_OUTPUT_DIR, "system_power_menu"));
}

} // namespace
