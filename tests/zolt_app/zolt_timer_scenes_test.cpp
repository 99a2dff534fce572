/* The Zolt app's timer scenes over the real timer service in stepped time (demo countdowns, so a
 * phase takes seconds): pause and Back, the countdown sounds, autostart, and a whole interval run
 * scene by scene. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_displays.h"
#include "zolt_app_fixture.h"

namespace {

using zolt_app_test::ZoltAppTest;
using Scenes = std::vector<uint32_t>;
using Sounds = std::vector<std::string>;

class ZoltTimerScenesTest : public ZoltAppTest {
protected:
    void start_with(ZoltTimerPreset preset) {
        preset.is_demo_mode_enabled = true;
        set_preset(ZoltTimerProfileIdZolt, preset);
        start_app();
        clear_sounds();
    }
    bool paused() {
        ZoltTimerSnapshot snapshot = {};
        run([&] { zolt_timer_get_snapshot(timer, &snapshot); });
        return snapshot.common.is_paused;
    }
    /* Steps `ms` in 100 ms steps and notes every scene change. */
    void follow(Scenes* scenes, uint32_t ms) {
        for(uint32_t t = 0; t < ms; t += 100) {
            step(100);
            const uint32_t now = scene();
            if(scenes->empty() || scenes->back() != now) scenes->push_back(now);
        }
    }
};

TEST_F(ZoltTimerScenesTest, BackWhilePausedResumesAndASecondBackStops) {
    start_with(zolt_app_test::simple_preset(30));
    press(InputKeyOk); /* Start */
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    press(InputKeyStart);
    EXPECT_TRUE(paused());
    EXPECT_EQ(priority(), size_t(ZOLT_PRIORITY_IDLE));
    press(InputKeyBack);
    EXPECT_FALSE(paused());
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
    EXPECT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_EQ(priority(), size_t(ZOLT_PRIORITY_ACTIVE));
    press(InputKeyBack, 600);
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);
    EXPECT_EQ(priority(), size_t(ZOLT_PRIORITY_IDLE));
    EXPECT_EQ(updater_pauses(), 0);
}

TEST_F(ZoltTimerScenesTest, CountdownTicksAtThreeTwoOneAndFinishesAtZero) {
    start_with(zolt_app_test::simple_preset(5));
    press(InputKeyOk);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_EQ(updater_pauses(), 1);
    ASSERT_TRUE(mivo_test::advance_until([this] { return scene() == ZoltAppSceneIdFinish; }, 30000));
    step(300);
    EXPECT_EQ(sounds(), (Sounds{"countdown_tick.snd", "countdown_tick.snd", "countdown_tick.snd",
                            "countdown_finish.snd", "session_completed.snd"}));
    EXPECT_EQ(updater_pauses(), 0);
    /* Start at Finish: back home, and the timer shares a fresh not-started state. */
    press(InputKeyStart, 600);
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);
}

TEST_F(ZoltTimerScenesTest, AnInfiniteRunPlaysNoCountdown) {
    start_with(zolt_app_test::infinite_preset());
    press(InputKeyOk);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    step(10000);
    EXPECT_TRUE(sounds().empty());
    EXPECT_EQ(priority(), size_t(ZOLT_PRIORITY_ACTIVE));
}

TEST_F(ZoltTimerScenesTest, AutostartGoesFromWorkToRestWithoutLeavingTheTimer) {
    start_with(zolt_app_test::interval_preset(5, 5, 2, true));
    press(InputKeyOk);
    Scenes scenes;
    follow(&scenes, 3000); /* the overview goes on by itself */
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    for(int i = 0; i < 60 && run_info().state != ZoltTimerStateRest; i++) {
        step(500);
        ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    }
    ASSERT_EQ(run_info().state, ZoltTimerStateRest);
    step(500);
    EXPECT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_EQ(priority(), size_t(ZOLT_PRIORITY_IDLE));
}

TEST_F(ZoltTimerScenesTest, AWholeIntervalRunWalksEveryScene) {
    ZoltTimerPreset work_only = zolt_app_test::interval_preset(5, 5, 2, false);
    work_only.app_config.is_show_work_only_enabled = true;
    start_with(work_only);
    press(InputKeyOk);
    Scenes scenes{ZoltAppSceneIdStart};
    for(int phase = 0; phase < 2; phase++) {
        follow(&scenes, 20000); /* the phase runs out; Progress goes on to Next by itself */
        ASSERT_EQ(scene(), ZoltAppSceneIdNext);
        if(phase == 0) {
            EXPECT_TRUE(fake_displays::front_blanked()); /* a rest waits: work only shown */
        }
        press(InputKeyStart);
    }
    follow(&scenes, 20000); /* the last work phase, the summary and its closing animation */
    ASSERT_EQ(scene(), ZoltAppSceneIdFinish);
    press(InputKeyStart, 600);
    scenes.push_back(scene());
    EXPECT_EQ(scenes, (Scenes{ZoltAppSceneIdStart, ZoltAppSceneIdOverview, ZoltAppSceneIdTimer,
                          ZoltAppSceneIdProgress, ZoltAppSceneIdNext, ZoltAppSceneIdTimer, ZoltAppSceneIdProgress,
                          ZoltAppSceneIdNext, ZoltAppSceneIdTimer, ZoltAppSceneIdEnding, ZoltAppSceneIdFinish,
                          ZoltAppSceneIdStart}));
    EXPECT_FALSE(fake_displays::front_blanked());
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
}

} // namespace
