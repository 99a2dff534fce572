/* Loop timers and the periodic tick, in stepped time. */
#include <string>
#include <vector>

#include "mivo/core/event_loop.h"
#include "sync_test.h"

using namespace sync_test;

namespace {

// Checks when loop timers and the periodic tick fire, by comparing the ticks noted in callbacks
// with exact values counted from a start tick. Timer requests are queued and applied at the start
// of a pass, before the pended callbacks and the due timers of that pass. Several tests use this
// order: a pended callback blocks the pass until a timer is overdue, and what happens next shows
// which request wins. The callbacks note their calls in a Record, which also ends the run.
class EventLoopTimerTest : public SyncKernelTest {};

/* Ticks at which something fired; stops the loop after `stop_after` entries. */
struct Record {
    MivoEventLoop* loop = nullptr;
    // The default is never reached, so a record without a limit does not stop its loop.
    size_t stop_after = SIZE_MAX;
    std::vector<uint32_t> ticks;
    // Filled by record_name in place of ticks; stop_after then counts these letters.
    std::string names;
};

void record_tick(void* context) {
    auto* record = static_cast<Record*>(context);
    record->ticks.push_back(mivo_get_tick());
    if(record->ticks.size() == record->stop_after) mivo_event_loop_stop(record->loop);
}

// Callbacks run on the loop's own thread, so this holds up the whole loop, timers included.
void block_350(void* context) {
    mivo_delay_tick(350);
}

TEST_F(EventLoopTimerTest, PeriodicTimerSkipsThePeriodsItMissed) {
    ASSERT_TRUE(run([] {
        Record record;
        record.loop = mivo_event_loop_alloc();
        record.stop_after = 2;
        MivoEventLoopTimer* timer =
            mivo_event_loop_timer_alloc(record.loop, record_tick, MivoEventLoopTimerTypePeriodic, &record);
        const uint32_t start = mivo_get_tick();
        mivo_event_loop_timer_start(timer, 100);
        // Runs in the first pass, right after the start has been applied.
        mivo_event_loop_pend_callback(record.loop, block_350, nullptr);
        mivo_event_loop_run(record.loop);

        // The expiries due at +100, +200 and +300 were missed and come as one call at +350. The
        // next is at +400 and not +450, so the timer keeps to its original rhythm.
        EXPECT_EQ(record.ticks, (std::vector<uint32_t>{start + 350, start + 400}));
        mivo_event_loop_timer_free(timer);
        mivo_event_loop_free(record.loop);
    }));
}

struct Named {
    Record* record;
    char name;
};

void record_name(void* context) {
    auto* named = static_cast<Named*>(context);
    named->record->names += named->name;
    if(named->record->names.size() == named->record->stop_after) mivo_event_loop_stop(named->record->loop);
}

TEST_F(EventLoopTimerTest, TimersDueTogetherFireInTheOrderTheyWereStarted) {
    // timer_a is allocated first in both rounds, so only the order of the starts can explain "ba"
    // in the second.
    for(const char* order : {"ab", "ba"}) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(run([&] {
            Record record;
            record.loop = mivo_event_loop_alloc();
            record.stop_after = 2;
            Named a{&record, 'a'};
            Named b{&record, 'b'};
            MivoEventLoopTimer* timer_a =
                mivo_event_loop_timer_alloc(record.loop, record_name, MivoEventLoopTimerTypeOnce, &a);
            MivoEventLoopTimer* timer_b =
                mivo_event_loop_timer_alloc(record.loop, record_name, MivoEventLoopTimerTypeOnce, &b);
            for(const char* name = order; *name != '\0'; name++) {
                // Both get the same interval at the same tick, which makes them due together.
                mivo_event_loop_timer_start(*name == 'a' ? timer_a : timer_b, 30);
            }
            mivo_event_loop_run(record.loop);

            EXPECT_EQ(record.names, order);
            // A one-shot timer no longer counts as running once it has fired, so nothing is left
            // started when the loop is freed.
            EXPECT_FALSE(mivo_event_loop_timer_is_running(timer_a));
            EXPECT_FALSE(mivo_event_loop_timer_is_running(timer_b));
            mivo_event_loop_timer_free(timer_a);
            mivo_event_loop_timer_free(timer_b);
            mivo_event_loop_free(record.loop);
        }));
    }
}

struct LateTick {
    Record record;
    bool blocked = false;
};

void tick_blocking_once(void* context) {
    auto* late = static_cast<LateTick*>(context);
    // Noted before the delay, so the entry is the tick at which the call was made, not the one at
    // which it ended.
    record_tick(&late->record);
    if(!late->blocked) {
        late->blocked = true;
        mivo_delay_tick(45);
    }
}

TEST_F(EventLoopTimerTest, LateTickRepeatsWithoutWaitingUntilItCaughtUp) {
    ASSERT_TRUE(run([] {
        LateTick late;
        late.record.loop = mivo_event_loop_alloc();
        // One blocking call, four that make up for those due at +20, +30, +40 and +50, and one
        // back on schedule. A periodic timer would skip the missed ones.
        late.record.stop_after = 6;
        const uint32_t start = mivo_get_tick();
        mivo_event_loop_tick_set(late.record.loop, 10, tick_blocking_once, &late);
        mivo_event_loop_run(late.record.loop);

        // Due at +10 and blocked 45 ticks there: four catch-up ticks at +55, then +60.
        const uint32_t caught_up = start + 55;
        EXPECT_EQ(late.record.ticks,
            (std::vector<uint32_t>{start + 10, caught_up, caught_up, caught_up, caught_up, start + 60}));
        mivo_event_loop_free(late.record.loop);
    }));
}

// The fields for the next pass are filled inside the run, to be compared with what the timer
// reported before it.
struct Probe {
    MivoEventLoop* loop;
    MivoEventLoopTimer* timer;
    bool running_in_next_pass = false;
    uint32_t interval_in_next_pass = 0;
    uint32_t remaining_in_next_pass = 0;
};

void probe_next_pass(void* context) {
    auto* probe = static_cast<Probe*>(context);
    // By now the start has been applied, because requests are handled before pended callbacks.
    probe->running_in_next_pass = mivo_event_loop_timer_is_running(probe->timer);
    probe->interval_in_next_pass = mivo_event_loop_timer_get_interval(probe->timer);
    probe->remaining_in_next_pass = mivo_event_loop_timer_get_remaining_time(probe->timer);
    mivo_event_loop_stop(probe->loop);
}

// Given to timers that must stay silent: any call fails the test.
void must_not_fire(void* context) {
    ADD_FAILURE() << "timer fired";
}

TEST_F(EventLoopTimerTest, StartTakesEffectOnTheNextPass) {
    ASSERT_TRUE(run([] {
        Probe probe;
        probe.loop = mivo_event_loop_alloc();
        probe.timer = mivo_event_loop_timer_alloc(probe.loop, must_not_fire, MivoEventLoopTimerTypeOnce, nullptr);
        mivo_event_loop_timer_start(probe.timer, 40);
        // The start is only queued at this point, so the timer is not running and still has the
        // interval 0.
        EXPECT_FALSE(mivo_event_loop_timer_is_running(probe.timer));
        EXPECT_EQ(mivo_event_loop_timer_get_interval(probe.timer), 0u);
        mivo_event_loop_pend_callback(probe.loop, probe_next_pass, &probe);
        mivo_event_loop_run(probe.loop);

        EXPECT_TRUE(probe.running_in_next_pass);
        EXPECT_EQ(probe.interval_in_next_pass, 40u);
        // The full 40 ticks remain, since no time passes between applying the start and the probe.
        EXPECT_EQ(probe.remaining_in_next_pass, 40u);
        // The timer was started and never fired, so it has to be freed before the loop.
        mivo_event_loop_timer_free(probe.timer);
        mivo_event_loop_free(probe.loop);
    }));
}

struct LateStop {
    MivoEventLoopTimer* timer;
};

void block_then_stop(void* context) {
    auto* late = static_cast<LateStop*>(context);
    // The timer was started with 10 ticks, so it is 20 ticks overdue when the stop is requested in
    // the same pass.
    mivo_delay_tick(30);
    mivo_event_loop_timer_stop(late->timer);
}

TEST_F(EventLoopTimerTest, ATimerWithAQueuedStopDoesNotFireEvenWhenDue) {
    ASSERT_TRUE(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        LateStop late;
        late.timer = mivo_event_loop_timer_alloc(loop, must_not_fire, MivoEventLoopTimerTypeOnce, nullptr);
        mivo_event_loop_timer_start(late.timer, 10);
        mivo_event_loop_pend_callback(loop, block_then_stop, &late);

        Record record;
        record.loop = loop;
        record.stop_after = 1;
        // A second timer ends the run at +50, which leaves the stopped one from +30 on to fire
        // wrongly, if it were going to.
        MivoEventLoopTimer* end = mivo_event_loop_timer_alloc(loop, record_tick, MivoEventLoopTimerTypeOnce, &record);
        mivo_event_loop_timer_start(end, 50);
        mivo_event_loop_run(loop);

        EXPECT_FALSE(mivo_event_loop_timer_is_running(late.timer));
        mivo_event_loop_timer_free(late.timer);
        mivo_event_loop_timer_free(end);
        mivo_event_loop_free(loop);
    }));
}

struct Restarter {
    Record record;
    MivoEventLoopTimer* timer = nullptr;
};

void record_and_restart_once(void* context) {
    auto* restarter = static_cast<Restarter*>(context);
    record_tick(&restarter->record);
    // Only the first expiry restarts the timer; the second reaches stop_after and ends the run.
    if(restarter->record.ticks.size() == 1) mivo_event_loop_timer_restart(restarter->timer);
}

TEST_F(EventLoopTimerTest, RestartRunsAnotherPeriodOfTheIntervalInForce) {
    ASSERT_TRUE(run([] {
        Restarter restarter;
        restarter.record.loop = mivo_event_loop_alloc();
        restarter.record.stop_after = 2;
        restarter.timer = mivo_event_loop_timer_alloc(
            restarter.record.loop, record_and_restart_once, MivoEventLoopTimerTypeOnce, &restarter);
        const uint32_t start = mivo_get_tick();
        mivo_event_loop_timer_start(restarter.timer, 20);
        mivo_event_loop_run(restarter.record.loop);

        // The restart takes no interval of its own: the 20 ticks from the start are used again,
        // counted from the first expiry.
        EXPECT_EQ(restarter.record.ticks, (std::vector<uint32_t>{start + 20, start + 40}));
        mivo_event_loop_timer_free(restarter.timer);
        mivo_event_loop_free(restarter.record.loop);
    }));
}

/* Holds the pass until the timer is due, then restarts it. */
void restart_when_due(void* context) {
    auto* restarter = static_cast<Restarter*>(context);
    // As long as the timer's interval, so the timer is just due when the restart is requested.
    mivo_delay_tick(100);
    mivo_event_loop_timer_restart(restarter->timer);
}

TEST_F(EventLoopTimerTest, ARestartRequestedInThePassItFallsDueWins) {
    ASSERT_TRUE(run([] {
        Restarter restarter;
        restarter.record.loop = mivo_event_loop_alloc();
        // A single entry ends the run, so an expiry at +100 would be the one on record and fail
        // the comparison.
        restarter.record.stop_after = 1;
        restarter.timer =
            mivo_event_loop_timer_alloc(restarter.record.loop, record_tick, MivoEventLoopTimerTypeOnce, &restarter.record);
        const uint32_t start = mivo_get_tick();
        mivo_event_loop_timer_start(restarter.timer, 100);
        // Runs in the first pass, after the start has been applied and before any timer fires.
        mivo_event_loop_pend_callback(restarter.record.loop, restart_when_due, &restarter);
        mivo_event_loop_run(restarter.record.loop);

        // 100 ticks of blocking and then a full new period of 100.
        EXPECT_EQ(restarter.record.ticks, (std::vector<uint32_t>{start + 200}));
        mivo_event_loop_timer_free(restarter.timer);
        mivo_event_loop_free(restarter.record.loop);
    }));
}

// Only fills the callback argument; no loop is run in the cases below.
void ignore(void* context) {}

TEST_F(EventLoopTimerTest, TimerMisuseIsFatal) {
    // Requests after free.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        MivoEventLoopTimer* timer = mivo_event_loop_timer_alloc(loop, ignore, MivoEventLoopTimerTypeOnce, nullptr);
        mivo_event_loop_timer_free(timer);
        mivo_event_loop_timer_start(timer, 10);
    }));
    // A periodic timer without a period would fire on every pass.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        mivo_event_loop_timer_start(mivo_event_loop_timer_alloc(loop, ignore, MivoEventLoopTimerTypePeriodic, nullptr), 0);
    }));
    EXPECT_CHECK_CRASH(run([] {
        // The value 2 is cast to the timer type to show that the allocation itself refuses a type
        // it does not know.
        mivo_event_loop_timer_alloc(mivo_event_loop_alloc(), ignore, static_cast<MivoEventLoopTimerType>(2), nullptr);
    }));
    // Freeing a loop that still has a started timer.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        // The loop never runs, so the start is still a queued request, and that is already enough
        // to make the free fatal.
        mivo_event_loop_timer_start(mivo_event_loop_timer_alloc(loop, ignore, MivoEventLoopTimerTypeOnce, nullptr), 10);
        mivo_event_loop_free(loop);
    }));
    // An interval of 0 is refused for the tick as it is for a periodic timer.
    EXPECT_CHECK_CRASH(run([] { mivo_event_loop_tick_set(mivo_event_loop_alloc(), 0, ignore, nullptr); }));
}

} // namespace
