/* An event loop watching the synchronisation objects. */
#include <atomic>
#include <string>
#include <vector>

#include "mivo/core/event_loop.h"
#include "sync_test.h"

using namespace sync_test;

namespace {

// Checks how an event loop serves the objects it watches: message queues, stream buffers,
// semaphores and event flags. A callback is subscribed for In, when there is something to take, or
// Out, when there is room, and notes its calls in a watch struct passed as context. The changes
// come from timers of the same loop, from other threads or from interrupts, and the notes show
// which of them led to a call. A subscription has to be over before its object or its loop is
// freed; the misuse tests break such rules and expect a crash.
class EventLoopObjectsTest : public SyncKernelTest {};

// Shared by both queues, so the letters show the order in which the loop served them.
struct Turns {
    MivoEventLoop* loop;
    std::string order;
};

struct NamedQueue {
    Turns* turns;
    char name;
};

void take_one(MivoEventLoopObject object, void* context) {
    auto* queue = static_cast<NamedQueue*>(context);
    uint32_t value;
    // The timeout is 0 because the loop calls only when a message is there; each call takes
    // exactly one, which leaves the queue ready until its third call.
    ASSERT_EQ(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &value, 0), MivoStatusOk);
    queue->turns->order += queue->name;
    // Two queues with three messages each make six calls, so the stop comes with the last message.
    if(queue->turns->order.size() == 6) mivo_event_loop_stop(queue->turns->loop);
}

TEST_F(EventLoopObjectsTest, QueuesWithDataTakeTurnsFromTheFirstPass) {
    ASSERT_TRUE(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        MivoMessageQueue* a = mivo_message_queue_alloc(4, sizeof(uint32_t));
        MivoMessageQueue* b = mivo_message_queue_alloc(4, sizeof(uint32_t));
        const uint32_t value = 1;
        for(int i = 0; i < 3; i++) {
            mivo_message_queue_put(a, &value, 0);
            mivo_message_queue_put(b, &value, 0);
        }
        Turns turns{loop, ""};
        NamedQueue named_a{&turns, 'a'};
        NamedQueue named_b{&turns, 'b'};
        // Queued before the subscriptions: no new put is needed to be served.
        mivo_event_loop_subscribe_message_queue(loop, a, MivoEventLoopEventIn, take_one, &named_a);
        mivo_event_loop_subscribe_message_queue(loop, b, MivoEventLoopEventIn, take_one, &named_b);
        mivo_event_loop_run(loop);
        // A queue that still has data goes behind the other one after its call. Serving one queue
        // until it is empty would give "aaabbb".
        EXPECT_EQ(turns.order, "ababab");

        // Each queue is unsubscribed before it is freed, since freeing an object that a loop still
        // watches is fatal.
        mivo_event_loop_unsubscribe(loop, a);
        mivo_event_loop_unsubscribe(loop, b);
        mivo_message_queue_free(a);
        mivo_message_queue_free(b);
        mivo_event_loop_free(loop);
    }));
}

// The subscription counts calls, the timer counts puts, and each timer callback notes how many
// calls had come by then.
struct EdgeWatch {
    MivoEventLoop* loop;
    MivoMessageQueue* queue;
    int calls = 0;
    int puts = 0;
    std::vector<int> calls_seen_at_put;
};

// Leaves the message where it is, so from the first put on the queue is never empty. A
// subscription without the edge flag would be called over and over.
void count_without_taking(MivoEventLoopObject object, void* context) {
    static_cast<EdgeWatch*>(context)->calls++;
}

void put_one_more(void* context) {
    auto* watch = static_cast<EdgeWatch*>(context);
    // Noted before the put, so each entry covers the earlier puts only: 0 before the first, 1
    // before the second, and so on.
    watch->calls_seen_at_put.push_back(watch->calls);
    // The fourth firing puts nothing. It is there to see the call caused by the third put before
    // the loop stops.
    if(watch->puts == 3) {
        mivo_event_loop_stop(watch->loop);
        return;
    }
    const uint32_t value = 7;
    mivo_message_queue_put(watch->queue, &value, 0);
    watch->puts++;
}

TEST_F(EventLoopObjectsTest, EdgeSubscriptionIsCalledOncePerNotification) {
    ASSERT_TRUE(run([] {
        EdgeWatch watch;
        watch.loop = mivo_event_loop_alloc();
        // Room for four, so the three messages that are never taken all fit and no put with
        // timeout 0 is refused.
        watch.queue = mivo_message_queue_alloc(4, sizeof(uint32_t));
        mivo_event_loop_subscribe_message_queue(watch.loop, watch.queue,
            MivoEventLoopEventIn | MivoEventLoopEventFlagEdge, count_without_taking, &watch);
        MivoEventLoopTimer* timer =
            mivo_event_loop_timer_alloc(watch.loop, put_one_more, MivoEventLoopTimerTypePeriodic, &watch);
        mivo_event_loop_timer_start(timer, 10);
        mivo_event_loop_run(watch.loop);

        // The messages stay queued (the level holds throughout), yet each put is one call.
        EXPECT_EQ(watch.calls_seen_at_put, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(mivo_message_queue_get_count(watch.queue), 3u);

        // The periodic timer is still started after the stop, and a loop must not be freed with a
        // started timer, so the timer goes first.
        mivo_event_loop_timer_free(timer);
        mivo_event_loop_unsubscribe(watch.loop, watch.queue);
        mivo_message_queue_free(watch.queue);
        mivo_event_loop_free(watch.loop);
    }));
}

// Used by both stream buffer tests: step picks the next action of the timer callback, and reads
// lists the size of each read in order.
struct TriggerWatch {
    MivoEventLoop* loop;
    MivoStreamBuffer* buffer;
    int step = 0;
    std::vector<size_t> reads;
};

// The local array is as large as the whole buffer, so one call empties it and the loop has no
// reason to call again.
void read_all(MivoEventLoopObject object, void* context) {
    auto* watch = static_cast<TriggerWatch*>(context);
    char data[16];
    watch->reads.push_back(mivo_stream_buffer_receive(watch->buffer, data, sizeof(data), 0));
}

void send_in_steps(void* context) {
    auto* watch = static_cast<TriggerWatch*>(context);
    // Each firing does one step, which leaves the loop a full period to react before the next step
    // checks the result.
    switch(watch->step++) {
    case 0: mivo_stream_buffer_send(watch->buffer, "abc", 3, 0); break;
    case 1:
        EXPECT_TRUE(watch->reads.empty()) << "three bytes are below the trigger level";
        // The fourth byte brings the buffer to its trigger level.
        mivo_stream_buffer_send(watch->buffer, "d", 1, 0);
        break;
    default: mivo_event_loop_stop(watch->loop); break;
    }
}

TEST_F(EventLoopObjectsTest, StreamBufferWakesTheLoopAtItsTriggerLevel) {
    ASSERT_TRUE(run([] {
        TriggerWatch watch;
        watch.loop = mivo_event_loop_alloc();
        // 16 bytes of room and a trigger level of 4.
        watch.buffer = mivo_stream_buffer_alloc(16, 4);
        mivo_event_loop_subscribe_stream_buffer(watch.loop, watch.buffer, MivoEventLoopEventIn, read_all, &watch);
        MivoEventLoopTimer* timer =
            mivo_event_loop_timer_alloc(watch.loop, send_in_steps, MivoEventLoopTimerTypePeriodic, &watch);
        mivo_event_loop_timer_start(timer, 10);
        mivo_event_loop_run(watch.loop);

        // One read of four bytes: the first three waited for the fourth and were not delivered on
        // their own.
        EXPECT_EQ(watch.reads, std::vector<size_t>{4});

        mivo_event_loop_timer_free(timer);
        mivo_event_loop_unsubscribe(watch.loop, watch.buffer);
        mivo_stream_buffer_free(watch.buffer);
        mivo_event_loop_free(watch.loop);
    }));
}

// Takes three bytes at most, so it can leave some behind, unlike read_all.
void read_three(MivoEventLoopObject object, void* context) {
    auto* watch = static_cast<TriggerWatch*>(context);
    char data[3];
    watch->reads.push_back(mivo_stream_buffer_receive(watch->buffer, data, sizeof(data), 0));
}

void top_up_in_steps(void* context) {
    auto* watch = static_cast<TriggerWatch*>(context);
    switch(watch->step++) {
    case 0:
        EXPECT_TRUE(watch->reads.empty()) << "two bytes queued before subscribing are below the level";
        // 2 + 3 = 5 bytes reach the level of 4. One read takes three and leaves two.
        mivo_stream_buffer_send(watch->buffer, "cde", 3, 0);
        break;
    case 1:
        EXPECT_EQ(watch->reads, std::vector<size_t>{3}) << "the two bytes left are below the level";
        // 2 + 1 = 3 bytes, still one short, so no call may follow.
        mivo_stream_buffer_send(watch->buffer, "f", 1, 0);
        break;
    case 2:
        EXPECT_EQ(watch->reads, std::vector<size_t>{3});
        // 3 + 1 = 4 bytes reach the level again. The second read takes three and leaves one.
        mivo_stream_buffer_send(watch->buffer, "g", 1, 0);
        break;
    default: mivo_event_loop_stop(watch->loop); break;
    }
}

TEST_F(EventLoopObjectsTest, AReaderThatLeavesBytesIsCalledAgainOnlyAtTheTriggerLevel) {
    ASSERT_TRUE(run([] {
        TriggerWatch watch;
        watch.loop = mivo_event_loop_alloc();
        watch.buffer = mivo_stream_buffer_alloc(16, 4);
        // Sent before the subscription exists. Two bytes are below the level, so subscribing must
        // not make the loop call at once.
        mivo_stream_buffer_send(watch.buffer, "ab", 2, 0);
        mivo_event_loop_subscribe_stream_buffer(watch.loop, watch.buffer, MivoEventLoopEventIn, read_three, &watch);
        MivoEventLoopTimer* timer =
            mivo_event_loop_timer_alloc(watch.loop, top_up_in_steps, MivoEventLoopTimerTypePeriodic, &watch);
        mivo_event_loop_timer_start(timer, 10);
        mivo_event_loop_run(watch.loop);

        EXPECT_EQ(watch.reads, (std::vector<size_t>{3, 3}));
        // Seven bytes were sent and two reads of three took six.
        EXPECT_EQ(mivo_stream_buffer_bytes_available(watch.buffer), 1u);

        mivo_event_loop_timer_free(timer);
        mivo_event_loop_unsubscribe(watch.loop, watch.buffer);
        mivo_stream_buffer_free(watch.buffer);
        mivo_event_loop_free(watch.loop);
    }));
}

/* Objects changed by interrupts: the loop runs on a body, the test pends interrupts from outside. */
struct IsrWatch {
    std::atomic<MivoEventLoop*> loop{nullptr};
    MivoSemaphore* semaphore = nullptr;
    MivoEventFlag* flag = nullptr;
    std::atomic<int> semaphore_calls{0};
    std::atomic<uint32_t> flag_bits{0};
    std::atomic<bool> stopped{false};
};

// Takes one unit per call, so the number of calls shows whether the loop comes back for units that
// are left.
void take_semaphore(MivoEventLoopObject object, void* context) {
    auto* watch = static_cast<IsrWatch*>(context);
    EXPECT_EQ(mivo_semaphore_acquire(watch->semaphore, 0), MivoStatusOk);
    watch->semaphore_calls++;
}

void take_flags(MivoEventLoopObject object, void* context) {
    auto* watch = static_cast<IsrWatch*>(context);
    const uint32_t bits = mivo_event_flag_get(watch->flag);
    // Clears just the bits that were read. Without the clear the flag would stay set and the loop
    // would keep calling; a bit set in between is kept for a later call.
    mivo_event_flag_clear(watch->flag, bits);
    watch->flag_bits |= bits;
}

TEST_F(EventLoopObjectsTest, InterruptsWakeTheLoopThroughTheirObjects) {
    IsrWatch watch;
    mivo_test::Job job = mivo_test::spawn([&] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        // Starts with no units, so nothing is served before the interrupt, and holds up to four,
        // so both releases fit.
        watch.semaphore = mivo_semaphore_alloc(4, 0);
        watch.flag = mivo_event_flag_alloc();
        mivo_event_loop_subscribe_semaphore(loop, watch.semaphore, MivoEventLoopEventIn, take_semaphore, &watch);
        mivo_event_loop_subscribe_event_flag(loop, watch.flag, MivoEventLoopEventIn, take_flags, &watch);
        // Published only after both objects exist and are subscribed, so a test that sees the
        // pointer can use them.
        watch.loop = loop;
        mivo_event_loop_run(loop);
        watch.stopped = true;
        mivo_event_loop_unsubscribe(loop, watch.semaphore);
        mivo_event_loop_unsubscribe(loop, watch.flag);
        mivo_semaphore_free(watch.semaphore);
        mivo_event_flag_free(watch.flag);
        mivo_event_loop_free(loop);
    });
    ASSERT_NE(watch.loop.load(), nullptr);

    run_in_isr([&] {
        mivo_semaphore_release(watch.semaphore);
        // Two releases in one interrupt must still lead to two calls, not be merged into one.
        mivo_semaphore_release(watch.semaphore);
    });
    EXPECT_EQ(watch.semaphore_calls.load(), 2);

    // The interrupt's set is carried out by the timer task; the loop must still hear of it.
    run_in_isr([&] { mivo_event_flag_set(watch.flag, 0x24); });
    EXPECT_EQ(watch.flag_bits.load(), 0x24u);

    run_in_isr([&] { mivo_event_loop_stop(watch.loop); });
    // Set as soon as the run returns, so this shows that a stop made in an interrupt took effect
    // before the job is waited for.
    EXPECT_TRUE(watch.stopped.load());
    ASSERT_TRUE(job.wait());
}

struct RoomWatch {
    MivoEventLoop* loop;
    MivoMessageQueue* queue;
    int refills = 0;
};

// Fills the queue's only slot, which ends the Out condition until somebody takes the message
// again. The put cannot fail, because the loop calls only when there is room.
void refill(MivoEventLoopObject object, void* context) {
    auto* watch = static_cast<RoomWatch*>(context);
    const uint32_t value = 3;
    EXPECT_EQ(mivo_message_queue_put(watch->queue, &value, 0), MivoStatusOk);
    // Counted before the comparison, so the third refill is the one that stops the loop.
    if(++watch->refills == 3) mivo_event_loop_stop(watch->loop);
}

TEST_F(EventLoopObjectsTest, OutSubscriptionIsServedWhenRoomAppears) {
    RoomWatch watch;
    std::atomic<bool> ready{false};
    mivo_test::Job job = mivo_test::spawn([&] {
        watch.loop = mivo_event_loop_alloc();
        watch.queue = mivo_message_queue_alloc(1, sizeof(uint32_t));
        // Subscribed for Out on an empty queue, which is ready from the first pass.
        mivo_event_loop_subscribe_message_queue(watch.loop, watch.queue, MivoEventLoopEventOut, refill, &watch);
        ready = true;
        mivo_event_loop_run(watch.loop);
        mivo_event_loop_unsubscribe(watch.loop, watch.queue);
        mivo_message_queue_free(watch.queue);
        mivo_event_loop_free(watch.loop);
    });
    ASSERT_TRUE(ready.load());
    // The empty queue had room at once: the first refill came without any get.
    EXPECT_EQ(watch.refills, 1);
    // The queue is full after each refill. Each get frees the slot and brings one more refill, the
    // second and then the third, with which the loop stops.
    for(int expected = 2; expected <= 3; expected++) {
        ASSERT_TRUE(run([&] {
            uint32_t value;
            EXPECT_EQ(mivo_message_queue_get(watch.queue, &value, 0), MivoStatusOk);
        }));
        EXPECT_EQ(watch.refills, expected);
    }
    ASSERT_TRUE(job.wait());
}

struct OnceWatch {
    MivoEventLoop* loop;
    MivoMessageQueue* queue;
    int calls = 0;
    bool subscribed_after_vanished = false;
};

void once_callback(MivoEventLoopObject object, void* context) {
    auto* watch = static_cast<OnceWatch*>(context);
    watch->calls++;
    // The loop drops a once subscription before it makes the call, so it is already gone in here.
    EXPECT_FALSE(mivo_event_loop_is_subscribed(watch->loop, watch->queue));
}

// Both steps happen inside one callback, so the loop is notified but finds the queue empty when it
// gets to look.
void put_and_take_back(void* context) {
    auto* watch = static_cast<OnceWatch*>(context);
    uint32_t value = 1;
    mivo_message_queue_put(watch->queue, &value, 0);
    mivo_message_queue_get(watch->queue, &value, 0);
}

// Does not stop the loop itself; the timer with stop_loop does that 10 ticks later.
void put_twice_then_stop(void* context) {
    auto* watch = static_cast<OnceWatch*>(context);
    // Noted before the puts, so it tells whether the subscription outlived the notification from
    // tick 5.
    watch->subscribed_after_vanished = mivo_event_loop_is_subscribed(watch->loop, watch->queue);
    const uint32_t value = 1;
    mivo_message_queue_put(watch->queue, &value, 0);
    mivo_message_queue_put(watch->queue, &value, 0);
}

void stop_loop(void* context) {
    mivo_event_loop_stop(static_cast<MivoEventLoop*>(context));
}

TEST_F(EventLoopObjectsTest, OnceSubscriptionEndsAfterItsOneCallback) {
    ASSERT_TRUE(run([] {
        OnceWatch watch;
        watch.loop = mivo_event_loop_alloc();
        watch.queue = mivo_message_queue_alloc(4, sizeof(uint32_t));
        mivo_event_loop_subscribe_message_queue(
            watch.loop, watch.queue, MivoEventLoopEventIn | MivoEventLoopEventFlagOnce, once_callback, &watch);

        MivoEventLoopTimer* vanish =
            mivo_event_loop_timer_alloc(watch.loop, put_and_take_back, MivoEventLoopTimerTypeOnce, &watch);
        MivoEventLoopTimer* fill =
            mivo_event_loop_timer_alloc(watch.loop, put_twice_then_stop, MivoEventLoopTimerTypeOnce, &watch);
        MivoEventLoopTimer* stop =
            mivo_event_loop_timer_alloc(watch.loop, stop_loop, MivoEventLoopTimerTypeOnce, watch.loop);
        // The order matters: the vanishing message at 5, the real ones at 10, and the stop at 20,
        // which leaves time for a wrong second call to show up.
        mivo_event_loop_timer_start(vanish, 5);
        mivo_event_loop_timer_start(fill, 10);
        mivo_event_loop_timer_start(stop, 20);
        mivo_event_loop_run(watch.loop);

        // A notification whose data was gone before the loop came to it does not use up the
        // subscription; the next one does, once, although two messages arrived.
        EXPECT_TRUE(watch.subscribed_after_vanished);
        EXPECT_EQ(watch.calls, 1);
        EXPECT_FALSE(mivo_event_loop_is_subscribed(watch.loop, watch.queue));
        // The callback takes nothing, so both messages are still there.
        EXPECT_EQ(mivo_message_queue_get_count(watch.queue), 2u);

        mivo_event_loop_timer_free(vanish);
        mivo_event_loop_timer_free(fill);
        mivo_event_loop_timer_free(stop);
        // No unsubscribe here: the subscription ended with its call, and unsubscribing what is not
        // subscribed is fatal.
        mivo_message_queue_free(watch.queue);
        mivo_event_loop_free(watch.loop);
    }));
}

struct SelfRemoval {
    MivoEventLoop* loop;
    MivoMessageQueue* queue;
    int calls = 0;
};

void unsubscribe_and_free(MivoEventLoopObject object, void* context) {
    auto* removal = static_cast<SelfRemoval*>(context);
    // No message is taken, so the queue is still ready at this point, and only the removal keeps
    // the loop from calling again.
    removal->calls++;
    mivo_event_loop_unsubscribe(removal->loop, object);
    EXPECT_FALSE(mivo_event_loop_is_subscribed(removal->loop, object));
    // The object may go at once: the loop must not look at it after the callback.
    mivo_message_queue_free(static_cast<MivoMessageQueue*>(object));
    removal->queue = nullptr;
    // The stop is pended and not made directly, so the loop has to carry on after this callback
    // with the queue already freed.
    mivo_event_loop_pend_callback(removal->loop, stop_loop, removal->loop);
}

TEST_F(EventLoopObjectsTest, UnsubscribingInsideTheOwnCallbackIsSafe) {
    ASSERT_TRUE(run([] {
        SelfRemoval removal;
        removal.loop = mivo_event_loop_alloc();
        removal.queue = mivo_message_queue_alloc(2, sizeof(uint32_t));
        const uint32_t value = 1;
        // Two messages keep the queue ready, so a subscription that survived the unsubscribe would
        // be called a second time.
        mivo_message_queue_put(removal.queue, &value, 0);
        mivo_message_queue_put(removal.queue, &value, 0);
        mivo_event_loop_subscribe_message_queue(removal.loop, removal.queue, MivoEventLoopEventIn,
            unsubscribe_and_free, &removal);
        mivo_event_loop_run(removal.loop);
        EXPECT_EQ(removal.calls, 1);
        mivo_event_loop_free(removal.loop);
    }));
}

// Leaves its object untouched; the tests that use it are about subscribing and freeing, not about
// being called.
void ignore_event(MivoEventLoopObject object, void* context) {}

TEST_F(EventLoopObjectsTest, SubscriptionMisuseIsFatal) {
    // The same object twice in one loop.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        MivoSemaphore* semaphore = mivo_semaphore_alloc(1, 0);
        mivo_event_loop_subscribe_semaphore(loop, semaphore, MivoEventLoopEventIn, ignore_event, nullptr);
        // Asking for the other direction does not help: within one loop an object can have a
        // single subscription.
        mivo_event_loop_subscribe_semaphore(loop, semaphore, MivoEventLoopEventOut, ignore_event, nullptr);
    }));
    // Unsubscribing what is not subscribed.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        MivoSemaphore* semaphore = mivo_semaphore_alloc(1, 0);
        // The semaphore exists but was never subscribed to this loop.
        mivo_event_loop_unsubscribe(loop, semaphore);
    }));
    // A direction that is neither In nor Out.
    EXPECT_CRASH_WITH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        mivo_event_loop_subscribe_semaphore(
            loop, mivo_semaphore_alloc(1, 0), MivoEventLoopEventMask, ignore_event, nullptr);
    }),
        "Fatal Error");
    // Freeing an object a loop still watches.
    EXPECT_CHECK_CRASH(run([] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        MivoEventFlag* flag = mivo_event_flag_alloc();
        mivo_event_loop_subscribe_event_flag(loop, flag, MivoEventLoopEventIn, ignore_event, nullptr);
        // The loop is not running, yet its subscription alone is enough to make the free fatal.
        mivo_event_flag_free(flag);
    }));
}

TEST_F(EventLoopObjectsTest, OneLoopPerDirectionOfAnObject) {
    MivoMessageQueue* queue = nullptr;
    std::atomic<MivoEventLoop*> watcher{nullptr};
    mivo_test::Job first = mivo_test::spawn([&] {
        queue = mivo_message_queue_alloc(1, 1);
        MivoEventLoop* loop = mivo_event_loop_alloc();
        mivo_event_loop_subscribe_message_queue(loop, queue, MivoEventLoopEventIn, ignore_event, nullptr);
        // Stored after the subscription, so a pointer that is not null means the In direction is
        // taken.
        watcher = loop;
        mivo_event_loop_run(loop);
        mivo_event_loop_unsubscribe(loop, queue);
        mivo_event_loop_free(loop);
    });
    ASSERT_NE(watcher.load(), nullptr);

    // The other direction is free for another loop.
    ASSERT_TRUE(run([&] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        mivo_event_loop_subscribe_message_queue(loop, queue, MivoEventLoopEventOut, ignore_event, nullptr);
        EXPECT_TRUE(mivo_event_loop_is_subscribed(loop, queue));
        // Ends this loop's Out subscription only; the first loop goes on watching In, which the
        // next case depends on.
        mivo_event_loop_unsubscribe(loop, queue);
        mivo_event_loop_free(loop);
    }));
    EXPECT_CHECK_CRASH(run([&] {
        MivoEventLoop* loop = mivo_event_loop_alloc();
        // In is still held by the running loop of the first job, so a second loop asking for it
        // must crash.
        mivo_event_loop_subscribe_message_queue(loop, queue, MivoEventLoopEventIn, ignore_event, nullptr);
    }));

    ASSERT_TRUE(run([&] { mivo_event_loop_stop(watcher); }));
    // The job unsubscribes the queue after its run returns, so it has to finish before the queue
    // can be freed below.
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(run([&] { mivo_message_queue_free(queue); }));
}

} // namespace
