/*
 * Runs timers in stepped time and checks when, how often and on which task their callbacks run. A
 * body under run allocates and starts the timer, mivo_test::advance then moves the ticks on from
 * outside, and the callback writes into a struct given as its context. That struct is a local of
 * the test, so the timer has to be freed or finished before the test returns. Misuse is checked in
 * death tests, where the crash may come only once time advances.
 */
#include "mivo/core/timer.h"

#include <atomic>
#include <vector>

#include "sync_test.h"

using namespace sync_test;

namespace {

class TimerTest : public SyncKernelTest {};

/* What the timer task saw; written by it, read from outside while the CPU is idle. */
struct Firings {
    std::vector<uint32_t> ticks;
    // Combined with each firing by a logical and, so one firing on another task leaves it false
    // for good.
    bool on_timer_task = true;
};

void record_firing(void* context) {
    auto* firings = static_cast<Firings*>(context);
    firings->ticks.push_back(mivo_get_tick());
    firings->on_timer_task = firings->on_timer_task && kernel_task_current() == kernel_timer_task();
}

TEST_F(TimerTest, OneShotFiresOnceOnTheTimerTask) {
    Firings firings;
    MivoTimer* timer = nullptr;
    uint32_t started = 0;
    ASSERT_TRUE(run([&] {
        timer = mivo_timer_alloc(record_firing, MivoTimerTypeOnce, &firings);
        // Read directly before the start, with no delay in between, so the firing can be expected
        // at exactly started + 25.
        started = mivo_get_tick();
        EXPECT_EQ(mivo_timer_start(timer, 25), MivoStatusOk);
    }));
    // Four times the period, so that a second firing would show up in the list.
    mivo_test::advance(100);
    EXPECT_EQ(firings.ticks, std::vector<uint32_t>{started + 25});
    EXPECT_TRUE(firings.on_timer_task);
    ASSERT_TRUE(run([&] { mivo_timer_free(timer); }));
}

TEST_F(TimerTest, PeriodicFiresEveryPeriodUntilStopped) {
    Firings firings;
    MivoTimer* timer = nullptr;
    uint32_t started = 0;
    ASSERT_TRUE(run([&] {
        timer = mivo_timer_alloc(record_firing, MivoTimerTypePeriodic, &firings);
        started = mivo_get_tick();
        mivo_timer_start(timer, 10);
    }));
    // 35 ticks cover the firings at 10, 20 and 30 and end before the one at 40. The 50 ticks after
    // the stop would reveal any further one.
    mivo_test::advance(35);
    ASSERT_TRUE(run([&] { EXPECT_EQ(mivo_timer_stop(timer), MivoStatusOk); }));
    mivo_test::advance(50);
    EXPECT_EQ(firings.ticks, (std::vector<uint32_t>{started + 10, started + 20, started + 30}));
    ASSERT_TRUE(run([&] { mivo_timer_free(timer); }));
}

TEST_F(TimerTest, StartingAgainCountsTheNewPeriodFromNow) {
    Firings firings;
    MivoTimer* timer = nullptr;
    uint32_t restarted = 0;
    ASSERT_TRUE(run([&] {
        timer = mivo_timer_alloc(record_firing, MivoTimerTypeOnce, &firings);
        mivo_timer_start(timer, 20);
    }));
    // Five ticks before the first period ends. The restart drops that expiry, so the only firing
    // comes 30 ticks after the restart, not 20 after the first start.
    mivo_test::advance(15);
    ASSERT_TRUE(run([&] {
        restarted = mivo_get_tick();
        mivo_timer_start(timer, 30);
    }));
    mivo_test::advance(60);
    EXPECT_EQ(firings.ticks, std::vector<uint32_t>{restarted + 30});
    ASSERT_TRUE(run([&] { mivo_timer_free(timer); }));
}

TEST_F(TimerTest, AfterFreeTheCallbackNeverRunsAgain) {
    Firings firings;
    ASSERT_TRUE(run([&] {
        MivoTimer* timer = mivo_timer_alloc(record_firing, MivoTimerTypePeriodic, &firings);
        mivo_timer_start(timer, 5);
        // With a period of 5, twelve ticks let the timer fire at 5 and 10, which gives the count
        // of 2 below.
        mivo_delay_tick(12);
        mivo_timer_free(timer);
    }));
    const size_t fired = firings.ticks.size();
    EXPECT_EQ(fired, 2u);
    mivo_test::advance(50);
    EXPECT_EQ(firings.ticks.size(), fired);
}

/* Commands sent from a timer callback: the timer task may not wait for room in its own command
 * queue, since only it empties that queue. */
struct Flood {
    MivoTimer* timer = nullptr;
    int runs = 0;
    int accepted = 0;
    int refused = 0;
};

void flood_own_queue(void* context) {
    auto* flood = static_cast<Flood*>(context);
    // Only the first run floods the queue. The accepted restarts bring on a second run, which must
    // not flood again or the timer would keep restarting itself.
    if(++flood->runs > 1) return;
    // The timer task is busy in this callback, so nothing leaves the queue during the loop: the
    // first KERNEL_TIMER_QUEUE_LENGTH starts fill it and the same number again are refused.
    for(uint32_t i = 0; i < 2 * KERNEL_TIMER_QUEUE_LENGTH; i++) {
        if(mivo_timer_start(flood->timer, 7) == MivoStatusOk) {
            flood->accepted++;
        } else {
            flood->refused++;
        }
    }
}

TEST_F(TimerTest, ACallbackFillingTheCommandQueueIsRefusedInsteadOfHanging) {
    Flood flood;
    ASSERT_TRUE(run([&] {
        flood.timer = mivo_timer_alloc(flood_own_queue, MivoTimerTypeOnce, &flood);
        mivo_timer_start(flood.timer, 5);
    }));
    // The first run comes at tick 5 and the restarted one about 7 ticks later, both well inside
    // 20.
    mivo_test::advance(20);
    EXPECT_EQ(flood.accepted, int(KERNEL_TIMER_QUEUE_LENGTH));
    EXPECT_EQ(flood.refused, int(KERNEL_TIMER_QUEUE_LENGTH));
    // The accepted restarts still run the timer once more.
    EXPECT_EQ(flood.runs, 2);
    ASSERT_TRUE(run([&] { mivo_timer_free(flood.timer); }));
}

TEST_F(TimerTest, FlushReturnsAfterEveryEarlierCommand) {
    Firings firings;
    ASSERT_TRUE(run([&] {
        MivoTimer* timer = mivo_timer_alloc(record_firing, MivoTimerTypeOnce, &firings);
        mivo_timer_start(timer, 10);
        mivo_timer_stop(timer);
        // Waits until the timer task has handled the start and the stop, so the check below sees
        // their outcome and not commands still in the queue.
        mivo_timer_flush();
        EXPECT_FALSE(kernel_timer_is_active(reinterpret_cast<KernelTimerHandle>(timer)));
        mivo_timer_free(timer);
    }));
    EXPECT_TRUE(firings.ticks.empty());
}

void flush_from_callback(void* context) {
    mivo_timer_flush();
}

// The context is the address of the handle variable, because the handle itself exists only after
// mivo_timer_alloc has been given its context.
void free_from_callback(void* context) {
    mivo_timer_free(*static_cast<MivoTimer**>(context));
}

TEST_F(TimerTest, FlushOrFreeOnTheTimerTaskIsFatalInsteadOfHanging) {
    // The callback runs only when time moves, so advance has to be part of the crashing statement.
    EXPECT_CHECK_CRASH({
        run([] { mivo_timer_start(mivo_timer_alloc(flush_from_callback, MivoTimerTypeOnce, nullptr), 1); });
        mivo_test::advance(5);
    });
    // The handle is static so that the lambda can use it without a capture and its address stays
    // valid when the callback runs, after the body has ended.
    EXPECT_CHECK_CRASH({
        static MivoTimer* timer = nullptr;
        run([] {
            timer = mivo_timer_alloc(free_from_callback, MivoTimerTypeOnce, &timer);
            mivo_timer_start(timer, 1);
        });
        mivo_test::advance(5);
    });
}

void never_called(void* context) {
    ADD_FAILURE() << "callback ran";
}

TEST_F(TimerTest, MisuseIsFatal) {
    EXPECT_CHECK_CRASH(run([] { mivo_timer_alloc(nullptr, MivoTimerTypeOnce, nullptr); }));
    // MivoWaitForever is a timeout, not a period a timer can be started with.
    EXPECT_CHECK_CRASH(
        run([] { mivo_timer_start(mivo_timer_alloc(never_called, MivoTimerTypeOnce, nullptr), MivoWaitForever); }));
    EXPECT_CHECK_CRASH(run([] {
        MivoTimer* timer = mivo_timer_alloc(never_called, MivoTimerTypeOnce, nullptr);
        MIVO_CRITICAL_SECTION();
        mivo_timer_stop(timer);
    }));
}

} // namespace
