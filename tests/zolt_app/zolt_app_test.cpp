/* The Zolt app's frame in stepped time: its launch arguments, Back at the start, leaving while a
 * run counts, the timer service's requests, and an exit that never leaves a caller waiting. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "zolt_app_fixture.h"

namespace {

using zolt_app_test::ZoltAppTest;

class ZoltAppFrameTest : public ZoltAppTest {};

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

} // namespace
