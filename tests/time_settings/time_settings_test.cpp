/* Time settings with the real time service: the menu's item texts, the zone list in its order
 * with the current zone selected, a chosen zone and a changed format saved by the service. */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "app_host.h"
#include "mivo/core/kernel.h"
#include "mivo/core/state.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "time_host.h"
#include "time_settings.h"

APP_HOST_SETTINGS_APP(time_settings_entry, TIME_SETTINGS_APP_NAME, TIME_SETTINGS_APP_ID, 4096)

namespace {

TEST(TimeSettingsTextsTest, TheValueStandsRightAlignedBeforeTheArrowAndIsCut) {
    const struct {
        const char* abbreviation;
        TimeSettingTimeFormat format;
        const char* front_zone;
        const char* back_zone;
        const char* front_format;
        const char* back_format;
    } cases[] = {
        {"CEST", TimeSettingTimeFormat24h, "Time zone   CEST>", "Time zone       CEST>", "Time format   24h>",
            "Time format       24h>"},
        {"", TimeSettingTimeFormat12h, "Time zone       >", "Time zone           >", "Time format   12h>",
            "Time format       12h>"},
        {"ABCDEFGHIJKL", TimeSettingTimeFormat24h, "Time zoneABCDEFG>", "Time zone ABCDEFGHIJ>",
            "Time format   24h>", "Time format       24h>"},
    };
    for(const auto& c : cases) {
        TimeSettingsMenuTexts texts = {};
        time_settings_menu_texts(c.abbreviation, c.format, &texts);
        EXPECT_STREQ(texts.front_zone, c.front_zone);
        EXPECT_STREQ(texts.back_zone, c.back_zone);
        EXPECT_STREQ(texts.front_format, c.front_format);
        EXPECT_STREQ(texts.back_format, c.back_format);
    }
}

/* Every zone once, by the offset in force then by name; a zone with summer time moves. */
TEST(TimeSettingsTextsTest, ZoneListIsOrderedByTheOffsetInForceThenByName) {
    for(const char* at : {"2030-01-15", "2030-07-15"}) {
        DateTime utc = {};
        utz_date_init(2030, at[6] == '1' ? 1 : 7, 15, &utc.date);
        utc.time = {12, 0, 0};
        TzutilTzInfoList list = tzutil_compile_zone_list(&utc);
        std::set<std::string> names;
        for(const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name)) names.insert(name);
        ASSERT_EQ(list.count, names.size()) << at;
        std::vector<std::string> labels;
        for(size_t i = 0; i < list.count; i++) {
            EXPECT_EQ(names.erase(list.entries[i].name), 1u) << list.entries[i].name;
            if(i > 0) {
                const int by_offset = utz_offset_cmp(&list.entries[i - 1].offset, &list.entries[i].offset);
                EXPECT_TRUE(by_offset < 0 || (by_offset == 0 &&
                    std::string(list.entries[i - 1].name) < list.entries[i].name)) << list.entries[i].name;
            }
            char label[48];
            time_settings_zone_label(&list.entries[i], label, sizeof(label));
            labels.push_back(label);
        }
        const std::string berlin = at[6] == '1' ? "UTC+01:00, Berlin" : "UTC+02:00, Berlin";
        EXPECT_EQ(labels[time_settings_zone_index(&list, "Berlin")], berlin) << at;
        EXPECT_EQ(time_settings_zone_index(&list, "Atlantis"), 0u);
        tzutil_info_list_free(&list);
    }
}

class TimeSettingsTest : public time_host::WithTimeService<app_host::AppTest> {
protected:
    void SetUp() override {
        WithTimeService::SetUp();
        time_host::set_rtc("2030-07-15T12:00:00");
        time = start_time("Berlin");
    }
    TimeSettings settings() {
        TimeSettings out = {};
        run([&] { time_get_settings(time, &out); });
        return out;
    }
    Time* time = nullptr;
};

TEST_F(TimeSettingsTest, MenuLineHasNoValueText) {
    run([] {
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        settings_app_descriptor_reset(descriptor);
        EXPECT_EQ(time_settings_entry(descriptor), 0);
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Time");
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_title), "Time");
        EXPECT_TRUE(mivo_string_empty(descriptor->menu_extra));
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon),
            "/ext/apps_assets/time_settings/images/clock_front_8x8.image");
        EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon),
            "/ext/apps_assets/time_settings/images/clock_back_11x11.image");
        EXPECT_TRUE(descriptor->display_in_menu);
        settings_app_descriptor_free(descriptor);
    });
}

TEST_F(TimeSettingsTest, TheZoneListOpensOnTheCurrentZoneAndAChoiceIsSaved) {
    DateTime utc = {};
    utz_date_init(2030, 7, 15, &utc.date);
    utc.time = {12, 0, 0};
    TzutilTzInfoList list = tzutil_compile_zone_list(&utc);
    const uint32_t berlin = time_settings_zone_index(&list, "Berlin");
    ASSERT_LT(berlin + 2, list.count);
    const std::string two_on = list.entries[berlin + 2].name;
    tzutil_info_list_free(&list);

    ASSERT_EQ(start_app(TIME_SETTINGS_APP_NAME), LoaderStatusOk);
    press(InputKeyOk);
    /* From Berlin two lines on, and chosen: back on the menu at once. */
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk, InputTypeShort, 100);
    EXPECT_STREQ(settings().timezone.name, two_on.c_str());
    EXPECT_NE(host_file("/ext/apps_data/time/settings.json").find("\"" + two_on + "\""), std::string::npos);
    /* Back in the list the cursor is on the new zone: Back leaves it unchanged. */
    press(InputKeyOk);
    press(InputKeyBack);
    EXPECT_STREQ(settings().timezone.name, two_on.c_str());
    /* The menu's Back returns to the settings menu on this app. */
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu time_settings"}));
}

TEST_F(TimeSettingsTest, ChangingTheFormatTakesEffectAtOnce) {
    ASSERT_EQ(start_app(TIME_SETTINGS_APP_NAME), LoaderStatusOk);
    EXPECT_EQ(settings().time_format, TimeSettingTimeFormat24h);
    press(InputKeyUp);
    press(InputKeyOk);
    /* Edit the choice: one step is "12h", saved without leaving the list. */
    press(InputKeyOk);
    press(InputKeyUp, InputTypeShort, 100);
    EXPECT_EQ(settings().time_format, TimeSettingTimeFormat12h);
    press(InputKeyDown, InputTypeShort, 100);
    EXPECT_EQ(settings().time_format, TimeSettingTimeFormat24h);
    press(InputKeyUp, InputTypeShort, 100);
    press(InputKeyOk);
    press(InputKeyBack);
    EXPECT_TRUE(desktop_requests().empty());
    EXPECT_NE(host_file("/ext/apps_data/time/settings.json").find("\"12h\""), std::string::npos);
    EXPECT_TRUE(app_running());
}

/* The time service thread stuck in a subscriber of its own settings: the format choice must not
 * leave the GUI thread waiting for it with the GUI lock held (every display would stop). */
std::atomic<bool> g_armed{false};
std::atomic<bool> g_release{false};

/* Subscribing calls it with the current value at once: it stalls only once armed. */
void stall_until_released(const void*, void*) {
    while(g_armed && !g_release) mivo_delay_ms(10);
}

TEST_F(TimeSettingsTest, AStalledTimeServiceNeverHoldsTheGui) {
    ASSERT_EQ(start_app(TIME_SETTINGS_APP_NAME), LoaderStatusOk);
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyOk);
    g_release = false;
    MivoStateSub* sub = nullptr;
    run([&] { sub = mivo_state_subscribe(time_get_settings_state(time), stall_until_released, nullptr); });
    g_armed = true;
    /* The change is saved and published, and the service stops in the subscriber. */
    press(InputKeyUp, InputTypeShort, 200);
    mivo_test::Job job = mivo_test::spawn([this] {
        gui_lock(gui);
        gui_unlock(gui);
    });
    EXPECT_TRUE(job.wait(1000));
    g_release = true;
    EXPECT_TRUE(job.wait(1000));
    mivo_test::advance(100);
    run([&] { mivo_state_unsubscribe(sub); });
    g_armed = false;
    EXPECT_EQ(settings().time_format, TimeSettingTimeFormat12h);
}

} // namespace
