/* About: the General page from the board's identity (OTP block 1 as the factory writes it) and
 * the co-processor's information, the Firmware page's uptime, the Compliance texts, and the
 * pages on a running GUI. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "about.h"
#include "app_host.h"
#include "fake_displays.h"
#include "fake_sl_info.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_version.h"
#include "settings_helpers/settings_app_descriptor.h"

// Two kinds of check share one fixture: the text builders are called directly and their whole
// output is compared, and the app is started by name and driven with key presses. The General page
// reads state that must be in place first, namely the identity in OTP and the co-processor record
// that SetUp creates. Pages on the running GUI are judged by the texts shown, by the frames on the
// back display and by the requests the app sends to the desktop.
APP_HOST_SETTINGS_APP(about_entry, ABOUT_APP_NAME, ABOUT_APP_ID, 4096)

namespace {

// The characters are copied into a std::string before the MivoString is freed, so the result stays
// valid after the call.
std::string text_of(const std::function<void(MivoString*)>& build) {
    MivoString* text = mivo_string_alloc();
    build(text);
    std::string out = mivo_string_get_cstr(text);
    mivo_string_free(text);
    return out;
}

TEST(AboutUptimeTest, DaysHoursAndMinutesWithoutTheTickWrap) {
    const struct {
        // 64 bits are needed here: 50 days at 1000 ticks a second are 4,320,000,000 ticks, more
        // than a 32-bit count can hold.
        uint64_t ticks;
        const char* text;
    } cases[] = {
        {0, "0d 00h 00m"},
        {59999, "0d 00h 00m"},
        {(25ull * 60 + 3) * 60 * 1000, "1d 01h 03m"},
        /* Past the 32-bit tick count's 49.7 days. */
        {50ull * 24 * 3600 * 1000 + 61000, "50d 00h 01m"},
        {400ull * 24 * 3600 * 1000, "400d 00h 00m"},
    };
    // Parts of a minute are dropped, not rounded: 59999 ticks still read 00m, and the 61 seconds
    // past 50 days read 01m. Days are not cut to two digits, as the 400-day case shows.
    for(const auto& c : cases) {
        EXPECT_EQ(text_of([&](MivoString* out) { about_uptime_text(c.ticks, 1000, out); }), c.text) << c.ticks;
    }
}

class AboutTest : public app_host::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        mivo_test::LastingSetUp set_up;
        run([] { fake_sl_info::create(); });
    }
    void TearDown() override {
        // The reverse of SetUp: the fake goes while the base fixture is still up.
        run([] { fake_sl_info::destroy(); });
        AppTest::TearDown();
    }
    /* OTP block 1 as the factory programs it, then read as at start-up. */
    void program_identity() {
        Otp1Data data{};
        // Zero-initialised, so fields not set below are programmed as 0.
        data.header = {MIVO_HAL_FLASH_OTP_MAGIC, 1, 1};
        const uint8_t mac[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
        memcpy(data.u5_usb_mac, mac, sizeof(mac));
        // Exactly the eight characters, without a terminating 0.
        memcpy(data.hw_model, "ZB-72X16", 8);
        // These four numbers come back in the page's hardware version "3.F14B2C1": 3 is the
        // version, then F with the target 14, B with the body 2 and C with the connect value 1.
        data.hw_version = 3;
        data.hw_target = 14;
        data.hw_body = 2;
        data.hw_connect = 1;
        run([&] {
            // A failed ASSERT leaves only this lambda, so the identity is not read again when
            // programming failed.
            ASSERT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, reinterpret_cast<const uint8_t*>(&data), sizeof(data)));
            mivo_hal_version_init();
        });
    }
    std::string general(const char* name) {
        std::string out;
        run([&] {
            // The record is held only while the text is built, and closed before the lambda ends.
            auto* info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
            out = text_of([&](MivoString* text) { about_general_text(name, info, text); });
            mivo_record_close(SL_INFO_RECORD);
        });
        return out;
    }
};

TEST_F(AboutTest, GeneralPageComesFromTheBoardAndTheCoprocessor) {
    program_identity();
    std::string serial;
    run([&] {
        const uint8_t* uid = mivo_hal_version_uid();
        // Checked before the loop, which reads 12 bytes from the pointer.
        ASSERT_EQ(mivo_hal_version_uid_size(), 12u);
        char pair[3];
        for(size_t i = 0; i < 12; i++) {
            snprintf(pair, sizeof(pair), "%02x", uid[i]);
            serial += pair;
            // The serial number breaks after its ninth byte: 18 hex digits on the first line, the
            // last 6 on the second.
            if(i == 8) serial += "\n";
        }
    });
    // This part stays the same in all three checks below; only the name before it and the radio
    // addresses after it change.
    const std::string board_part = "#888888 Serial number:#\n" + serial + "\n" +
                                   "#888888 Hardware version:#\n3.F14B2C1\n";
    const std::string displays = "#888888 Mac address [USB]:#\n02:1a:2b:3c:4d:fe\n"
                                 "#888888 Front display:#\n72x16 (LED)\n#888888 Back display:#\n160x80 (OLED)\n";
    /* Until the co-processor's list is complete, no Wi-Fi or BLE lines. */
    fake_sl_info::set("sl_wifi_mac", "a4:c1:38:00:00:01");
    fake_sl_info::set("sl_ble_mac", "a4:c1:38:00:00:02");
    // A '#' delimits the coloured labels, so one inside the name has to be doubled to show as
    // itself: "Desk #2" becomes "Desk ##2".
    EXPECT_EQ(general("Desk #2"), "#888888 Name:# Desk ##2\n" + board_part + displays);
    fake_sl_info::set_ready(true);
    EXPECT_EQ(general("Zolt"), "#888888 Name:# Zolt\n" + board_part +
                                   "#888888 Mac address [Wi-Fi]:#\na4:c1:38:00:00:01\n"
                                   "#888888 Mac address [BLE]:#\na4:c1:38:00:00:02\n" + displays);
    /* A key the co-processor does not give leaves its line out. */
    fake_sl_info::clear();
    // The list counts as complete again, so the missing Wi-Fi line can only come from the missing
    // key.
    fake_sl_info::set_ready(true);
    fake_sl_info::set("sl_ble_mac", "a4:c1:38:00:00:02");
    EXPECT_EQ(general("##"), "#888888 Name:# ####\n" + board_part +
                                 "#888888 Mac address [BLE]:#\na4:c1:38:00:00:02\n" + displays);
}

TEST_F(AboutTest, FirmwareAndCompliancePages) {
    std::string firmware;
    std::string info;
    std::string message;
    std::string expected;
    run([&] {
        const Version* v = version_get();
        // 90061000 ticks at 1000 a second are 90061 seconds, which is 86400 + 3600 + 60 + 1: one
        // day, one hour and one minute, with the last second dropped.
        firmware = text_of([&](MivoString* out) { about_firmware_text(v, 90061000ull, 1000, out); });
        // Version, branch, commit and date are taken from the running build, but the API version
        // is a literal and must be changed here along with the firmware's.
        expected = std::string("#888888 Version:# ") + version_get_version(v) + "\n#888888 Branch:#\n" +
                   version_get_gitbranch(v) + "\n#888888 Commit hash:#\n" + version_get_githash(v) +
                   "\n#888888 API version:# 22.0.0\n#888888 Build date:#\n" + version_get_builddate(v) +
                   "\n#888888 Uptime:# 1d 01h 01m\n";
        info = text_of(about_compliance_info_text);
        message = text_of(about_compliance_message_text);
        expected += std::string("|#888888 Product:# ZOLT Bar\n#888888 Model/HVIN:# QX.1\n#888888 FCC ID:# ") +
                    mivo_hal_version_get_fcc_id() + "\n#888888 IC:# " + mivo_hal_version_get_ic_id();
    });
    // The "|" marks where one page's text ends and the other's begins, so a line that moved from
    // one to the other would not go unnoticed.
    EXPECT_EQ(firmware + "|" + info, expected);
    EXPECT_EQ(message, "#888888 For all compliance#\n#888888 certificates visit:#\n" ABOUT_COMPLIANCE_ADDRESS "\n");
}

TEST_F(AboutTest, MenuLineAndTheWayBack) {
    run([] {
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        settings_app_descriptor_reset(descriptor);
        // Called with a descriptor, the entry fills in its menu line and returns 0; the pages are
        // not part of this call.
        EXPECT_EQ(about_entry(descriptor), 0);
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "About");
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_title), "About");
        EXPECT_TRUE(mivo_string_empty(descriptor->menu_extra));
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon), "/ext/apps_assets/about/images/info_front_8x8.image");
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon), "/ext/apps_assets/about/images/info_back_11x11.image");
        settings_app_descriptor_free(descriptor);
    });
    ASSERT_EQ(start_app(ABOUT_APP_NAME), LoaderStatusOk);
    /* Firmware (second line), then Compliance Info: a page's Back returns to the menu. */
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyBack);
    // An empty request list shows that Back was handled inside the app and did not leave it.
    EXPECT_TRUE(desktop_requests().empty());
    // One Up is enough for Compliance because the menu still stands on Firmware after the return.
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyBack);
    EXPECT_TRUE(desktop_requests().empty());
    // Back on the menu itself leaves the app and asks the desktop for the settings menu at
    // "about".
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu about"}));
}

/* The pages share the app's windows: each opens at its top, whatever the last one was scrolled
 * to; the Compliance page shows its five marks in a row (its reviewed picture). */
TEST_F(AboutTest, EveryPageOpensAtItsTopAndComplianceShowsItsMarks) {
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings", "/ext/apps_assets/about"}) {
        lay_card_assets(folder);
    }
    ASSERT_EQ(start_app(ABOUT_APP_NAME), LoaderStatusOk);
    press(InputKeyUp);
    press(InputKeyOk, InputTypeShort, 300);
    // Makes sure the picture kept next is the Firmware page's and not the menu's.
    ASSERT_TRUE(shows(kBack, "Version:")) << screen_text(kBack);
    const std::vector<uint8_t> firmware_top = fake_displays::last_back();
    /* To the end of the text: Up shows what follows. */
    for(int i = 0; i < 12; i++) press(InputKeyUp);
    mivo_test::advance(300);
    // Without this check the comparison after reopening would also pass if the keys had scrolled
    // nothing.
    ASSERT_NE(fake_displays::last_back(), firmware_top) << "the page did not scroll";
    press(InputKeyBack);
    // No Up first: the menu still has Firmware selected.
    press(InputKeyOk, InputTypeShort, 300);
    EXPECT_EQ(fake_displays::last_back(), firmware_top) << "Firmware opened where it was left";

    /* Compliance after a scrolled Firmware page. */
    for(int i = 0; i < 12; i++) press(InputKeyUp);
    press(InputKeyBack);
    press(InputKeyUp);
    press(InputKeyOk, InputTypeShort, 500);
    EXPECT_TRUE(matches_reference(ABOUT_REFERENCE_DIR, ABOUT_OUTPUT_DIR, "about_compliance"));
}

} // namespace
