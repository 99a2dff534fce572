/* The clock: what its view shows for the RTC's time in the time service's zone and format, and
 * its scenes' way back to the apps menu with automatic updates paused while it runs. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app_host.h"
#include "clock.h"
#include "clock_view.h"
#include "fake_updater_service.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/state.h"
#include "time_host.h"

namespace {

constexpr VarloInternalApplication kApps[] = {
    {clock_entry, CLOCK_APP_NAME, CLOCK_APP_ID, 4096, VarloInternalApplicationFlagDefault},
};

} // namespace

namespace app_host {
const LoaderAppTables& tables(void) {
    static const LoaderAppTables kTables = {{{}, {}, {}, kApps}};
    return kTables;
}
} // namespace app_host

namespace {

class ClockTest : public time_host::WithTimeService<app_host::AppTest> {
protected:
    void SetUp() override {
        WithTimeService::SetUp();
        time = start_time("Berlin");
        mivo_test::LastingSetUp set_up;
        run([] { fake_updater_service::create(); });
    }
    void set_format(TimeSettingTimeFormat format) {
        run([&] {
            TimeSettings settings = {};
            time_get_settings(time, &settings);
            settings.time_format = format;
            ASSERT_TRUE(time_set_settings(time, &settings));
        });
    }
    Time* time = nullptr;
};

TEST_F(ClockTest, ShowsTheRtcInTheZoneAndFormatOfTheTimeService) {
    const struct {
        const char* utc;
        TimeSettingTimeFormat format;
        bool seconds;
        const char* shown;
        const char* day;
        const char* date;
        uint8_t colons;
    } cases[] = {
        /* Berlin keeps summer time in July: two hours ahead of the RTC. */
        {"2030-07-14T22:05:00", TimeSettingTimeFormat12h, false, "12:05 AM", "15", "Jul, Mon", 255},
        {"2030-07-15T10:00:00", TimeSettingTimeFormat12h, false, "12:00 PM", "15", "Jul, Mon", 255},
        {"2030-07-15T11:07:09", TimeSettingTimeFormat12h, false, "1:07 PM", "15", "Jul, Mon", 102},
        {"2030-07-15T09:59:00", TimeSettingTimeFormat12h, true, "11:59:00 AM", "15", "Jul, Mon", 255},
        {"2030-07-15T07:03:00", TimeSettingTimeFormat24h, false, "09:03", "15", "Jul, Mon", 255},
        {"2030-12-31T22:59:59", TimeSettingTimeFormat24h, true, "23:59:59", "31", "Dec, Tue", 102},
    };
    for(const auto& c : cases) {
        time_host::set_rtc(c.utc);
        set_format(c.format);
        LocalTime local = {};
        run([&] { local = time_get_local_time(time); });
        TimeSettings settings = {};
        run([&] { time_get_settings(time, &settings); });
        char shown[32] = "";
        locked([&] {
            ClockView* view = clock_view_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
            clock_view_set_time_format(view, settings.time_format);
            clock_view_set_show_seconds(view, c.seconds);
            clock_view_set_date_time(view, &local.dt);
            clock_view_get_time_text(view, shown, sizeof(shown));
            clock_view_free(view);
        });
        EXPECT_STREQ(shown, c.shown) << c.utc;
        ClockTexts texts = {};
        clock_texts_of(&local.dt, settings.time_format, c.seconds, true, &texts);
        EXPECT_STREQ(texts.day, c.day) << c.utc;
        EXPECT_STREQ(texts.date, c.date) << c.utc;
        EXPECT_EQ(texts.colon_opacity, c.colons) << c.utc;
    }
}

TEST_F(ClockTest, StartedWithSkipMenuBackGoesToMainThenToTheAppsMenu) {
    ASSERT_EQ(start_app(CLOCK_APP_NAME, "-s"), LoaderStatusOk);
    EXPECT_EQ(fake_updater_service::pauses(), 1);
    press(InputKeyBack, InputTypeShort, 300);
    EXPECT_TRUE(desktop_requests().empty());
    EXPECT_TRUE(app_running());
    press(InputKeyBack, InputTypeShort, 300);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"apps_menu clock"}));
    EXPECT_TRUE(stop_app());
    EXPECT_EQ(fake_updater_service::pauses(), 0);
}

TEST_F(ClockTest, StartFromMainAndBackAgain) {
    ASSERT_EQ(start_app(CLOCK_APP_NAME), LoaderStatusOk);
    /* Start (the first line), then Back from the clock to Main, then Back to the apps menu. */
    press(InputKeyOk, InputTypeShort, 300);
    press(InputKeyBack, InputTypeShort, 300);
    EXPECT_TRUE(desktop_requests().empty());
    press(InputKeyBack, InputTypeShort, 300);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"apps_menu clock"}));
}

std::atomic<bool> g_armed{false};
std::atomic<bool> g_release{false};

/* Subscribing calls it with the current value at once: it stalls only once armed. */
void stall_until_released(const void*, void*) {
    while(g_armed && !g_release) mivo_delay_ms(10);
}

/* With the app thread waiting for a stuck time service, Back presses pile up in the input queue;
 * the GUI thread drops the ones that find it full instead of waiting with the GUI lock held. */
TEST_F(ClockTest, BackPressesIntoAFullQueueNeverHoldTheGui) {
    ASSERT_EQ(start_app(CLOCK_APP_NAME, "-s"), LoaderStatusOk);
    g_release = false;
    MivoStateSub* sub = nullptr;
    run([&] { sub = mivo_state_subscribe(time_get_settings_state(time), stall_until_released, nullptr); });
    g_armed = true;
    /* A save publishes the settings and stops the service in the subscriber; the clock's next
     * tick then waits for the local time. */
    mivo_test::Job saver = mivo_test::spawn([this] {
        TimeSettings settings = {};
        time_get_settings(time, &settings);
        time_set_settings(time, &settings);
    });
    mivo_test::advance(300);
    for(int i = 0; i < 12; i++) press(InputKeyBack, InputTypeShort, 10);
    mivo_test::Job job = mivo_test::spawn([this] {
        gui_lock(gui);
        gui_unlock(gui);
    });
    EXPECT_TRUE(job.wait(1000));
    g_release = true;
    EXPECT_TRUE(saver.wait(1000));
    EXPECT_TRUE(job.wait(1000));
    run([&] { mivo_state_unsubscribe(sub); });
    g_armed = false;
    mivo_test::advance(500);
}

} // namespace
