/* The Zolt app's frame in stepped time: its launch arguments, Back at the start, leaving while a
 * run counts, the timer service's requests, and an exit that never leaves a caller waiting. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "desktop.h"
#include "fake_smart_home.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "zolt_app_fixture.h"

namespace {

using zolt_app_test::ZoltAppTest;

class ZoltAppFrameTest : public ZoltAppTest {
protected:
    /* Every label under `obj`, with its text opacity. GUI lock held. */
    static void collect_labels(lv_obj_t* obj, std::vector<std::pair<std::string, lv_opa_t>>* out) {
        for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
            lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
            if(lv_obj_has_class(child, &lv_label_class)) {
                out->emplace_back(lv_label_get_text(child), lv_obj_get_style_text_opa(child, LV_PART_MAIN));
            }
            collect_labels(child, out);
        }
    }
};

struct LaunchCase {
    const char* args;
    ZoltAppPresetId preset;
    ZoltAppRunMode mode;
    uint32_t scene;
};

TEST_F(ZoltAppFrameTest, ArgumentsChooseTheSlotAndTheRunMode) {
    for(const LaunchCase& c : {
            LaunchCase{nullptr, ZoltAppPresetIdZolt, ZoltAppRunModeNormal, ZoltAppSceneIdStart},
            LaunchCase{"custom", ZoltAppPresetIdCustom, ZoltAppRunModeNormal, ZoltAppSceneIdStart},
            LaunchCase{"timer", ZoltAppPresetIdZolt, ZoltAppRunModeTimer, SCENE_MANAGER_NO_SCENE},
            LaunchCase{"custom timer", ZoltAppPresetIdCustom, ZoltAppRunModeTimer, SCENE_MANAGER_NO_SCENE},
        }) {
        SCOPED_TRACE(c.args ? c.args : "(none)");
        start_app(c.args);
        EXPECT_EQ(app->preset_id, c.preset);
        EXPECT_EQ(app->run_mode, c.mode);
        EXPECT_EQ(scene(), c.scene);
        stop_app();
    }
}

TEST_F(ZoltAppFrameTest, BackAtStartIsConsumedAndDoesNothing) {
    start_app();
    press(InputKeyBack);
    EXPECT_TRUE(app_running());
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);
}

TEST_F(ZoltAppFrameTest, LeavingWhileARunCountsStopsIt) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::simple_preset(10));
    start_app();
    press(InputKeyOk); /* Start */
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
    stop_app();
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
    EXPECT_EQ(updater_pauses(), 0);
}

TEST_F(ZoltAppFrameTest, ShowTimerInTimerModeEntersTheTimerWithoutStartingIt) {
    start_app("timer");
    run([this] {
        ZoltAppConfig config = {};
        strcpy(config.theme_name, "zolt");
        zolt_set_config(app, &config);
        zolt_show_timer(app);
    });
    step(500);
    EXPECT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
    EXPECT_EQ(updater_pauses(), 1);
    /* Back without a Start scene ends the app. */
    press(InputKeyBack, 600);
    EXPECT_FALSE(app_running());
    EXPECT_EQ(updater_pauses(), 0);
}

TEST_F(ZoltAppFrameTest, ReturnToStartWithoutAStartSceneEndsTheAppInsteadOfCrashing) {
    start_app("timer");
    run([this] { zolt_show_timer(app); });
    step(300);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    /* As a request to leave reaches the Timer scene in Normal mode. */
    run([this] { zolt_post_custom_event(app, ZoltCustomEventReturnToStart); });
    step(600);
    EXPECT_FALSE(app_running());
}

TEST_F(ZoltAppFrameTest, RequestExitReturnsToStartInNormalModeAndEndsTheAppInTimerMode) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::simple_preset(10));
    start_app();
    press(InputKeyOk);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    run([this] { zolt_request_exit(app); });
    step(600);
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);
    stop_app();

    start_app("timer");
    run([this] { zolt_request_exit(app); });
    step(300);
    EXPECT_FALSE(app_running());
}

/* Callers that hold the app's record and post while the app is on its way out are answered,
 * not left waiting for ever (the record could then never go). */
TEST_F(ZoltAppFrameTest, ExitAnswersEveryCallerStillWaiting) {
    start_app("timer");
    static std::atomic<int> answered;
    answered = 0;
    mivo_test::RunOptions high;
    high.priority = MivoThreadPriorityHigh;
    ASSERT_TRUE(mivo_test::run(
        [this] {
            for(int i = 0; i < 3; i++) mivo_record_open(ZOLT_APP_RECORD);
            mivo_event_loop_stop(app->event_loop);
            for(int i = 0; i < 3; i++) {
                MivoThread* caller = mivo_thread_alloc_ex("Caller", 2048, [](void* context) -> int32_t {
                    ZoltAppConfig config = {};
                    strcpy(config.theme_name, "zolt");
                    zolt_set_config(static_cast<ZoltApp*>(context), &config);
                    mivo_record_close(ZOLT_APP_RECORD);
                    answered++;
                    return 0;
                }, app);
                mivo_thread_set_state_callback(caller, [](MivoThread* thread, MivoThreadState state, void*) {
                    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
                });
                mivo_thread_start(caller);
            }
        },
        high));
    EXPECT_TRUE(mivo_test::advance_until([] { return answered.load() == 3; }, 3000));
    EXPECT_TRUE(mivo_test::advance_until([this] { return !app_running(); }, 3000));
    app = nullptr;
}

/* A run started from outside (a smart-home controller switches the timer on) while the app waits
 * in Timer mode: the timer service brings the app to its Timer scene, and the back display
 * shows the mirror card counting down. */
TEST_F(ZoltAppFrameTest, ARunStartedRemotelyInTimerModeShowsTheCountingMirrorCard) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::simple_preset(10));
    start_app("timer");
    ASSERT_EQ(scene(), SCENE_MANAGER_NO_SCENE);
    /* The first report only tells the timer where the switch is. */
    run([] { fake_matter::report(MatterSwitchStateOff); });
    step(100);
    run([] { fake_matter::report(MatterSwitchStateOn); });
    step(2500);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
    struct Shown {
        bool card = false;
        bool nav_bar = true;
        std::vector<std::pair<std::string, lv_opa_t>> labels; /* text and its opacity */
    };
    const auto shown = [this] {
        Shown out;
        locked([&] {
            out.card = widget_is_visible(mirror_card_get_base(app->timer_card));
            out.nav_bar = widget_is_visible(nav_bar_get_base(app->nav_bar));
            collect_labels(mirror_card_get_base(app->timer_card), &out.labels);
        });
        return out;
    };
    const Shown first = shown();
    EXPECT_TRUE(first.card);
    EXPECT_FALSE(first.nav_bar);
    const auto opacity_of = [](const Shown& s, const std::string& text) -> int {
        for(const auto& [label, opa] : s.labels) {
            if(label == text) return opa;
        }
        return -1;
    };
    EXPECT_EQ(opacity_of(first, "ACTIVE"), LV_OPA_COVER);
    EXPECT_EQ(opacity_of(first, "LEFT"), LV_OPA_COVER);
    /* The footer follows the time left, minutes and seconds below an hour. */
    std::string time_before;
    for(const auto& [label, opa] : first.labels) {
        if(label.size() == 5 && label[2] == ':') time_before = label;
    }
    ASSERT_FALSE(time_before.empty());
    EXPECT_EQ(time_before.substr(0, 2), "09");
    step(3000);
    const Shown later = shown();
    std::string time_after;
    for(const auto& [label, opa] : later.labels) {
        if(label.size() == 5 && label[2] == ':') time_after = label;
    }
    EXPECT_LT(time_after, time_before);
    EXPECT_EQ(opacity_of(later, time_after), LV_OPA_COVER);
}

/* Two runs switched on from outside, one after the other, while the app shows its start
 * menu: the back's card never shows the time the first run stopped at, not even for a frame. */
TEST_F(ZoltAppFrameTest, ASecondRemoteRunNeverShowsTheTimeTheFirstStoppedAt) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::simple_preset(10));
    start_app();
    ASSERT_EQ(scene(), ZoltAppSceneIdStart);
    /* Visible footer times on the card: minutes and seconds. */
    const auto shown_times = [this] {
        std::vector<std::string> times;
        locked([&] {
            if(!widget_is_visible(mirror_card_get_base(app->timer_card))) return;
            std::vector<std::pair<std::string, lv_opa_t>> labels;
            collect_labels(mirror_card_get_base(app->timer_card), &labels);
            for(const auto& [label, opa] : labels) {
                if(label.size() == 5 && label[2] == ':' && opa > LV_OPA_TRANSP) times.push_back(label);
            }
        });
        return times;
    };
    run([] { fake_matter::report(MatterSwitchStateOff); });
    step(100);
    run([] { fake_matter::report(MatterSwitchStateOn); });
    step(2500);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    step(7000);
    const std::vector<std::string> first = shown_times();
    ASSERT_EQ(first.size(), 1u);
    const std::string stopped_at = first[0];
    ASSERT_LT(stopped_at, "09:55");
    run([] { fake_matter::report(MatterSwitchStateOff); });
    ASSERT_TRUE(mivo_test::advance_until([this] { return scene() == ZoltAppSceneIdStart; }, 3000));
    step(1000);

    run([] { fake_matter::report(MatterSwitchStateOn); });
    bool counting = false;
    for(uint32_t t = 0; t < 3000 && !counting; t += 10) {
        step(10);
        for(const std::string& time : shown_times()) {
            ASSERT_NE(time, stopped_at) << "after " << t << " ms";
            counting = time >= "09:58";
        }
    }
    EXPECT_TRUE(counting);
}

/* The desktop over the fixture's loader: the mode switch starts the app on the slot of its
 * position, as on the device. */
class ZoltAppDesktopTest : public ZoltAppTest {
protected:
    bool with_input_service() const override { return true; }
    void start_desktop() {
        mivo_test::LastingSetUp set_up;
        run([] {
            MivoThread* thread = mivo_thread_alloc_service("DesktopSrv", 8192, desktop_srv, nullptr);
            mivo_thread_set_appid(thread, "desktop");
            mivo_thread_start(thread);
            mivo_record_open(DESKTOP_RECORD);
            mivo_record_close(DESKTOP_RECORD);
        });
    }
    void move_switch(InputSwitchPosition position) {
        run([this, position] { input_key_toggle(input, InputKey(InputKeyZolt + int(position))); });
    }
    /* The app the loader runs now, once its record is up. */
    bool app_up() {
        if(!mivo_test::advance_until([] { return mivo_record_exists(ZOLT_APP_RECORD); }, 3000)) return false;
        step(600);
        run([this] {
            app = static_cast<ZoltApp*>(mivo_record_open(ZOLT_APP_RECORD));
            mivo_record_close(ZOLT_APP_RECORD);
        });
        return true;
    }
};

TEST_F(ZoltAppDesktopTest, TheSwitchStartsTheAppOnTheSlotOfItsPosition) {
    start_desktop();
    move_switch(InputSwitchPositionZolt);
    ASSERT_TRUE(app_up()) << log();
    EXPECT_EQ(app->preset_id, ZoltAppPresetIdZolt);
    EXPECT_EQ(app->run_mode, ZoltAppRunModeNormal);
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);

    move_switch(InputSwitchPositionStatus);
    /* The app leaves and comes back on the other slot. */
    ASSERT_TRUE(mivo_test::advance_until(
        [this] {
            ZoltApp* now = nullptr;
            run([&] {
                if(!mivo_record_exists(ZOLT_APP_RECORD)) return;
                now = static_cast<ZoltApp*>(mivo_record_open(ZOLT_APP_RECORD));
                mivo_record_close(ZOLT_APP_RECORD);
            });
            return now != nullptr && now->preset_id == ZoltAppPresetIdCustom;
        },
        3000))
        << log();
    ASSERT_TRUE(app_up());
    EXPECT_EQ(app->run_mode, ZoltAppRunModeNormal);
    EXPECT_EQ(scene(), ZoltAppSceneIdStart);
}

} // namespace
