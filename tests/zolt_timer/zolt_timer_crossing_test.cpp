/* Paths where the timer thread and another thread wait on each other: each scenario must end
 * within its time limit, and fails by time-out when the two block each other. Also starting
 * and ending the Zolt app, whose start may never come about. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zolt_timer_fixture.h"
#include "zolt_timer_json.h"

namespace zolt_timer_test {
namespace {

using Calls = std::vector<std::string>;

/* Ticks within which the service must answer a request. */
constexpr KernelTick kAnswerTicks = 500;

class ZoltTimerCrossingTest : public ZoltTimerTest {
protected:
    /* Whether the service answers a blocking request within `ticks`. */
    bool answers_within(KernelTick ticks) {
        mivo_test::Job job = mivo_test::spawn([this] {
            ZoltTimerRunInfo info;
            zolt_timer_get_run_info(timer, &info);
        });
        return job.wait(ticks);
    }

    void apply_run_snapshot() {
        const ZoltTimerSnapshot s = interval_snapshot(rtc_ms(), 0, 300000, 200000, {300000, 300000, 3, false});
        body([&] { zolt_timer_set_snapshot(timer, &s); });
    }
};

TEST_F(ZoltTimerCrossingTest, BurstFromTheCloudWhileTheTimerPublishes) {
    /* Every accepted snapshot makes the timer publish, which waits on the MQTT thread; that
     * thread meanwhile posts the rest of the burst into the timer's queue of 4. */
    start_timer();
    settle();
    const int64_t t = rtc_ms();
    std::vector<std::pair<std::string, std::string>> burst;
    for(int index = 0; index < 12; index++) {
        const ZoltTimerSnapshot s = interval_snapshot(t + index, 0, 300000, 200000 - index * 1000, {300000, 300000, 3, false});
        char* text = zolt_timer_snapshot_serialize(&s);
        burst.push_back({"zolt/snapshot", text});
        cJSON_free(text);
    }
    body([&] { fake_mqtt::inject(burst); });
    ASSERT_TRUE(mivo_test::advance_until([] { return fake_mqtt::delivered(); }, 5000));
    ASSERT_TRUE(answers_within(kAnswerTicks));
    EXPECT_TRUE(logged("Dropping incoming snapshot: queue full"));
    /* What got through was applied, and the link still carries the next one. */
    const ZoltTimerSnapshot last = interval_snapshot(t + 100, 2, 300000, 1000, {300000, 300000, 3, false});
    char* text = zolt_timer_snapshot_serialize(&last);
    const std::string last_text = text;
    cJSON_free(text);
    body([&] { fake_mqtt::inject({{"zolt/snapshot", last_text}}); });
    settle();
    EXPECT_EQ(snapshot().timestamp_ms, t + 100);
}

TEST_F(ZoltTimerCrossingTest, AppAsksTheTimerWhileTheTimerHandsItsConfiguration) {
    fake_zolt_app::Options options;
    options.asks_timer_first = true;
    start_timer(options);
    settle();
    apply_run_snapshot();
    ASSERT_TRUE(mivo_test::advance_until([] { return fake_zolt_app::calls().size() >= 3; }, 2000));
    EXPECT_EQ(fake_zolt_app::calls(), (Calls{"replace zolt timer", "set_config restored", "show_timer"}));
    EXPECT_TRUE(answers_within(kAnswerTicks));
}

struct AppStartCase {
    const char* name;
    fake_zolt_app::Options options;
    const char* failure; /* the line logged; NULL: the app comes up */
    size_t desktop_requests;
};

void PrintTo(const AppStartCase& c, std::ostream* os) {
    *os << c.name;
}

class ZoltTimerAppStartTest : public ZoltTimerCrossingTest, public ::testing::WithParamInterface<AppStartCase> {};

TEST_P(ZoltTimerAppStartTest, EndsWithinItsLimits) {
    const AppStartCase& c = GetParam();
    start_timer(c.options);
    settle();
    apply_run_snapshot();
    /* The service serves on while its app link waits. */
    EXPECT_TRUE(answers_within(kAnswerTicks));
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
    advance_ms(6000);
    const Calls calls = fake_zolt_app::calls();
    size_t requests = 0;
    for(const std::string& call : calls) requests += call == "replace zolt timer";
    EXPECT_EQ(requests, c.desktop_requests);
    if(c.failure) {
        EXPECT_TRUE(logged(c.failure)) << log();
        EXPECT_FALSE(fake_zolt_app::app_running());
    } else {
        EXPECT_EQ(calls.back(), "show_timer");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoltTimerAppStartTest,
    ::testing::Values(AppStartCase{"DesktopRefuses", {1000, fake_zolt_app::Launch::Starts, false},
                          "Failed to start the Zolt app: the desktop refused", 20},
        AppStartCase{"AppNeverStarts", {0, fake_zolt_app::Launch::NeverStarts, false},
            "The Zolt app is not running after 5000 ms: waiting for it", 1},
        AppStartCase{"AppExitsAtOnce", {0, fake_zolt_app::Launch::ExitsAtOnce, false},
            "The Zolt app is not running after 5000 ms: waiting for it", 1},
        AppStartCase{"DesktopBusyAtFirst", {3, fake_zolt_app::Launch::Starts, false}, nullptr, 4}),
    [](const ::testing::TestParamInfo<AppStartCase>& info) { return std::string(info.param.name); });

/* The desktop takes the start but brings the app up only much later, as it does behind the
 * first-boot welcome: the app still gets the run to show, or, when the run ended meanwhile, is
 * ended; the desktop is asked once. */
class ZoltTimerLateAppTest : public ZoltTimerCrossingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ZoltTimerLateAppTest, GetsTheRunOrIsEnded) {
    const bool run_ends = GetParam();
    fake_zolt_app::Options options;
    options.start_delay_ms = 20000;
    start_timer(options);
    settle();
    apply_run_snapshot();
    advance_ms(6000);
    EXPECT_TRUE(logged("The Zolt app is not running after 5000 ms: waiting for it")) << log();
    if(run_ends) {
        ZoltTimerSnapshot ended{};
        std::strcpy(ended.common.card_id, "00000000-0000-0000-0000-000000000000");
        ended.timestamp_ms = rtc_ms();
        body([&] { zolt_timer_set_snapshot(timer, &ended); });
    }
    advance_ms(16000);
    if(run_ends) {
        ASSERT_TRUE(mivo_test::advance_until([] { return !fake_zolt_app::app_running(); }, 2000));
        EXPECT_EQ(fake_zolt_app::calls(), (Calls{"replace zolt timer", "request_exit"}));
    } else {
        EXPECT_EQ(fake_zolt_app::calls(), (Calls{"replace zolt timer", "set_config restored", "show_timer"}));
        EXPECT_TRUE(fake_zolt_app::app_running());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoltTimerLateAppTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "RunEnded" : "RunGoesOn"); });

/* A run begins while the loader is starting the mode's own Zolt app, before that app has its
 * record: the run goes to that app and goes on, the desktop not asked to replace it (the
 * replaced app's end would stop the run); an app that ends instead leaves the run to the app
 * the desktop then starts. */
struct AppInFrontCase {
    const char* name;
    bool ends_first;
    Calls calls;
};

void PrintTo(const AppInFrontCase& c, std::ostream* os) {
    *os << c.name;
}

class ZoltTimerAppInFrontTest : public ZoltTimerCrossingTest, public ::testing::WithParamInterface<AppInFrontCase> {};

TEST_P(ZoltTimerAppInFrontTest, TheRunGoesToTheAppTheLoaderRuns) {
    const AppInFrontCase& c = GetParam();
    start_timer();
    settle();
    body([&] { fake_zolt_app::start_app_in_front(200, c.ends_first); });
    apply_run_snapshot();
    ASSERT_TRUE(mivo_test::advance_until([&] { return fake_zolt_app::calls().size() >= c.calls.size(); }, 2000))
        << log();
    advance_ms(500);
    EXPECT_EQ(fake_zolt_app::calls(), c.calls);
    EXPECT_TRUE(fake_zolt_app::app_running());
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoltTimerAppInFrontTest,
    ::testing::Values(AppInFrontCase{"ComesUp", false, {"set_config restored", "show_timer"}},
        AppInFrontCase{"EndsFirst", true, {"replace zolt timer", "set_config restored", "show_timer"}}),
    [](const ::testing::TestParamInfo<AppInFrontCase>& info) { return std::string(info.param.name); });

TEST_F(ZoltTimerCrossingTest, RunEndedRemotelyEndsTheApp) {
    start_timer();
    settle();
    apply_run_snapshot();
    ASSERT_TRUE(mivo_test::advance_until([] { return fake_zolt_app::app_running(); }, 2000));
    settle();
    ZoltTimerSnapshot ended{};
    std::strcpy(ended.common.card_id, "00000000-0000-0000-0000-000000000000");
    ended.timestamp_ms = rtc_ms();
    clear_events();
    body([&] { zolt_timer_set_snapshot(timer, &ended); });
    ASSERT_TRUE(mivo_test::advance_until([] { return !fake_zolt_app::app_running(); }, 2000));
    EXPECT_EQ(fake_zolt_app::calls().back(), "request_exit");
    EXPECT_EQ(events(), (std::vector<std::string>{"StateChanged(Idle)", "SnapshotCreated"}));
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
}

} // namespace
} // namespace zolt_timer_test
