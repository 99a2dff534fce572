/* The timer service in stepped time: the events of every operation, counting from the clock,
 * restoring a run, add time, timestamps of profiles and snapshots, and the quiet window. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zolt_timer_fixture.h"
#include "zolt_timer_json.h"

namespace zolt_timer_test {
namespace {

using Events = std::vector<std::string>;

// Adds no code of its own: the timer, the stepped clock and the recorded events come from
// ZoltTimerTest.
class ZoltTimerServiceTest : public ZoltTimerTest {};

// Runs a table of operations on one timer. The whole event list is compared, so a missing, extra
// or reordered event fails a case, and an empty list stands for an operation that is ignored.
TEST_F(ZoltTimerServiceTest, EventsOfEveryOperation) {
    // Phases of 3 s and 2 s keep the tick lists short. The two configs differ only in autostart,
    // which decides whether the next phase begins by itself or waits after IntervalEnded.
    const ZoltTimerConfig interval = interval_config(3000, 2000, 2, false);
    const ZoltTimerConfig autostart = interval_config(3000, 2000, 2, true);
    struct Case {
        const char* name;
        std::function<void(ZoltTimerServiceTest*)> set_up; /* before the events are cleared */
        std::function<void(ZoltTimerServiceTest*)> act;
        Events expected;
    };
    // The call is captured by value because the returned function outlives this parameter. The 10
    // ms let the events arrive yet stay far below one second, so no counting tick joins the
    // expected list.
    auto post = [](std::function<void(ZoltTimer*)> call) {
        return [call](ZoltTimerServiceTest* t) {
            t->body([&] { call(t->timer); });
            t->advance_ms(10);
        };
    };
    auto preset = [](ZoltTimerConfig config) {
        return [config](ZoltTimerServiceTest* t) { t->start_preset(ZoltTimerProfileIdZolt, config); };
    };
    auto preset_then = [](ZoltTimerConfig config, std::function<void(ZoltTimer*)> call) {
        return [config, call](ZoltTimerServiceTest* t) {
            t->start_preset(ZoltTimerProfileIdZolt, config);
            t->body([&] { call(t->timer); });
            t->settle();
        };
    };
    auto nothing = [](ZoltTimerServiceTest*) {};
    // Ticks read elapsed/remaining in seconds. "start from idle" has to stay first: its 1200 s is
    // the built-in work phase of the slot, which later set-ups replace with presets of their own.
    // A phase reaches 0 remaining in one tick and ends a second later, so 4000 ms cover three
    // ticks of a 3 s phase and the change to Rest.
    const Case cases[] = {
        {"start from idle", nothing, post([](ZoltTimer* t) { zolt_timer_start(t, ZoltTimerProfileIdZolt); }),
            {"ModeChanged(Interval)", "StateChanged(Work)", "Tick(0/1200)", "SnapshotCreated"}},
        {"resume after a pause", preset_then(interval, zolt_timer_toggle),
            post([](ZoltTimer* t) { zolt_timer_start(t, ZoltTimerProfileIdZolt); }),
            {"ModeChanged(Interval)", "Tick(0/3)", "StateChanged(Work)", "Paused(false)", "SnapshotCreated"}},
        {"stop", preset(interval), post(zolt_timer_stop), {"StateChanged(Idle)", "SnapshotCreated"}},
        {"stop when idle", nothing, post(zolt_timer_stop), {}},
        {"toggle", preset(interval), post(zolt_timer_toggle), {"Paused(true)", "SnapshotCreated"}},
        {"toggle when idle", nothing, post(zolt_timer_toggle), {}},
        {"skip into a phase", preset(interval), post(zolt_timer_skip),
            {"StateChanged(Rest)", "Tick(0/2)", "SnapshotCreated"}},
        {"skip of the last phase", preset(infinite_config()), post(zolt_timer_skip),
            {"StateChanged(Idle)", "IntervalEnded(forced)", "SnapshotCreated"}},
        {"skip while paused", preset_then(interval, zolt_timer_toggle), post(zolt_timer_skip), {}},
        {"finalize when idle", nothing, post(zolt_timer_finalize), {"SnapshotCreated"}},
        {"finalize while running", preset(interval), post(zolt_timer_finalize), {}},
        {"add time", preset(simple_config(60000)), post([](ZoltTimer* t) { zolt_timer_add_time(t, 5); }),
            {"Tick(0/300)", "SnapshotCreated"}},
        {"add time to an infinite run", preset(infinite_config()), post([](ZoltTimer* t) { zolt_timer_add_time(t, 5); }),
            {"ModeChanged(Simple)", "Tick(0/300)", "StateChanged(Work)", "Paused(false)"}},
        {"phase ends, autostart", preset(autostart), [](ZoltTimerServiceTest* t) { t->advance_ms(4000); },
            {"Tick(1/2)", "Tick(2/1)", "Tick(3/0)", "StateChanged(Rest)", "Tick(0/2)"}},
        {"phase ends, no autostart", preset(interval), [](ZoltTimerServiceTest* t) { t->advance_ms(4000); },
            {"Tick(1/2)", "Tick(2/1)", "Tick(3/0)", "IntervalEnded(not forced)"}},
        {"last phase ends", preset(simple_config(2000)), [](ZoltTimerServiceTest* t) { t->advance_ms(3500); },
            {"Tick(1/1)", "Tick(2/0)", "StateChanged(Idle)", "IntervalEnded(not forced)"}},
        {"preset stored", nothing,
            post([](ZoltTimer* t) {
                // Stores back just what was read: ProfileChanged follows from the store itself and
                // needs no different value.
                ZoltTimerPreset preset{};
                zolt_timer_get_preset(t, ZoltTimerProfileIdCustom, &preset);
                zolt_timer_set_preset(t, ZoltTimerProfileIdCustom, &preset);
            }),
            {"ProfileChanged(custom)"}},
        {"snapshot applied with a run", nothing,
            [](ZoltTimerServiceTest* t) {
                // Index 1 is the first rest phase; 120 s left of 300 s make 180 s elapsed, hence
                // Tick(180/120).
                const ZoltTimerSnapshot s =
                    interval_snapshot(t->rtc_ms(), 1, 300000, 120000, {300000, 300000, 3, false});
                t->body([&] { zolt_timer_set_snapshot(t->timer, &s); });
                t->advance_ms(10);
            },
            {"ModeChanged(Interval)", "Tick(180/120)", "StateChanged(Rest)", "Paused(false)", "SnapshotCreated"}},
    };
    start_timer();
    settle();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body([this] { zolt_timer_stop(timer); });
        settle();
        c.set_up(this);
        settle();
        // Drops the events of the stop and the set-up. The lists that begin with Tick(1/2) also
        // need the set-up and its settling to take less than one second of the run.
        clear_events();
        c.act(this);
        EXPECT_EQ(events(), c.expected);
    }
}

// Without autostart, the end of a phase already moves the run to the next one, which then waits. A
// start must announce that waiting phase from its beginning and not restart the run at work.
TEST_F(ZoltTimerServiceTest, PhaseWaitingForAStartIsAnnouncedWhenStarted) {
    start_timer();
    start_preset(ZoltTimerProfileIdZolt, interval_config(2000, 3000, 2, false));
    // Two ticks count the 2 s work phase and the third second ends it; the last 500 ms are margin.
    advance_ms(3500);
    const ZoltTimerRunInfo info = run_info();
    EXPECT_EQ(info.state, ZoltTimerStateRest);
    EXPECT_EQ(info.current_interval_idx, 1u);
    clear_events();
    body([this] { zolt_timer_start(timer, ZoltTimerProfileIdZolt); });
    advance_ms(10);
    EXPECT_EQ(events(), (Events{"ModeChanged(Interval)", "Tick(0/3)", "StateChanged(Rest)", "Paused(false)", "SnapshotCreated"}));
    /* Rest counts down, then the last work phase, then the run ends. */
    advance_ms(3000 + 2000 + 2000);
    // Rest takes 3 s and one more second to end. The other 3 s pass without a count, since the
    // last work phase waits for its own start too.
    EXPECT_EQ(events_but_ticks().back(), "IntervalEnded(not forced)");
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
    body([this] { zolt_timer_start(timer, ZoltTimerProfileIdZolt); });
    advance_ms(3500);
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
}

// Each second takes 60 s off while much remains: 200, 140, 80, 20. From 20 the count drops to 5
// and not below zero, and the last five seconds go by one at a time.
TEST_F(ZoltTimerServiceTest, DemoModeCountsInBigSteps) {
    start_timer();
    start_preset(ZoltTimerProfileIdZolt, simple_config(200000), true);
    std::vector<uint32_t> remaining;
    for(int second = 0; second < 9; second++) {
        advance_ms(1000);
        const auto all = raw_events();
        // Reads the tick of the last event without looking at its type, so the loop must stop
        // while a tick is still last, here the ninth with 0 left.
        remaining.push_back(all.empty() ? 0 : all.back().tick.time_remaining_s);
    }
    EXPECT_EQ(remaining, (std::vector<uint32_t>{140, 80, 20, 5, 4, 3, 2, 1, 0}));
}

TEST_F(ZoltTimerServiceTest, RestoredRunCatchesUpFromTheSnapshotsTime) {
    /* Taken 90 s before the service starts, 60 s left of an autostarting work phase: 60 steps
     * count it down, one ends it, 29 count the rest phase. */
    const int64_t now = rtc_ms();
    put_host_file(kDataFolder + "state.json",
        state_file(interval_snapshot(now - 90000, 0, 1200000, 60000, {1200000, 300000, 3, true})));
    start_timer();
    advance_ms(40);
    const ZoltTimerRunInfo info = run_info();
    EXPECT_EQ(info.state, ZoltTimerStateRest);
    EXPECT_EQ(info.current_interval_idx, 1u);
    const ZoltTimerSnapshot restored = snapshot();
    // Catching up keeps the snapshot's own stamp. A new stamp would make an old run look like the
    // latest change, and between snapshots the newest timestamp wins.
    EXPECT_EQ(restored.timestamp_ms, now - 90000);
    EXPECT_STREQ(restored.app_config.theme_name, "restored");
    const auto all = raw_events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().type, ZoltTimerEventTypeTick);
    EXPECT_EQ(all.back().tick.time_elapsed_s, 29u);
    EXPECT_EQ(all.back().tick.time_remaining_s, 271u);
}

TEST_F(ZoltTimerServiceTest, CatchUpSpanIsNotCutTo32Bits) {
    /* 2^32 ms and 90 s ago: cut to 32 bits this would look like 90 s and land in the rest phase;
     * in truth the whole run is over. */
    const int64_t now = rtc_ms();
    // What is left of the run is 60 + 300 + 1200 + 300 + 1200 s, or 51 minutes, while 2^32 ms are
    // more than 49 days.
    put_host_file(kDataFolder + "state.json",
        state_file(interval_snapshot(now - 4294967296LL - 90000, 0, 1200000, 60000, {1200000, 300000, 3, true})));
    start_timer();
    advance_ms(40);
    EXPECT_EQ(run_info().state, ZoltTimerStateIdle);
    EXPECT_EQ(events_but_ticks().back(), "IntervalEnded(not forced)");
}

// A clock that jumps back must neither undo counted seconds nor stall the run until the clock has
// reached its old time again.
TEST_F(ZoltTimerServiceTest, ClockSetBackGivesOneTickAndCountsOn) {
    start_timer();
    start_preset(ZoltTimerProfileIdZolt, simple_config(600000));
    advance_ms(3000);
    clear_events();
    set_rtc_ms(rtc_ms() - 60000);
    // About three polls fall into 100 ms, but only one may send a tick. It repeats 3/597, so the
    // jump itself counts no time.
    advance_ms(100);
    EXPECT_EQ(events(), (Events{"Tick(3/597)"}));
    clear_events();
    advance_ms(1000);
    EXPECT_EQ(events(), (Events{"Tick(4/596)"}));
}

// A change moves to the next full five minutes in its direction, not by the exact amount: 430 s
// goes up to 600 or down to 300, and 720 s less 5 minutes gives 600, not 420. Results stay between
// 300 and 86400 s, even for the extreme minute counts. Taking time from less than 300 s does
// nothing.
TEST_F(ZoltTimerServiceTest, AddTime) {
    const struct {
        const char* name;
        uint32_t left_s;
        int32_t minutes;
        uint32_t expected_s; /* 0: nothing happens */
    } cases[] = {
        {"0:10 + 5", 10, 5, 300},
        {"7:10 + 5", 430, 5, 600},
        {"7:10 - 5", 430, -5, 300},
        {"10:00 - 5", 600, -5, 300},
        {"12:00 - 5", 720, -5, 600},
        {"4:59 - 5", 299, -5, 0},
        {"4:00 - 5", 240, -5, 0},
        {"23:58:00 + 5", 86280, 5, 86400},
        {"24:00:00 + 5", 86400, 5, 86400},
        {"zero minutes", 100, 0, 0},
        {"largest minute count", 100, INT32_MAX, 86400},
        {"smallest minute count", 1000, INT32_MIN, 300},
    };
    start_timer();
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        body([this] { zolt_timer_stop(timer); });
        start_preset(ZoltTimerProfileIdZolt, simple_config(c.left_s * 1000));
        const int64_t before = snapshot().timestamp_ms;
        // Moves the clock past the stamp in before, so that an ignored call can be told from one
        // that stamped a new snapshot.
        advance_ms(10);
        body([&] { zolt_timer_add_time(timer, c.minutes); });
        advance_ms(10);
        const ZoltTimerSnapshot after = snapshot();
        if(c.expected_s == 0) {
            EXPECT_EQ(after.timestamp_ms, before);
            EXPECT_EQ(after.simple.time_left_ms, c.left_s * 1000);
            EXPECT_EQ(events(), Events{});
        } else {
            EXPECT_EQ(after.simple.time_left_ms, c.expected_s * 1000);
            EXPECT_EQ(events(), (Events{"Tick(0/" + std::to_string(c.expected_s) + ")", "SnapshotCreated"}));
        }
        settle();
    }
}

TEST_F(ZoltTimerServiceTest, AddTimeTurnsAnInfiniteRunIntoACountdown) {
    start_timer();
    start_preset(ZoltTimerProfileIdCustom, infinite_config());
    // A run without an end has no time left to shorten, so the mode must stay infinite.
    body([this] { zolt_timer_add_time(timer, -5); });
    advance_ms(10);
    EXPECT_EQ(run_info().config.mode, ZoltTimerModeInfinite);
    body([this] { zolt_timer_add_time(timer, 5); });
    /* Polls come every 33 ms: the one after 2 s. */
    advance_ms(2050);
    EXPECT_EQ(run_info().config.mode, ZoltTimerModeSimple);
    const auto all = raw_events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().tick.time_remaining_s, 298u);
}

// Theme and card id are filled because a slot with either one empty is not kept when it is loaded.
// The title is copied unchecked and must fit its field.
ZoltTimerProfile peer_profile(int64_t timestamp_ms, const char* title) {
    ZoltTimerProfile profile{};
    std::strcpy(profile.metadata.title, title);
    std::strcpy(profile.metadata.card_id, "00000000-0000-0000-0000-0000000000ef");
    std::strcpy(profile.app_config.theme_name, "zolt");
    profile.timer_config = simple_config(900000);
    profile.timestamp_ms = timestamp_ms;
    return profile;
}

// The cases build on each other: after the first one the slot holds "first" under the stamp
// stored, and the next ones are measured against that, so their order matters.
TEST_F(ZoltTimerServiceTest, ProfilesNewestTimestampWins) {
    start_timer();
    settle();
    const std::string topic = "zolt/profiles/zolt";
    // A minute in the past, so that stored + 10 is still behind the clock and the handling of
    // profiles from the future stays out of this test.
    const int64_t stored = rtc_ms() - 60000;
    // An equal stamp brings no answer, so two holders of the same profile stay quiet. An older one
    // makes the timer publish its own under the unchanged stamp, which gives the sender the newer
    // profile.
    const struct {
        const char* name;
        int64_t timestamp_ms;
        bool valid;
        const char* expected_title;  /* of the slot afterwards */
        int64_t expected_published;  /* timestamp of the one publication, 0 for none */
    } cases[] = {
        {"newer", stored, true, "first", stored},
        {"equal", stored, true, "first", 0},
        {"older: the own one answers", stored - 1, true, "first", stored},
        {"invalid", stored + 5, false, "first", 0},
        {"newer again", stored + 10, true, "second", stored + 10},
    };
    const char* titles[] = {"first", "equal", "older", "invalid", "second"};
    for(size_t index = 0; index < std::size(cases); index++) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        fake_mqtt::clear_publications();
        clear_events();
        ZoltTimerProfile profile = peer_profile(c.timestamp_ms, titles[index]);
        // The stamp of this case is newer than the slot's, so only the validity check on the mode
        // can turn the profile away.
        if(!c.valid) profile.timer_config.mode = ZoltTimerModeMax;
        body([&] { zolt_timer_set_profile(timer, ZoltTimerProfileIdZolt, &profile); });
        settle();
        // The local variable profile hides the fixture's method of that name, hence this->.
        EXPECT_STREQ(this->profile(ZoltTimerProfileIdZolt).metadata.title, c.expected_title);
        const auto sent = fake_mqtt::payloads(topic);
        if(c.expected_published == 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(events(), Events{});
        } else {
            ASSERT_EQ(sent.size(), 1u);
            ZoltTimerProfile published{};
            ASSERT_TRUE(zolt_timer_profile_deserialize(&published, sent[0].data(), sent[0].size()));
            EXPECT_EQ(published.timestamp_ms, c.expected_published);
            EXPECT_STREQ(published.metadata.title, c.expected_title);
            EXPECT_EQ(events(), Events{"ProfileChanged(zolt)"});
        }
    }
    /* The slot's file holds the newest. */
    EXPECT_NE(host_file(kDataFolder + "settings_zolt.json").find("second"), std::string::npos);
}

TEST_F(ZoltTimerServiceTest, ProfileFromTheFutureIsStoredUnderTheClockAndNotSentBack) {
    /* A peer whose clock runs ahead answers every older profile with its own. Were the clamped
     * copy sent back, the two would trade it for ever. */
    start_timer();
    settle();
    const int64_t future = rtc_ms() + 3600000;
    // The serializer leaves the text to its caller, so it is copied into a string and then
    // released with cJSON_free.
    const std::string text = [&] {
        const ZoltTimerProfile profile = peer_profile(future, "ahead");
        char* raw = zolt_timer_profile_serialize(&profile);
        std::string out = raw;
        cJSON_free(raw);
        return out;
    }();
    // The stored copy gets a stamp below the message's, so the same message counts as newer in
    // every round and is announced again. Publications are not cleared between rounds: they must
    // stay empty throughout.
    for(int round = 0; round < 3; round++) {
        clear_events();
        body([&] { fake_mqtt::inject({{"zolt/profiles/custom", text}}); });
        settle();
        /* The peer answers only what it is sent: nothing. */
        ASSERT_TRUE(fake_mqtt::payloads("zolt/profiles/custom").empty()) << "round " << round;
        /* The device itself hears of the change. */
        EXPECT_EQ(events_but_ticks(), std::vector<std::string>{"ProfileChanged(custom)"}) << "round " << round;
    }
    const ZoltTimerProfile stored = profile(ZoltTimerProfileIdCustom);
    EXPECT_STREQ(stored.metadata.title, "ahead");
    EXPECT_LT(stored.timestamp_ms, future);
    // future - 3600000 is the clock before the first round; one second of slack is allowed below
    // it.
    EXPECT_GT(stored.timestamp_ms, future - 3600000 - 1000);
    EXPECT_TRUE(logged("Profile from the future"));
}

// The profile comes through zolt_timer_set_profile here and not from the topic. No other device
// has sent it, so it is published, exactly once.
TEST_F(ZoltTimerServiceTest, ProfileFromTheFutureFromADeviceClientIsAnnouncedAndSent) {
    start_timer();
    settle();
    const int64_t future = rtc_ms() + 60000;
    const ZoltTimerProfile ahead = peer_profile(future, "client ahead");
    body([&] { zolt_timer_set_profile(timer, ZoltTimerProfileIdCustom, &ahead); });
    settle();
    EXPECT_EQ(events_but_ticks(), std::vector<std::string>{"ProfileChanged(custom)"});
    const auto sent = fake_mqtt::payloads("zolt/profiles/custom");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("client ahead"), std::string::npos);
}

TEST_F(ZoltTimerServiceTest, WhatWasSentInASessionIsSentAgainWhenTheNextOneOpens) {
    start_timer();
    start_preset(ZoltTimerProfileIdZolt, interval_config(600000, 300000, 2, false));
    body([this] { zolt_timer_toggle(timer); });
    settle();
    const std::vector<std::string> before = fake_mqtt::payloads("zolt/snapshot");
    ASSERT_EQ(before.size(), 1u);
    fake_mqtt::clear_publications();
    // The toggle changed the snapshot, and starting the preset stored a profile in the zolt slot,
    // so these two topics are due again; the custom slot was not touched.
    fake_mqtt::announce_status(MqttStatusConnectedLinked);
    settle();
    EXPECT_EQ(fake_mqtt::payloads("zolt/snapshot"), before) << "the snapshot again, unchanged";
    EXPECT_EQ(fake_mqtt::payloads("zolt/profiles/zolt").size(), 1u) << "the preset's profile";
    EXPECT_TRUE(fake_mqtt::payloads("zolt/profiles/custom").empty()) << "nothing changed there";
    /* A session with no change in it leaves nothing for the next one. */
    fake_mqtt::clear_publications();
    // The session before only repeated older changes. Were repeats counted as changes, every new
    // session would send them again.
    fake_mqtt::announce_status(MqttStatusConnectedLinked);
    settle();
    EXPECT_TRUE(fake_mqtt::publications().empty());
}

TEST_F(ZoltTimerServiceTest, SnapshotsNewestTimestampWins) {
    start_timer();
    settle();
    const int64_t t = rtc_ms();
    const ZoltTimerIntervalConfig config = {300000, 300000, 3, false};
    const ZoltTimerSnapshot first = interval_snapshot(t, 0, 300000, 200000, config);
    body([&] { zolt_timer_set_snapshot(timer, &first); });
    settle();
    ASSERT_EQ(snapshot().timestamp_ms, t);
    // All three carry index 2 while the timer is at 0, so taking one would show in run_info. The
    // invalid one has 300001 ms left of a 300000 ms phase.
    const struct {
        const char* name;
        ZoltTimerSnapshot snapshot;
    } ignored[] = {
        {"same timestamp, other content", interval_snapshot(t, 2, 300000, 100000, config)},
        {"older", interval_snapshot(t - 1, 2, 300000, 100000, config)},
        {"newer but invalid", interval_snapshot(t + 1, 2, 300000, 300001, config)},
    };
    for(const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        fake_mqtt::clear_publications();
        body([&] { zolt_timer_set_snapshot(timer, &c.snapshot); });
        settle();
        EXPECT_EQ(run_info().current_interval_idx, 0u);
        EXPECT_EQ(snapshot().timestamp_ms, t);
        // Unlike an older profile, an older snapshot is not answered with the timer's own.
        EXPECT_TRUE(fake_mqtt::payloads("zolt/snapshot").empty());
    }
    // Has the same stamp as the invalid snapshot, one millisecond above t. It is accepted only if
    // the rejected one left the stored stamp alone.
    const ZoltTimerSnapshot newer = interval_snapshot(t + 1, 2, 300000, 100000, config);
    body([&] { zolt_timer_set_snapshot(timer, &newer); });
    settle();
    EXPECT_EQ(run_info().current_interval_idx, 2u);
    /* The accepted snapshot goes out again under its own timestamp. */
    const auto sent = fake_mqtt::payloads("zolt/snapshot");
    ASSERT_EQ(sent.size(), 1u);
    ZoltTimerSnapshot published{};
    ASSERT_TRUE(zolt_timer_snapshot_deserialize(&published, sent[0].data(), sent[0].size()));
    EXPECT_EQ(published.timestamp_ms, t + 1);
}

// Times from the first toggle: published by 5 ms, second toggle at 100, still one publication at
// 345, two at 355. The wait of about 250 ms thus runs from the last change; counted from the first
// toggle it would have ended near 250.
TEST_F(ZoltTimerServiceTest, QuietWindowPublishesAtOnceAndAfterTheLastChange) {
    start_timer();
    start_preset(ZoltTimerProfileIdZolt, interval_config(600000, 300000, 2, false));
    body([this] { zolt_timer_toggle(timer); });
    advance_ms(5);
    EXPECT_EQ(fake_mqtt::payloads("zolt/snapshot").size(), 1u);
    advance_ms(95);
    body([this] { zolt_timer_toggle(timer); });
    advance_ms(5);
    EXPECT_EQ(fake_mqtt::payloads("zolt/snapshot").size(), 1u);
    advance_ms(240);
    EXPECT_EQ(fake_mqtt::payloads("zolt/snapshot").size(), 1u);
    advance_ms(10);
    const auto sent = fake_mqtt::payloads("zolt/snapshot");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("\"is_paused\":true"), std::string::npos);
    EXPECT_NE(sent[1].find("\"is_paused\":false"), std::string::npos);
    /* One change alone is published once. */
    settle();
    // Settling first lets the window close, so this toggle stands alone. The 600 ms outlast the
    // window, and a trailing second copy would raise the count to 4.
    body([this] { zolt_timer_toggle(timer); });
    advance_ms(600);
    EXPECT_EQ(fake_mqtt::payloads("zolt/snapshot").size(), 3u);
}

TEST_F(ZoltTimerServiceTest, SubscribesAndTakesMessagesFromTheCloud) {
    start_timer();
    settle();
    EXPECT_EQ(fake_mqtt::subscriptions(),
        (std::vector<std::string>{"zolt/snapshot", "zolt/profiles/zolt", "zolt/profiles/custom"}));
    const ZoltTimerSnapshot s = interval_snapshot(rtc_ms(), 1, 300000, 100000, {300000, 300000, 3, false});
    char* text = zolt_timer_snapshot_serialize(&s);
    const std::string snapshot_text = text;
    cJSON_free(text);
    // The bad texts come first in the same batch, so the good snapshot after them shows that a
    // rejected message does not stop the rest. "[]" and "1" are valid JSON but not objects.
    body([&] {
        fake_mqtt::inject({{"zolt/snapshot", "{not json"}, {"zolt/profiles/zolt", "[]"}, {"zolt/profiles/custom", "1"},
            {"zolt/snapshot", snapshot_text}});
    });
    settle();
    EXPECT_TRUE(logged("Invalid snapshot data"));
    EXPECT_TRUE(logged("Invalid zolt profile data"));
    EXPECT_TRUE(logged("Invalid custom profile data"));
    EXPECT_EQ(run_info().state, ZoltTimerStateRest);
}

TEST_F(ZoltTimerServiceTest, RunIsSavedAndRestoredAfterAReset) {
    start_timer();
    start_preset(ZoltTimerProfileIdZolt, interval_config(600000, 300000, 2, false));
    advance_ms(5000);
    // Pausing fixes the time left at 600 - 5 = 595 s. A run still counting would be caught up from
    // its stamp after the restart, and the exact value below would not hold.
    body([this] { zolt_timer_toggle(timer); });
    settle();
    const std::string saved = host_file(kDataFolder + "state.json");
    EXPECT_NE(saved.find("\"INTERVAL\""), std::string::npos) << saved;
    restart_timer();
    advance_ms(40);
    const ZoltTimerSnapshot restored = snapshot();
    ASSERT_EQ(restored.type, ZoltTimerSnapshotTypeInterval);
    EXPECT_TRUE(restored.interval.common.is_paused);
    EXPECT_EQ(restored.interval.state.time_left_ms, 595000u);
    EXPECT_EQ(run_info().state, ZoltTimerStateWork);
    /* The preset is the slot's, from its file. */
    EXPECT_EQ(run_info().config.interval.work_time_ms, 600000u);
}

TEST_F(ZoltTimerServiceTest, LocalRunIsSavedWhileTheClockLagsTheSavedState) {
    /* Before the first time sync the clock may lie behind the saved snapshot's stamp. */
    ZoltTimerSnapshot ahead{};
    std::strcpy(ahead.common.card_id, "00000000-0000-0000-0000-000000000000");
    ahead.timestamp_ms = rtc_ms() + 86400000;
    put_host_file(kDataFolder + "state.json", state_file(ahead));
    start_timer();
    // The new run is stamped about a day behind the saved state. Were the newest-stamp rule
    // applied to saving as well, this run would not reach the file and would be lost at the next
    // reset.
    start_preset(ZoltTimerProfileIdZolt, interval_config(600000, 300000, 2, false));
    const std::string saved = host_file(kDataFolder + "state.json");
    EXPECT_NE(saved.find("\"INTERVAL\""), std::string::npos) << saved;
}

} // namespace
} // namespace zolt_timer_test
