/* Running, stopping and freeing a loop; pending callbacks, custom events and the Exit signal. */
#include <atomic>
#include <string>

#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"
#include "sync_test.h"

using namespace sync_test;

namespace {

// Exercises the control side of an event loop: running it, stopping it from its own callbacks,
// from another thread or by a thread signal, and freeing it. Callbacks get a plain struct through
// their context pointer and leave in it what the test checks afterwards. Where a second party is
// needed, a spawned job allocates the loop and blocks in its run while run() or run_in_isr() acts
// on it from outside, so the state they share is atomic. The last test makes calls that must
// crash.
class EventLoopControlTest : public SyncKernelTest {};

struct Pending {
    MivoEventLoop* loop;
    std::string order;
};

void pend_third(void* context);

void first(void* context) {
    auto* pending = static_cast<Pending*>(context);
    pending->order += '1';
    // Pended while the loop is already working through its callbacks, so it joins behind second,
    // which was queued before the run: the order is 1, 2, 3 and not 1, 3, 2.
    mivo_event_loop_pend_callback(pending->loop, pend_third, pending);
}

void second(void* context) {
    static_cast<Pending*>(context)->order += '2';
}

void pend_third(void* context) {
    auto* pending = static_cast<Pending*>(context);
    pending->order += '3';
    // The stop comes with the last digit; without it the run in the test would not return.
    mivo_event_loop_stop(pending->loop);
}

TEST_F(EventLoopControlTest, PendingCallbacksRunOldestFirstIncludingTheirOwn) {
    ASSERT_TRUE(run([] {
        Pending pending{mivo_event_loop_alloc(), ""};
        mivo_event_loop_pend_callback(pending.loop, first, &pending);
        mivo_event_loop_pend_callback(pending.loop, second, &pending);
        mivo_event_loop_run(pending.loop);
        EXPECT_EQ(pending.order, "123");
        mivo_event_loop_free(pending.loop);
    }));
}

// Written on the loop's thread and read by the test while the loop still runs, hence the atomics.
struct Custom {
    std::atomic<MivoEventLoop*> loop{nullptr};
    std::atomic<uint32_t> delivered{0};
    std::atomic<int> calls{0};
};

void on_custom(uint32_t events, void* context) {
    auto* custom = static_cast<Custom*>(context);
    custom->delivered |= events;
    custom->calls++;
    // 0x80 is this test's own request to stop; other bits leave the loop running for the next
    // step.
    if(events & 0x80) mivo_event_loop_stop(custom->loop);
}

// Runs as a pended callback, so the callback is installed from inside the run, when event 0x1 is
// already waiting.
void install_custom_callback(void* context) {
    auto* custom = static_cast<Custom*>(context);
    mivo_event_loop_set_custom_event_callback(custom->loop, on_custom, custom);
}

TEST_F(EventLoopControlTest, CustomEventsWaitForTheirCallbackAndComeFromAnywhere) {
    Custom custom;
    mivo_test::Job job = mivo_test::spawn([&] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        // Must be stored before the run, because install_custom_callback and on_custom read the
        // loop from here.
        custom.loop = loop;
        // Set before there is a callback: kept until one is installed.
        mivo_event_loop_set_custom_event(loop, 0x1);
        mivo_event_loop_pend_callback(loop, install_custom_callback, &custom);
        mivo_event_loop_run(loop);
        mivo_event_loop_free(loop);
    });
    // The job is still inside its run here; only the event set before the callback existed has
    // been delivered.
    EXPECT_EQ(custom.delivered.load(), 0x1u);

    // Two bits set by one call arrive in one callback: 0x1 | 0x6 gives 0x7, and the count goes to
    // 2.
    ASSERT_TRUE(run([&] { mivo_event_loop_set_custom_event(custom.loop, 0x6); }));
    EXPECT_EQ(custom.delivered.load(), 0x7u);
    run_in_isr([&] { mivo_event_loop_set_custom_event(custom.loop, 0x80); });
    ASSERT_TRUE(job.wait());
    EXPECT_EQ(custom.delivered.load(), 0x87u);
    // One call each for 0x1, 0x6 and 0x80.
    EXPECT_EQ(custom.calls.load(), 3);
}

struct Rerun {
    MivoEventLoop* loop;
    int runs_of_callback = 0;
};

void count_and_stop(void* context) {
    auto* rerun = static_cast<Rerun*>(context);
    rerun->runs_of_callback++;
    mivo_event_loop_stop(rerun->loop);
}

TEST_F(EventLoopControlTest, StopWinsButWhatElseWasDueIsServedByTheNextRun) {
    ASSERT_TRUE(run([] {
        Rerun rerun{mivo_event_loop_alloc()};
        mivo_event_loop_pend_callback(rerun.loop, count_and_stop, &rerun);
        // Both requests are waiting when the run begins. The stop is acted on first, so the run
        // returns with the callback still queued.
        mivo_event_loop_stop(rerun.loop);
        mivo_event_loop_run(rerun.loop);
        EXPECT_EQ(rerun.runs_of_callback, 0);

        // The earlier stop was used up by the first run, so this one reaches the callback, which
        // then asks for the stop itself.
        mivo_event_loop_run(rerun.loop);
        EXPECT_EQ(rerun.runs_of_callback, 1);
        mivo_event_loop_free(rerun.loop);
    }));
}

TEST_F(EventLoopControlTest, StopFromAnotherThreadEndsTheRun) {
    std::atomic<MivoEventLoop*> loop{nullptr};
    std::atomic<bool> returned{false};
    mivo_test::Job job = mivo_test::spawn([&] {
        loop = mivo_event_loop_alloc();
        mivo_event_loop_run(loop);
        returned = true;
        mivo_event_loop_free(loop);
    });
    // Nothing is subscribed, pended or started, so the loop has no reason to return however far
    // time moves.
    mivo_test::advance(100);
    EXPECT_FALSE(returned.load());
    ASSERT_TRUE(run([&] { mivo_event_loop_stop(loop); }));
    ASSERT_TRUE(job.wait());
    EXPECT_TRUE(returned.load());
}

TEST_F(EventLoopControlTest, ExitSignalStopsALoopWhoseThreadHadNoCallbackOfItsOwn) {
    std::atomic<MivoThread*> thread{nullptr};
    std::atomic<bool> callback_removed{false};
    mivo_test::Job job = mivo_test::spawn([&] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        thread = mivo_thread_get_current();
        mivo_event_loop_run(loop);
        mivo_event_loop_free(loop);
        // Read after the free, on the same thread: the loop must leave no signal callback behind.
        callback_removed = mivo_thread_get_signal_callback(mivo_thread_get_current()) == nullptr;
    });
    ASSERT_NE(thread.load(), nullptr);
    // Both results start as the opposite of what is expected, so the checks below cannot pass on
    // untouched values.
    bool about_to_exit_handled = true;
    bool exit_handled = false;
    ASSERT_TRUE(run([&] {
        about_to_exit_handled = mivo_thread_signal(thread, MivoSignalAboutToExit, nullptr);
        exit_handled = mivo_thread_signal(thread, MivoSignalExit, nullptr);
    }));
    EXPECT_FALSE(about_to_exit_handled);
    EXPECT_TRUE(exit_handled);
    ASSERT_TRUE(job.wait());
    EXPECT_TRUE(callback_removed.load());
}

// Returns true to report the signal as handled, but does nothing to the loop.
bool own_signal_callback(uint32_t signal, void* arg, void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return true;
}

TEST_F(EventLoopControlTest, AThreadsOwnSignalCallbackIsKept) {
    std::atomic<MivoEventLoop*> loop{nullptr};
    std::atomic<MivoThread*> thread{nullptr};
    std::atomic<int> own_calls{0};
    std::atomic<bool> still_own{false};
    mivo_test::Job job = mivo_test::spawn([&] {
        // Set before the loop is allocated, so the loop finds a callback already in place and must
        // not replace it.
        mivo_thread_set_signal_callback(mivo_thread_get_current(), own_signal_callback, &own_calls);
        loop = mivo_event_loop_alloc();
        thread = mivo_thread_get_current();
        mivo_event_loop_run(loop);
        mivo_event_loop_free(loop);
        still_own = mivo_thread_get_signal_callback(mivo_thread_get_current()) == own_signal_callback;
    });
    ASSERT_TRUE(run([&] { mivo_thread_signal(thread, MivoSignalExit, nullptr); }));
    EXPECT_EQ(own_calls.load(), 1);
    // Exit went to the thread's own callback alone, so the loop is still running and needs the
    // explicit stop below.
    EXPECT_FALSE(job.done());
    ASSERT_TRUE(run([&] { mivo_event_loop_stop(loop); }));
    ASSERT_TRUE(job.wait());
    EXPECT_TRUE(still_own.load());
}

TEST_F(EventLoopControlTest, FreeReportsWakeUpsThatWereNeverServed) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([] {
        mivo_log_set_level(MivoLogLevelDebug);
        MivoEventLoop* loop = mivo_event_loop_alloc();
        // Neither a callback nor a run follows, so the event is still outstanding when the loop is
        // freed.
        mivo_event_loop_set_custom_event(loop, 0x1);
        mivo_event_loop_free(loop);
    }));
    EXPECT_NE(log.text().find("Some events were not processed: 0x10"), std::string::npos) << log.text();
}

// The context is the loop itself, which lets a callback free the loop that is calling it.
void free_own_loop(void* context) {
    mivo_event_loop_free(static_cast<MivoEventLoop*>(context));
}

void ignore_event(MivoEventLoopObject object, void* context) {}

void raw_task_allocating_a_loop(void* argument) {
    mivo_event_loop_alloc();
}

TEST_F(EventLoopControlTest, LoopMisuseIsFatal) {
    // Only a MivoThread can own a loop.
    EXPECT_CHECK_CRASH({
        static KernelStaticTask storage;
        static uint32_t stack[1024];
        kernel_task_create_static(raw_task_allocating_a_loop, "Raw", 1024, nullptr, 10, stack, &storage);
        kernel_wait_idle();
    });
    // Other threads may only stop a loop or set custom events.
    EXPECT_CHECK_CRASH({
        MivoEventLoop* loop = nullptr;
        mivo_test::spawn([&] {
            loop = mivo_event_loop_alloc();
            mivo_event_loop_run(loop);
        });
        run([&] { mivo_event_loop_pend_callback(loop, free_own_loop, loop); });
    });
    // Freeing a running loop.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        mivo_event_loop_pend_callback(loop, free_own_loop, loop);
        mivo_event_loop_run(loop);
    }));
    // Freeing a loop with a ready subscription still waiting.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        // The semaphore is created with its one unit available, so the subscription is ready from
        // the start although the loop never runs.
        mivo_event_loop_subscribe_semaphore(loop, mivo_semaphore_alloc(1, 1), MivoEventLoopEventIn, ignore_event, nullptr);
        mivo_event_loop_free(loop);
    }));
    EXPECT_CHECK_CRASH(run([] { mivo_event_loop_pend_callback(mivo_event_loop_alloc(), nullptr, nullptr); }));
}

} // namespace
