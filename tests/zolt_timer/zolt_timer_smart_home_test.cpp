/* The Matter switch and the status lights following the timer, and the switch driving it. */
#include <gtest/gtest.h>

#include "fake_smart_home.h"
#include "zolt_timer_fixture.h"

namespace {

using namespace zolt_timer_test;

constexpr uint32_t kMinuteMs = 60000;

class ZoltTimerSmartHomeTest : public ZoltTimerTest {
protected:
    /* The Zolt slot's preset, smart home on or off; the timer is started, the switch reported
     * Off once (the first report only tells the timer where the switch is). */
    void start_with_zolt_slot(const ZoltTimerConfig& config, bool smart_home) {
        start_timer();
        body([&] {
            ZoltTimerPreset preset{};
            zolt_timer_get_preset(timer, ZoltTimerProfileIdZolt, &preset);
            preset.timer_config = config;
            preset.app_config.is_smart_home_enabled = smart_home;
            zolt_timer_set_preset(timer, ZoltTimerProfileIdZolt, &preset);
        });
        report(MatterSwitchStateOff);
        settle();
        fake_matter::clear_sent();
        fake_status_lights::clear_runs();
    }
    void report(MatterSwitchState state) {
        body([state] { fake_matter::report(state); });
        advance_ms(50);
    }
    ZoltTimerState state() { return run_info().state; }
    bool paused() { return snapshot().common.is_paused; }
    fake_status_lights::Run last_lights() {
        std::vector<fake_status_lights::Run> runs = fake_status_lights::runs();
        EXPECT_FALSE(runs.empty());
        return runs.empty() ? fake_status_lights::Run{} : runs.back();
    }
};

using States = std::vector<MatterSwitchState>;

TEST_F(ZoltTimerSmartHomeTest, TheFirstReportStartsNothingEvenWhenOn) {
    start_timer();
    report(MatterSwitchStateOn);
    settle();
    EXPECT_EQ(state(), ZoltTimerStateIdle);
    EXPECT_TRUE(fake_matter::sent().empty());
    EXPECT_FALSE(fake_zolt_app::app_running());
}

TEST_F(ZoltTimerSmartHomeTest, WithSmartHomeOffTheSwitchStaysButOnStillStartsTheZoltSlot) {
    start_with_zolt_slot(interval_config(25 * kMinuteMs, 5 * kMinuteMs, 2, true), false);
    body([&] {
        ZoltTimerPreset preset{};
        zolt_timer_get_preset(timer, ZoltTimerProfileIdCustom, &preset);
        preset.timer_config = simple_config(10 * kMinuteMs);
        preset.app_config.is_smart_home_enabled = false;
        zolt_timer_set_preset(timer, ZoltTimerProfileIdCustom, &preset);
        zolt_timer_start(timer, ZoltTimerProfileIdCustom);
    });
    settle();
    body([&] { zolt_timer_toggle(timer); });
    body([&] { zolt_timer_stop(timer); });
    settle();
    EXPECT_TRUE(fake_matter::sent().empty());

    report(MatterSwitchStateOn);
    settle();
    EXPECT_EQ(state(), ZoltTimerStateWork);
    EXPECT_EQ(run_info().config.mode, ZoltTimerModeInterval);
    EXPECT_TRUE(snapshot().app_config.is_smart_home_enabled);
    EXPECT_TRUE(fake_zolt_app::app_running());
    /* Smart home is on for this run: pausing turns the switch off. */
    body([&] { zolt_timer_toggle(timer); });
    settle();
    EXPECT_EQ(fake_matter::sent(), States{MatterSwitchStateOff});
}

TEST_F(ZoltTimerSmartHomeTest, SwitchingOffStopsTheRunAndEndsTheApp) {
    start_with_zolt_slot(simple_config(10 * kMinuteMs), true);
    report(MatterSwitchStateOn);
    settle();
    ASSERT_EQ(state(), ZoltTimerStateWork);
    EXPECT_EQ(last_lights().preset, StatusLightsPresetStaticColor);
    EXPECT_EQ(last_lights().color.r, 150);
    report(MatterSwitchStateOff);
    settle();
    EXPECT_EQ(state(), ZoltTimerStateIdle);
    EXPECT_FALSE(fake_zolt_app::app_running());
    EXPECT_EQ(last_lights().preset, StatusLightsPresetOff);
    /* The switch already is off: nothing to send. */
    EXPECT_TRUE(fake_matter::sent().empty());
}

/* A switch change the timer follows is never asked back of the switch: were it, a newer report
 * landing in between (a controller switching on and at once off) would be overwritten by the
 * older state, and the run would go on with the switch on. */
TEST_F(ZoltTimerSmartHomeTest, AReportTheTimerFollowsIsNotSentBack) {
    start_with_zolt_slot(simple_config(10 * kMinuteMs), true);
    report(MatterSwitchStateOn);
    settle();
    ASSERT_EQ(state(), ZoltTimerStateWork);
    EXPECT_TRUE(fake_matter::asked().empty());
    report(MatterSwitchStateOff);
    settle();
    ASSERT_EQ(state(), ZoltTimerStateIdle);
    EXPECT_TRUE(fake_matter::asked().empty());
}

TEST_F(ZoltTimerSmartHomeTest, OnDuringARestWaitingForItsStartStartsItAndTurnsTheSwitchBackOff) {
    start_with_zolt_slot(interval_config(kMinuteMs, kMinuteMs, 2, false), true);
    report(MatterSwitchStateOn);
    settle();
    ASSERT_EQ(state(), ZoltTimerStateWork);
    advance_ms(kMinuteMs + 1000);
    ASSERT_EQ(state(), ZoltTimerStateRest);
    EXPECT_EQ(fake_matter::sent(), States{MatterSwitchStateOff});
    fake_matter::clear_sent();

    report(MatterSwitchStateOn);
    settle();
    EXPECT_EQ(state(), ZoltTimerStateRest);
    EXPECT_FALSE(paused());
    EXPECT_EQ(fake_matter::sent(), States{MatterSwitchStateOff});
    EXPECT_EQ(fake_matter::state(), MatterSwitchStateOff);
    EXPECT_EQ(last_lights().color.g, 150);
}

TEST_F(ZoltTimerSmartHomeTest, OnDuringACountingRestSkipsToWorkAndTheSwitchStaysOn) {
    start_with_zolt_slot(interval_config(kMinuteMs, 5 * kMinuteMs, 2, true), true);
    report(MatterSwitchStateOn);
    settle();
    advance_ms(kMinuteMs + 1000);
    ASSERT_EQ(state(), ZoltTimerStateRest);
    ASSERT_FALSE(paused());
    ASSERT_EQ(fake_matter::state(), MatterSwitchStateOff);
    fake_matter::clear_sent();

    report(MatterSwitchStateOn);
    settle();
    EXPECT_EQ(state(), ZoltTimerStateWork);
    EXPECT_EQ(run_info().current_interval_idx, 2u);
    EXPECT_EQ(fake_matter::state(), MatterSwitchStateOn);
    EXPECT_TRUE(fake_matter::sent().empty());
}

TEST_F(ZoltTimerSmartHomeTest, APausedWorkPhaseResumesOnAndAPausedRestTurnsTheLightsOff) {
    start_with_zolt_slot(interval_config(kMinuteMs, 5 * kMinuteMs, 2, true), true);
    report(MatterSwitchStateOn);
    advance_ms(10000);
    body([&] { zolt_timer_toggle(timer); });
    settle();
    ASSERT_TRUE(paused());
    EXPECT_EQ(fake_matter::sent(), States{MatterSwitchStateOff});
    EXPECT_EQ(last_lights().preset, StatusLightsPresetOff);
    /* Seconds have passed in the phase: On resumes it. */
    report(MatterSwitchStateOn);
    settle();
    EXPECT_FALSE(paused());
    EXPECT_EQ(state(), ZoltTimerStateWork);
    EXPECT_EQ(last_lights().color.r, 150);

    advance_ms(kMinuteMs);
    ASSERT_EQ(state(), ZoltTimerStateRest);
    struct Step {
        bool paused;
        fake_status_lights::Run lights;
    };
    for(Step step : {Step{true, {StatusLightsPresetOff, {0, 0, 0, 0}}},
            Step{false, {StatusLightsPresetStaticColor, {5, 150, 10, 255}}}}) {
        body([&] { zolt_timer_toggle(timer); });
        settle();
        ASSERT_EQ(paused(), step.paused);
        fake_status_lights::Run lights = last_lights();
        EXPECT_EQ(lights.preset, step.lights.preset) << step.paused;
        EXPECT_EQ(lights.color.r, step.lights.color.r) << step.paused;
        EXPECT_EQ(lights.color.g, step.lights.color.g) << step.paused;
        EXPECT_EQ(lights.color.b, step.lights.color.b) << step.paused;
        EXPECT_EQ(lights.color.a, step.lights.color.a) << step.paused;
    }
}

TEST_F(ZoltTimerSmartHomeTest, TheTimersOwnChangeHeardBackNeverRetriggersIt) {
    start_with_zolt_slot(simple_config(10 * kMinuteMs), true);
    /* Started and paused before the switch's news of the start reaches the timer. */
    body([&] {
        zolt_timer_start(timer, ZoltTimerProfileIdZolt);
        zolt_timer_toggle(timer);
    });
    settle();
    advance_ms(2000);
    EXPECT_EQ(fake_matter::sent(), (States{MatterSwitchStateOn, MatterSwitchStateOff}));
    EXPECT_EQ(state(), ZoltTimerStateWork);
    EXPECT_TRUE(paused());
}

TEST_F(ZoltTimerSmartHomeTest, AFailedSwitchChangeIsLoggedAndTriedAgainNextTime) {
    start_with_zolt_slot(simple_config(10 * kMinuteMs), true);
    fake_matter::set_result(MatterStatusTimeout);
    body([&] { zolt_timer_start(timer, ZoltTimerProfileIdZolt); });
    settle();
    EXPECT_TRUE(logged("Failed to set matter switch state"));
    fake_matter::set_result(MatterStatusOk);
    body([&] { zolt_timer_toggle(timer); });
    body([&] { zolt_timer_toggle(timer); });
    settle();
    EXPECT_EQ(fake_matter::sent(), States{MatterSwitchStateOn});
}

TEST_F(ZoltTimerSmartHomeTest, TheSwitchNeverWaitsOnAFullTimerWhileTheTimerWaitsOnTheSwitch) {
    start_with_zolt_slot(simple_config(10 * kMinuteMs), true);
    /* The Matter service is busy: the timer's switch change waits in it. */
    fake_matter::hold(true);
    uint32_t handled = fake_matter::handled();
    body([&] { zolt_timer_start(timer, ZoltTimerProfileIdZolt); });
    advance_ms(100);
    /* Meanwhile the timer's queue fills up. */
    body([&] {
        for(int i = 0; i < 4; i++) zolt_timer_toggle(timer);
    });
    /* The service now changes the switch, and its subscribers hear of it on its thread. */
    fake_matter::hold(false);
    ZoltTimerRunInfo info{};
    mivo_test::RunOptions options;
    options.max_ticks = 3000;
    ASSERT_TRUE(mivo_test::run([&] { zolt_timer_get_run_info(timer, &info); }, options))
        << "the timer and the switch wait on each other";
    EXPECT_GT(fake_matter::handled(), handled);
    EXPECT_EQ(info.state, ZoltTimerStateWork);
    settle();
    EXPECT_FALSE(paused());
}

} // namespace
