/* The Zolt app's start and set-up scenes in stepped time: editing the slot's timer, theme and
 * smart-home option, as a person at the panel does. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_mqtt.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "mivo_hal_nvm.h"
#include "zolt_app_fixture.h"

namespace {

using zolt_app_test::ZoltAppTest;

// Drives the set-up scenes by key presses and then reads the outcome back from the timer service's
// stored profile and from the running app. Each test stores its preset before start_app(), then
// goes from Start into one set-up item. The row helpers search the live front list under the GUI
// lock, and the preset and timestamp helpers show what was really saved.
class ZoltSetupTest : public ZoltAppTest {
protected:
    /* From Start: Setup, then the set-up item at `index`. */
    void open_setup_item(uint32_t index) {
        press(InputKeyUp);
        press(InputKeyOk);
        // A failing ASSERT returns from this helper only, and the calling test carries on.
        ASSERT_EQ(scene(), ZoltAppSceneIdSetup);
        // Up moves one item on, so index 0 opens the timer, 1 the theme and 2 the smart-home
        // option.
        for(uint32_t i = 0; i < index; i++) press(InputKeyUp);
        press(InputKeyOk);
    }
    /* The row of the front list whose label reads `text`, or NULL. */
    lv_obj_t* front_row(const char* text) {
        lv_obj_t* found = nullptr;
        locked([&] { found = find(app->front_window, text); });
        return found;
    }
    bool row_shown(const char* text) {
        lv_obj_t* row = front_row(text);
        bool shown = false;
        locked([&] { shown = row && widget_is_visible(row); });
        // A row that doesn't exist also gives false, so a test that means "hidden" has to check
        // front_row() for NULL first.
        return row != nullptr && shown;
    }
    int64_t profile_timestamp() {
        ZoltTimerProfile profile = {};
        run([&] { zolt_timer_get_profile(timer, ZoltTimerProfileIdZolt, &profile); });
        return profile.timestamp_ms;
    }

private:
    // Depth-first search that returns the label's parent, which is the row, not the label itself.
    // The text must match exactly and the first match wins.
    static lv_obj_t* find(lv_obj_t* obj, const char* text) {
        for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
            lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
            if(lv_obj_has_class(child, &lv_label_class) && strcmp(lv_label_get_text(child), text) == 0) return obj;
            if(lv_obj_t* deeper = find(child, text)) return deeper;
        }
        return nullptr;
    }
};

TEST_F(ZoltSetupTest, ModeRoundTripResetsTheIntervalValuesAndPublishesTheEdit) {
    // Every value differs from what the mode change resets it to, so the reset can be seen: 45 to
    // 20 minutes of work, 10 to 5 of rest, 6 to 3 cycles, and autostart from on to off.
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::interval_preset(45, 10, 6, true));
    const int64_t before = profile_timestamp();
    start_app();
    open_setup_item(0);
    ASSERT_EQ(scene(), ZoltAppSceneIdSetupTimer);
    EXPECT_TRUE(row_shown("Work"));
    EXPECT_FALSE(row_shown("Time"));
    press(InputKeyOk);   /* edit Mode */
    press(InputKeyDown); /* Simple */
    EXPECT_TRUE(row_shown("Time"));
    EXPECT_FALSE(row_shown("Work"));
    press(InputKeyUp); /* Interval again */
    press(InputKeyOk);
    // Cleared before leaving the scene, so a publication found later can only come from the save
    // on Back. The extra second makes the new timestamp strictly greater.
    fake_mqtt::clear_publications();
    step(1000); /* a later edit */
    press(InputKeyBack, 600);
    EXPECT_EQ(scene(), ZoltAppSceneIdSetup);
    const ZoltTimerPreset saved = preset(ZoltTimerProfileIdZolt);
    EXPECT_EQ(saved.timer_config.mode, ZoltTimerModeInterval);
    EXPECT_EQ(saved.timer_config.interval.work_time_ms, 20u * 60000);
    EXPECT_EQ(saved.timer_config.interval.rest_time_ms, 5u * 60000);
    EXPECT_EQ(saved.timer_config.interval.cycles_count, 3u);
    EXPECT_FALSE(saved.timer_config.interval.is_autostart_enabled);
    EXPECT_GT(profile_timestamp(), before);
    EXPECT_FALSE(fake_mqtt::payloads("zolt/profiles/zolt").empty());
}

TEST_F(ZoltSetupTest, LeavingTheTimerSetUpForTheTimerScreenSavesNothing) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::interval_preset(45, 10, 6, false));
    start_app();
    open_setup_item(0);
    press(InputKeyOk);
    press(InputKeyDown); /* Simple, not saved yet */
    // Leaves the scene without Back, which is the key that saves, so the stored preset must still
    // be the 45-minute interval.
    run([this] { zolt_show_timer(app); });
    step(600);
    EXPECT_EQ(scene(), ZoltAppSceneIdTimer);
    const ZoltTimerPreset kept = preset(ZoltTimerProfileIdZolt);
    EXPECT_EQ(kept.timer_config.mode, ZoltTimerModeInterval);
    EXPECT_EQ(kept.timer_config.interval.work_time_ms, 45u * 60000);
}

TEST_F(ZoltSetupTest, TheDemoRowShowsOnlyInDebugModeAndTheStoredFlagIsKept) {
    for(const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        run([debug] {
            if(debug) {
                mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            } else {
                mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            }
        });
        ZoltTimerPreset demo = zolt_app_test::simple_preset(30);
        // The flag is on in both rounds. With debug off the row is hidden, yet the save on Back
        // must not clear it.
        demo.is_demo_mode_enabled = true;
        set_preset(ZoltTimerProfileIdZolt, demo);
        start_app();
        open_setup_item(0);
        // Shows that the row exists in both rounds, so the next check is about visibility alone.
        ASSERT_NE(front_row("Demo mode"), nullptr);
        EXPECT_EQ(row_shown("Demo mode"), debug);
        press(InputKeyBack, 600);
        EXPECT_TRUE(preset(ZoltTimerProfileIdZolt).is_demo_mode_enabled);
        stop_app();
    }
}

TEST_F(ZoltSetupTest, ThePickedThemeBecomesTheSlotsAndTheAppsTheme) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::simple_preset(30));
    start_app();
    open_setup_item(1);
    ASSERT_EQ(scene(), ZoltAppSceneIdSetupTheme);
    press(InputKeyUp); /* after the default theme: keep_out */
    press(InputKeyOk, 600);
    EXPECT_EQ(scene(), ZoltAppSceneIdSetup);
    // The choice has to reach three places: the stored profile, the loaded theme object and the
    // running app's config.
    EXPECT_STREQ(preset(ZoltTimerProfileIdZolt).app_config.theme_name, "keep_out");
    EXPECT_STREQ(zolt_theme_get_name(app->theme), "keep_out");
    EXPECT_STREQ(app->config.theme_name, "keep_out");
}

TEST_F(ZoltSetupTest, SmartHomeSwitchIsSavedOnTheWayOut) {
    ZoltTimerPreset off = zolt_app_test::simple_preset(30);
    off.app_config.is_smart_home_enabled = false;
    set_preset(ZoltTimerProfileIdZolt, off);
    start_app();
    open_setup_item(2);
    ASSERT_EQ(scene(), ZoltAppSceneIdSetupSmartHome);
    // The first Ok starts editing, Up flips the value and the second Ok ends editing; Back then
    // saves.
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyBack, 600);
    EXPECT_EQ(scene(), ZoltAppSceneIdSetup);
    EXPECT_TRUE(preset(ZoltTimerProfileIdZolt).app_config.is_smart_home_enabled);
    EXPECT_TRUE(app->config.is_smart_home_enabled);
    /* Back again: to Start. */
    press(InputKeyBack, 600);
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);
}

} // namespace
