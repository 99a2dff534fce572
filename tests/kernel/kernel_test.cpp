/* The simulated CPU: scheduling, blocking objects, timers, interrupts and the stepped clock. */
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

/* A task whose body is a std::function, with its storage. */
struct TestTask {
    KernelStaticTask storage;
    alignas(8) unsigned char stack[1024];
    std::function<void()> body;
    std::atomic<bool> done{false};
    KernelTaskHandle handle = nullptr;

    static void entry(void* arg) {
        auto* self = static_cast<TestTask*>(arg);
        self->body();
        self->done = true;
        kernel_task_delete(nullptr);
    }
    void start(const char* name, KernelPriority priority, std::function<void()> fn) {
        body = std::move(fn);
        handle = kernel_task_create_static(entry, name, sizeof(stack) / 4, this, priority, stack, &storage);
    }
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_init(KernelClockStepped);
        kernel_start_background();
    }
    void TearDown() override { kernel_shutdown(); }
    std::vector<std::string> log;
    void note(const std::string& s) { log.push_back(s); }
};

TEST_F(KernelTest, HigherPriorityTaskRunsAtOnceAndEqualsTakeTurns) {
    TestTask low, high, peer;
    low.start("low", 5, [&] {
        note("low start");
        high.start("high", 10, [&] { note("high runs"); });
        note("low after create");
        peer.start("peer", 5, [&] { note("peer"); });
        note("low before yield");
        kernel_task_yield();
        note("low after yield");
    });
    kernel_wait_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"low start", "high runs", "low after create",
                                             "low before yield", "peer", "low after yield"}));
}

TEST_F(KernelTest, DelaysFallDueInOrderUnderTheSteppedClock) {
    TestTask a, b;
    std::vector<std::pair<std::string, KernelTick>> seen;
    a.start("a", 5, [&] { kernel_task_delay(30); seen.push_back({"a", kernel_tick()}); });
    b.start("b", 5, [&] { kernel_task_delay(10); seen.push_back({"b", kernel_tick()}); });
    kernel_wait_idle();
    EXPECT_TRUE(seen.empty());
    kernel_clock_advance(20);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<std::string, KernelTick>{"b", 10}));
    kernel_clock_advance(20);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::pair<std::string, KernelTick>{"a", 30}));
    EXPECT_EQ(kernel_tick(), 40u);
}

TEST_F(KernelTest, QueueCopiesAndTimesOut) {
    KernelStaticQueue qs;
    uint32_t items[2];
    KernelQueueHandle q = kernel_queue_create_static(2, sizeof(uint32_t), items, &qs);
    TestTask consumer, producer;
    std::vector<uint32_t> got;
    bool timed_out = false;
    KernelTick timeout_tick = 0;
    consumer.start("consumer", 6, [&] {
        uint32_t v;
        while(kernel_queue_receive(q, &v, 10)) got.push_back(v);
        timed_out = true;
        timeout_tick = kernel_tick();
    });
    producer.start("producer", 5, [&] {
        for(uint32_t i = 1; i <= 3; ++i) EXPECT_TRUE(kernel_queue_send(q, &i, 0));
    });
    kernel_wait_idle();
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_FALSE(timed_out);
    kernel_clock_advance(10);
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(timeout_tick, 10u);
}

TEST_F(KernelTest, FullQueueBlocksSenderUntilRoom) {
    KernelStaticQueue qs;
    uint8_t items[1];
    KernelQueueHandle q = kernel_queue_create_static(1, 1, items, &qs);
    TestTask sender;
    int sent = 0;
    sender.start("sender", 5, [&] {
        for(uint8_t i = 0; i < 3; ++i) {
            if(kernel_queue_send(q, &i, KERNEL_WAIT_FOREVER)) sent++;
        }
    });
    kernel_wait_idle();
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(kernel_queue_space(q), 0u);
    uint8_t v = 0;
    EXPECT_TRUE(kernel_queue_receive_from_isr(q, &v, nullptr));
    kernel_wait_idle();
    EXPECT_EQ(sent, 2);
    kernel_shutdown(); /* the sender is still blocked on its third item */
}

TEST_F(KernelTest, MutexInheritsPriorityAndRejectsForeignGive) {
    KernelStaticQueue ms;
    KernelQueueHandle m = kernel_mutex_create_static(false, &ms);
    TestTask low, high;
    KernelPriority low_while_waited = 0, low_after = 0;
    low.start("low", 5, [&] {
        EXPECT_TRUE(kernel_mutex_take(m, 0));
        high.start("high", 9, [&] { EXPECT_TRUE(kernel_mutex_take(m, KERNEL_WAIT_FOREVER)); note("high got it"); kernel_mutex_give(m); });
        low_while_waited = kernel_task_priority_get(nullptr);
        note("low gives");
        EXPECT_TRUE(kernel_mutex_give(m));
        low_after = kernel_task_priority_get(nullptr);
        EXPECT_FALSE(kernel_mutex_give(m));
    });
    kernel_wait_idle();
    EXPECT_EQ(low_while_waited, 9u);
    EXPECT_EQ(low_after, 5u);
    EXPECT_EQ(log, (std::vector<std::string>{"low gives", "high got it"}));
}

TEST_F(KernelTest, RecursiveMutexCountsTakes) {
    KernelStaticQueue ms;
    KernelQueueHandle m = kernel_mutex_create_static(true, &ms);
    TestTask t, other;
    bool other_got = false;
    t.start("t", 5, [&] {
        EXPECT_TRUE(kernel_mutex_take(m, 0));
        EXPECT_TRUE(kernel_mutex_take(m, 0));
        other.start("other", 6, [&] { other_got = kernel_mutex_take(m, 0); });
        EXPECT_FALSE(other_got);
        kernel_mutex_give(m);
        EXPECT_EQ(kernel_mutex_holder(m), kernel_task_current());
        kernel_mutex_give(m);
        EXPECT_EQ(kernel_mutex_holder(m), nullptr);
    });
    kernel_wait_idle();
}

TEST_F(KernelTest, EventGroupWaitAllAndClearOnExit) {
    KernelStaticEventGroup gs;
    KernelEventGroupHandle grp = kernel_event_group_create_static(&gs);
    TestTask waiter, setter;
    uint32_t result = 0;
    waiter.start("waiter", 6, [&] { result = kernel_event_group_wait(grp, 0x3, true, true, KERNEL_WAIT_FOREVER); });
    setter.start("setter", 5, [&] {
        kernel_event_group_set(grp, 0x1);
        note(result == 0 ? "not yet" : "early");
        kernel_event_group_set(grp, 0x6);
    });
    kernel_wait_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"not yet"}));
    EXPECT_EQ(result, 0x7u);
    EXPECT_EQ(kernel_event_group_get(grp), 0x4u);
}

TEST_F(KernelTest, StreamBufferWakesReaderAtTriggerLevel) {
    KernelStaticStreamBuffer ss;
    unsigned char storage[17];
    KernelStreamBufferHandle sb = kernel_stream_buffer_create_static(sizeof(storage), 4, storage, &ss);
    TestTask reader;
    size_t got = 0;
    reader.start("reader", 6, [&] {
        unsigned char buf[16];
        got = kernel_stream_buffer_receive(sb, buf, sizeof(buf), KERNEL_WAIT_FOREVER);
    });
    kernel_wait_idle();
    EXPECT_EQ(kernel_stream_buffer_send_from_isr(sb, "abc", 3, nullptr), 3u);
    kernel_wait_idle();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(kernel_stream_buffer_send_from_isr(sb, "d", 1, nullptr), 1u);
    kernel_wait_idle();
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(kernel_stream_buffer_spaces_available(sb), 16u);
}

/* A notification wakes a task only on the slot it waits on, whether an interrupt or another
 * task sends it. */
TEST_F(KernelTest, NotificationsAreIndexed) {
    for(bool from_task : {false, true}) {
        SCOPED_TRACE(from_task ? "from a task" : "from outside");
        TestTask waiter, notifier;
        uint32_t value = 0;
        bool got = false;
        bool got_after_other_slot = true;
        waiter.start("waiter", 6, [&] { got = kernel_notify_wait(2, 0, 0xFFFFFFFF, &value, KERNEL_WAIT_FOREVER); });
        kernel_wait_idle();
        if(from_task) {
            notifier.start("notifier", 5, [&] {
                kernel_notify(waiter.handle, 1, 0x10, KernelNotifySetBits, nullptr);
                got_after_other_slot = got;
                kernel_notify(waiter.handle, 2, 0x5, KernelNotifySetBits, nullptr);
            });
        } else {
            kernel_notify_from_isr(waiter.handle, 1, 0x10, KernelNotifySetBits, nullptr, nullptr);
            kernel_wait_idle();
            got_after_other_slot = got;
            kernel_notify_from_isr(waiter.handle, 2, 0x5, KernelNotifySetBits, nullptr, nullptr);
        }
        kernel_wait_idle();
        EXPECT_FALSE(got_after_other_slot);
        EXPECT_TRUE(got);
        EXPECT_EQ(value, 0x5u);
    }
}

/* A task suspended and resumed while it waits for ever goes on waiting: it returns only with
 * what it waited for. */
TEST_F(KernelTest, AWaitForEverOutlastsASuspensionOfTheWaiter) {
    KernelStaticEventGroup gs;
    KernelEventGroupHandle grp = kernel_event_group_create_static(&gs);
    struct Case {
        const char* what;
        std::function<uint32_t(void)> wait;            /* what the waiter got */
        std::function<void(KernelTaskHandle)> give;    /* the thing it waits for */
        uint32_t expected;
    } cases[] = {
        {"event group", [grp] { return kernel_event_group_wait(grp, 0x2, true, true, KERNEL_WAIT_FOREVER); },
            [grp](KernelTaskHandle) { kernel_event_group_set(grp, 0x3); }, 0x3},
        {"notification",
            [] {
                uint32_t value = 0;
                return kernel_notify_wait(0, 0, 0, &value, KERNEL_WAIT_FOREVER) ? value : 0xDEADu;
            },
            [](KernelTaskHandle waiter) { kernel_notify(waiter, 0, 0x7, KernelNotifyOverwrite, nullptr); }, 0x7},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTask waiter, controller;
        std::atomic<uint32_t> got{0};
        waiter.start("waiter", 5, [&] { got = c.wait(); });
        kernel_wait_idle();
        controller.start("controller", 6, [&] {
            kernel_task_suspend(waiter.handle);
            kernel_task_resume(waiter.handle);
            kernel_task_delay(10);
            c.give(waiter.handle);
        });
        kernel_wait_idle();
        EXPECT_FALSE(waiter.done) << "returned after the resume with " << got;
        kernel_clock_advance(10);
        kernel_wait_idle();
        EXPECT_TRUE(waiter.done);
        EXPECT_EQ(got, c.expected);
    }
}

struct TimerLog {
    std::vector<KernelTick> fired;
};
void record_fire(KernelTimerHandle t) {
    static_cast<TimerLog*>(kernel_timer_get_id(t))->fired.push_back(kernel_tick());
}

TEST_F(KernelTest, PeriodicTimerRunsOnTimerTask) {
    TimerLog tl;
    KernelStaticTimer ts;
    KernelTimerHandle timer = kernel_timer_create_static("t", 100, true, &tl, record_fire, &ts);
    TestTask starter;
    starter.start("starter", 5, [&] { EXPECT_TRUE(kernel_timer_start(timer, KERNEL_WAIT_FOREVER)); });
    kernel_wait_idle();
    kernel_clock_advance(350);
    EXPECT_EQ(tl.fired, (std::vector<KernelTick>{100, 200, 300}));
    EXPECT_EQ(std::string(kernel_task_name(kernel_timer_task())), KERNEL_TIMER_TASK_NAME);
    EXPECT_EQ(kernel_task_priority_get(kernel_timer_task()), KERNEL_TIMER_TASK_PRIORITY);
}

std::atomic<int> g_irq_seen;
std::atomic<bool> g_irq_context_ok;
void dispatch(uint32_t irq) {
    g_irq_context_ok = kernel_in_isr() && kernel_isr_number() == irq;
    g_irq_seen = static_cast<int>(irq);
}

TEST_F(KernelTest, InterruptsWaitWhileMasked) {
    g_irq_seen = 0;
    kernel_irq_set_dispatcher(dispatch);
    TestTask t;
    int seen_inside = -1;
    t.start("t", 5, [&] {
        kernel_critical_enter();
        EXPECT_TRUE(kernel_irq_masked());
        kernel_irq_pend(42);
        kernel_busy_wait_us(0);
        seen_inside = g_irq_seen;
        kernel_critical_exit();
    });
    kernel_wait_idle();
    EXPECT_EQ(seen_inside, 0);
    EXPECT_EQ(g_irq_seen, 42);
    EXPECT_TRUE(g_irq_context_ok);
    EXPECT_FALSE(kernel_in_isr());
}

/* A mask an outside thread holds (a simulated device, a test) keeps interrupts back for everyone,
 * but a task that runs meanwhile is not inside it: its waits must still block, not be refused as
 * waits with interrupts masked. */
TEST_F(KernelTest, AnOutsideThreadsMaskHoldsInterruptsBackButDoesNotMaskATask) {
    g_irq_seen = 0;
    kernel_irq_set_dispatcher(dispatch);
    std::atomic<bool> outside_inside{false}, outside_may_leave{false};
    bool outside_masked = false;
    std::thread outside([&] {
        kernel_critical_enter();
        outside_masked = kernel_irq_masked();
        outside_inside = true;
        while(!outside_may_leave) std::this_thread::yield();
        kernel_critical_exit();
    });
    while(!outside_inside) std::this_thread::yield();
    TestTask t;
    bool task_masked = true, task_masked_inside = false;
    int seen_by_task = -1;
    t.start("t", 5, [&] {
        task_masked = kernel_irq_masked();
        kernel_critical_enter();
        task_masked_inside = kernel_irq_masked();
        kernel_critical_exit();
        kernel_irq_pend(7);
        kernel_busy_wait_us(0);
        seen_by_task = g_irq_seen;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(!t.done && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    outside_may_leave = true;
    outside.join();
    kernel_wait_idle();
    EXPECT_TRUE(t.done);
    EXPECT_TRUE(outside_masked);
    EXPECT_FALSE(task_masked);
    EXPECT_TRUE(task_masked_inside);
    EXPECT_EQ(seen_by_task, 0);
    EXPECT_EQ(g_irq_seen, 7);
    EXPECT_FALSE(kernel_irq_masked());
}

KernelQueueHandle g_irq_semaphore;
void give_from_isr(uint32_t) {
    kernel_semaphore_give_from_isr(g_irq_semaphore, nullptr);
}

/* An interrupt that wakes a higher-priority task hands it the CPU at the interrupted task's
 * next kernel call: the interrupted task goes on only once that task has blocked. */
TEST_F(KernelTest, TaskWokenByAnInterruptRunsBeforeTheInterruptedOneGoesOn) {
    KernelStaticQueue ss;
    g_irq_semaphore = kernel_semaphore_create_static(1, 0, &ss);
    kernel_irq_set_dispatcher(give_from_isr);
    std::atomic<bool> low_running{false};
    TestTask low, high;
    high.start("high", 9, [&] {
        EXPECT_TRUE(kernel_semaphore_take(g_irq_semaphore, KERNEL_WAIT_FOREVER));
        note("high");
    });
    low.start("low", 5, [&] {
        low_running = true;
        while(log.empty()) kernel_tick();
        note("low");
    });
    while(!low_running) std::this_thread::yield();
    kernel_irq_pend(1);
    kernel_wait_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"high", "low"}));
}

/* Spins the calling host thread for `us` microseconds without a kernel call. */
void spin_host_us(uint64_t us) {
    uint64_t until = kernel_host_us() + us;
    while(kernel_host_us() < until) {
    }
}

/* A task preempted from outside runs on until its next kernel call. When that call blocks on an
 * object, it must look at the object only once the CPU is its own again: what the running task
 * sent meanwhile is then there, and the task is not left waiting for an item it missed. */
TEST_F(KernelTest, PreemptedTaskLooksAtTheQueueOnlyWithTheCpu) {
    KernelStaticQueue qs;
    uint32_t items[1];
    KernelQueueHandle q = kernel_queue_create_static(1, sizeof(uint32_t), items, &qs);
    std::atomic<bool> low_running{false}, high_created{false}, low_calling{false};
    uint32_t got = 0;
    bool received = false;
    TestTask low, high;
    low.start("low", 5, [&] {
        low_running = true;
        while(!high_created) {
        }
        low_calling = true;
        received = kernel_queue_receive(q, &got, KERNEL_WAIT_FOREVER);
    });
    while(!low_running) std::this_thread::yield();
    high.start("high", 9, [&] {
        while(!low_calling) {
        }
        spin_host_us(2000); /* the low task is inside its receive by now */
        uint32_t v = 7;
        EXPECT_TRUE(kernel_queue_send(q, &v, 0));
    });
    high_created = true;
    kernel_wait_idle();
    EXPECT_TRUE(received);
    EXPECT_EQ(got, 7u);
    if(!received) kernel_shutdown();
}

std::atomic<int> g_inside;
std::atomic<int> g_inside_seen_by_irq;
void note_inside(uint32_t) {
    g_inside_seen_by_irq = g_inside.load();
}

/* A preempted task that enters a critical section or suspends the scheduler must first wait for
 * the CPU: neither the running task nor an interrupt may find it inside. */
TEST_F(KernelTest, CriticalSectionsAndSchedulerSuspensionWaitForTheCpu) {
    const struct {
        const char* name;
        void (*enter)();
        void (*exit)();
        bool masks_interrupts;
    } cases[] = {
        {"critical section", kernel_critical_enter, kernel_critical_exit, true},
        {"scheduler suspension", kernel_scheduler_suspend, kernel_scheduler_resume, false},
    };
    kernel_irq_set_dispatcher(note_inside);
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_inside = 0;
        g_inside_seen_by_irq = -1;
        std::atomic<bool> low_running{false}, high_created{false}, low_entering{false};
        int inside_seen_by_high = -1;
        TestTask low, high;
        low.start("low", 5, [&] {
            low_running = true;
            while(!high_created) {
            }
            low_entering = true;
            c.enter();
            g_inside++;
            spin_host_us(3000);
            g_inside--;
            c.exit();
        });
        while(!low_running) std::this_thread::yield();
        high.start("high", 9, [&] {
            while(!low_entering) {
            }
            spin_host_us(1000); /* the low task is inside by now, if it may enter */
            inside_seen_by_high = g_inside;
            kernel_irq_pend(1);
            kernel_tick(); /* a kernel call: the interrupt may run here */
        });
        high_created = true;
        kernel_wait_idle();
        EXPECT_TRUE(low.done);
        EXPECT_EQ(inside_seen_by_high, 0);
        EXPECT_EQ(g_inside_seen_by_irq, 0);
    }
}

/* The trace a task and an interrupt handler write into, a character at a time. */
struct Trace {
    char text[64] = {};
    std::atomic<int> length{0};
    void put(char c) {
        int at = length++;
        if(at < static_cast<int>(sizeof(text)) - 1) text[at] = c;
    }
};
Trace g_trace;
void trace_irq(uint32_t) {
    g_trace.put('I');
}

/* A handler runs only while no task thread runs: an interrupt pended while a task writes a line
 * without kernel calls lands after the line, at the task's next kernel call. */
TEST_F(KernelTest, InterruptWaitsUntilTheRunningTaskReachesTheKernel) {
    g_trace.length = 0;
    kernel_irq_set_dispatcher(trace_irq);
    std::atomic<bool> writing{false}, pended{false};
    TestTask t;
    t.start("t", 5, [&] {
        writing = true;
        while(!pended) {
        }
        for(int i = 0; i < 8; ++i) {
            g_trace.put('a');
            spin_host_us(250);
        }
        g_trace.put('.');
        kernel_tick();
        g_trace.put('b');
    });
    while(!writing) std::this_thread::yield();
    kernel_irq_pend(1);
    pended = true;
    kernel_wait_idle();
    EXPECT_STREQ(g_trace.text, "aaaaaaaa.Ib");
}

/* Priority inheritance, for normal and recursive mutexes: the holder runs at the priority of
 * its highest waiter, and falls back when that waiter gives up or gets the mutex. */
TEST_F(KernelTest, MutexHolderDisinheritsWhenTheWaiterGivesUp) {
    for(bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "normal");
        KernelStaticQueue ms;
        KernelQueueHandle m = kernel_mutex_create_static(recursive, &ms);
        KernelPriority while_waited = 0, after_timeout = 0;
        bool high_got = true;
        TestTask low, high;
        low.start("low", 5, [&] {
            EXPECT_TRUE(kernel_mutex_take(m, 0));
            if(recursive) {
                EXPECT_TRUE(kernel_mutex_take(m, 0));
            }
            high.start("high", 9, [&] { high_got = kernel_mutex_take(m, 10); });
            while_waited = kernel_task_priority_get(nullptr);
            kernel_task_delay(20);
            after_timeout = kernel_task_priority_get(nullptr);
            if(recursive) {
                EXPECT_TRUE(kernel_mutex_give(m));
            }
            EXPECT_TRUE(kernel_mutex_give(m));
        });
        kernel_wait_idle();
        kernel_clock_advance(20);
        EXPECT_TRUE(low.done);
        EXPECT_FALSE(high_got);
        EXPECT_EQ(while_waited, 9u);
        EXPECT_EQ(after_timeout, 5u);
    }
}

/* A holder of two mutexes keeps the priority of the waiter it still makes wait. */
TEST_F(KernelTest, MutexHolderKeepsThePriorityOfItsRemainingWaiter) {
    KernelStaticQueue s1, s2;
    KernelQueueHandle m1 = kernel_mutex_create_static(false, &s1);
    KernelQueueHandle m2 = kernel_mutex_create_static(true, &s2);
    std::vector<KernelPriority> seen;
    TestTask low, w1, w2;
    low.start("low", 5, [&] {
        EXPECT_TRUE(kernel_mutex_take(m1, 0));
        EXPECT_TRUE(kernel_mutex_take(m2, 0));
        w2.start("w2", 7, [&] { kernel_mutex_take(m2, KERNEL_WAIT_FOREVER); kernel_mutex_give(m2); });
        w1.start("w1", 9, [&] { kernel_mutex_take(m1, KERNEL_WAIT_FOREVER); kernel_mutex_give(m1); });
        seen.push_back(kernel_task_priority_get(nullptr));
        kernel_mutex_give(m1);
        seen.push_back(kernel_task_priority_get(nullptr));
        kernel_mutex_give(m2);
        seen.push_back(kernel_task_priority_get(nullptr));
    });
    kernel_wait_idle();
    EXPECT_EQ(seen, (std::vector<KernelPriority>{9, 7, 5}));
}

std::atomic<bool> g_halted;
std::atomic<int> g_served_after_halt;
void halt_on_first_irq(uint32_t irq) {
    if(irq == 1) {
        kernel_halt_others();
        g_halted = true;
    } else {
        g_served_after_halt++;
    }
}

/* Once the crash routine has halted the others, only it runs: no other task and no interrupt,
 * whether it runs in a handler or in a task; a task that halted goes on using the kernel. */
TEST_F(KernelTest, AfterAHaltOnlyTheCrashRoutineRuns) {
    for(bool from_task : {false, true}) {
        SCOPED_TRACE(from_task ? "from a task" : "from a handler");
        kernel_shutdown();
        kernel_init(KernelClockStepped);
        kernel_start_background();
        g_halted = false;
        g_served_after_halt = 0;
        kernel_irq_set_dispatcher(halt_on_first_irq);
        std::atomic<int> worker_steps{0};
        KernelTick halted_at = 0, crasher_woke_at = 0;
        TestTask worker, crasher;
        worker.start("worker", 4, [&] {
            for(;;) {
                worker_steps++;
                kernel_task_delay(1);
            }
        });
        crasher.start("crasher", 3, [&] {
            kernel_notify_wait(0, 0, 0, nullptr, KERNEL_WAIT_FOREVER);
            kernel_halt_others();
            g_halted = true;
            halted_at = kernel_tick();
            kernel_critical_enter();
            kernel_critical_exit();
            kernel_task_delay(2);
            crasher_woke_at = kernel_tick();
        });
        kernel_clock_advance(3);
        EXPECT_GE(worker_steps, 3);
        if(from_task) {
            kernel_notify(crasher.handle, 0, 0, KernelNotifyNoAction, nullptr);
        } else {
            kernel_irq_pend(1);
        }
        while(!g_halted) std::this_thread::yield();
        int steps = worker_steps;
        kernel_irq_pend(2);
        kernel_clock_advance(10);
        EXPECT_EQ(worker_steps, steps);
        EXPECT_EQ(g_served_after_halt, 0);
        if(from_task) {
            EXPECT_TRUE(crasher.done);
            EXPECT_EQ(crasher_woke_at, halted_at + 2);
        } else {
            EXPECT_FALSE(crasher.done);
        }
        /* The tasks' control blocks live in this pass's TestTasks: end them before those go. */
        kernel_shutdown();
    }
}

/* What the contexts of one test note, in the order they run (one at a time, on the one CPU). */
std::vector<std::string> g_order;
void note_order_irq(uint32_t) {
    g_order.push_back("due");
}
void note_order_timer(KernelTimerHandle) {
    g_order.push_back("due");
}

/* Spins the calling thread until `ready()` holds, making `step()` between two looks; false when
 * ten seconds of host time pass first (a kernel that never lets it hold). */
bool spin_until(const std::function<bool()>& ready, const std::function<void()>& step = [] {}) {
    const uint64_t limit = kernel_host_us() + 10000000u;
    while(!ready()) {
        if(kernel_host_us() > limit) return false;
        step();
    }
    return true;
}

/* Whatever falls due while a task is inside a critical section waits for its outermost exit and
 * happens there, before the task goes on; meanwhile the task goes on making the calls that take
 * no lock while nothing waits for it (nested sections, tick readings). */
TEST_F(KernelTest, WhatFellDueInsideACriticalSectionHappensAtItsOutermostExit) {
    /* What each case uses: a semaphore a higher-priority task waits on, a one-shot timer of five
     * ticks, and the word that the thing has been made due. */
    struct Objects {
        KernelQueueHandle sem;
        KernelTimerHandle timer;
        std::atomic<bool> made_due{false};
    };
    using Step = void (*)(Objects&);
    const Step nothing = [](Objects&) {};
    const Step pend_interrupt = [](Objects& o) {
        kernel_irq_pend(5);
        o.made_due = true;
    };
    const Step ready_high_task = [](Objects& o) {
        EXPECT_TRUE(kernel_semaphore_give(o.sem));
        o.made_due = true;
    };
    const Step start_timer = [](Objects& o) { EXPECT_TRUE(kernel_timer_start(o.timer, 0)); };
    const struct {
        const char* what;
        KernelClockMode mode;
        Step before_entering; /* in the task */
        Step inside;          /* in the task, inside the critical section */
        Step from_outside;    /* once the task is inside */
        bool (*fell_due)(Objects&);
    } cases[] = {
        {"an interrupt pended from outside", KernelClockStepped, nothing, nothing, pend_interrupt,
            [](Objects& o) { return o.made_due.load(); }},
        {"a higher-priority task readied from outside", KernelClockStepped, nothing, nothing, ready_high_task,
            [](Objects& o) { return o.made_due.load(); }},
        {"a higher-priority task readied by the task inside", KernelClockStepped, nothing, ready_high_task,
            nothing, [](Objects& o) { return o.made_due.load(); }},
        /* The clock's thread readies the timer task (above the task inside) on the deadline. */
        {"a timer falling due on the real clock", KernelClockReal, start_timer, nothing, nothing,
            [](Objects&) { return kernel_task_state(kernel_timer_task()) == KernelTaskStateReady; }},
    };
    /* One pass of a case; false when the timer fell due before the task was inside (a slow
     * host on the real clock), which proves nothing. */
    const auto pass = [](const auto& c) {
        kernel_shutdown();
        kernel_init(c.mode);
        kernel_start_background();
        g_order.clear();
        kernel_irq_set_dispatcher(note_order_irq);
        KernelStaticQueue ss;
        KernelStaticTimer ts;
        Objects o;
        o.sem = kernel_semaphore_create_static(1, 0, &ss);
        o.timer = kernel_timer_create_static("due", 5, false, nullptr, note_order_timer, &ts);
        std::atomic<bool> inside{false}, too_early{false};
        TestTask high, task;
        high.start("high", 9, [&] {
            EXPECT_TRUE(kernel_semaphore_take(o.sem, KERNEL_WAIT_FOREVER));
            g_order.push_back("due");
        });
        /* Below the timer task, so that everything here preempts it. */
        task.start("inside", 1, [&] {
            c.before_entering(o);
            kernel_critical_enter();
            kernel_critical_enter();
            c.inside(o);
            too_early = !g_order.empty();
            inside = true;
            EXPECT_TRUE(too_early || spin_until([&] { return c.fell_due(o); }, [] {
                kernel_tick();
                kernel_critical_enter();
                kernel_critical_exit();
            }));
            kernel_critical_exit();
            g_order.push_back("outermost exit");
            kernel_critical_exit();
            g_order.push_back("after it");
        });
        EXPECT_TRUE(spin_until([&] { return inside.load(); }, [] { std::this_thread::yield(); }));
        c.from_outside(o);
        EXPECT_TRUE(spin_until([&] { return task.done.load(); }, [] { std::this_thread::yield(); }));
        kernel_wait_idle();
        kernel_shutdown();
        if(too_early) return false;
        EXPECT_EQ(g_order, (std::vector<std::string>{"outermost exit", "due", "after it"}));
        return true;
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool proved = false;
        for(int attempt = 0; attempt < 5 && !proved; ++attempt) proved = pass(c);
        EXPECT_TRUE(proved) << "the timer fell due before the task was inside, five times over";
    }
}

/* Shuts the kernel down from another thread; a shutdown that never ends fails the test program
 * rather than hang it. */
void shutdown_within_a_bound() {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread stopper([&] {
        kernel_shutdown();
        std::lock_guard guard(lock);
        done = true;
        ended.notify_all();
    });
    std::unique_lock guard(lock);
    if(!ended.wait_for(guard, std::chrono::seconds(30), [&done] { return done; })) {
        ADD_FAILURE() << "the shutdown never ended the looping task";
        std::fflush(stdout);
        std::_Exit(1);
    }
    guard.unlock();
    stopper.join();
}

/* The objects the looping task below works on, made anew for each case. */
struct LoopObjects {
    KernelStaticQueue queue_storage, semaphore_storage, mutex_storage;
    uint32_t items[2];
    KernelStaticEventGroup group_storage;
    KernelQueueHandle queue, semaphore, mutex;
};
LoopObjects g_loop;

/* One step of each kind of call that neither blocks nor wakes a task, with what each returns;
 * none of them needs the lock while nothing waits for the task. */
void step_in_critical_sections_mutexes_and_the_tick() {
    kernel_critical_enter();
    kernel_critical_exit();
    EXPECT_TRUE(kernel_mutex_take(g_loop.mutex, 0));
    EXPECT_TRUE(kernel_mutex_give(g_loop.mutex));
    kernel_tick();
    kernel_tick64();
    EXPECT_TRUE(kernel_is_running());
}

void step_through_queues_and_semaphores() {
    uint32_t item = 42, got = 0;
    EXPECT_TRUE(kernel_queue_send(g_loop.queue, &item, 0));
    EXPECT_EQ(kernel_queue_count(g_loop.queue), 1u);
    EXPECT_EQ(kernel_queue_space(g_loop.queue), 1u);
    EXPECT_TRUE(kernel_queue_receive(g_loop.queue, &got, 0));
    EXPECT_EQ(got, 42u);
    EXPECT_TRUE(kernel_semaphore_give(g_loop.semaphore));
    EXPECT_TRUE(kernel_semaphore_take(g_loop.semaphore, 0));
}

void step_through_an_event_group() {
    KernelEventGroupHandle group = kernel_event_group_create_static(&g_loop.group_storage);
    EXPECT_EQ(kernel_event_group_set(group, 0x5), 0x5u);
    EXPECT_EQ(kernel_event_group_wait(group, 0x1, true, true, 0), 0x5u);
    EXPECT_EQ(kernel_event_group_get(group), 0x4u);
    EXPECT_EQ(kernel_event_group_clear(group, 0x4), 0x4u);
    kernel_event_group_delete(group);
}

void step_through_notifications() {
    uint32_t value = 0;
    kernel_notify(kernel_task_current(), 2, 0x6, KernelNotifySetBits, nullptr);
    EXPECT_TRUE(kernel_notify_wait(2, 0, 0x2, &value, 0));
    EXPECT_EQ(value, 0x6u);
    EXPECT_EQ(kernel_notify_clear_bits(nullptr, 2, UINT32_MAX), 0x4u);
    kernel_notify(kernel_task_current(), 2, 0, KernelNotifyNoAction, nullptr);
    kernel_notify_clear(nullptr, 2);
    EXPECT_EQ(kernel_notify_clear_bits(nullptr, 2, 0), 0u);
}

/* A task that loops on calls that never block, and take no lock while nothing waits for it,
 * still stops at its next call once something does: a higher-priority task or an interrupt
 * takes the CPU from it, a halt stops it, a shutdown ends it; whichever kind of call it loops
 * on. */
TEST_F(KernelTest, ATaskLoopingOnCallsThatNeverBlockStillStops) {
    static void (*step)() = nullptr;
    static std::atomic<uint64_t> steps;
    static std::atomic<bool> preempted;
    static std::atomic<uint64_t> steps_while_preempted;
    /* The steps the looper makes while the caller holds the CPU for 20 ms of host time: it may
     * finish the step it was in, never start another. */
    static const auto hold_the_cpu = [] {
        const uint64_t before = steps;
        const uint64_t until = kernel_host_us() + 20000u;
        while(kernel_host_us() < until && steps - before <= 1) {
        }
        steps_while_preempted = steps - before;
        preempted = true;
    };
    const struct {
        const char* what;
        void (*stop)(KernelQueueHandle sem); /* from outside */
        bool preempts;                        /* the preempting context counts the looper's steps */
    } cases[] = {
        {"a higher-priority task readied", [](KernelQueueHandle sem) { EXPECT_TRUE(kernel_semaphore_give(sem)); }, true},
        {"an interrupt", [](KernelQueueHandle) { kernel_irq_pend(9); }, true},
        {"a halt",
            [](KernelQueueHandle) {
                kernel_halt_others();
                /* It stops in the kernel soon, however loaded the host: a span of 20 ms comes
                 * in which it makes no step. */
                EXPECT_TRUE(spin_until([] {
                    const uint64_t before = steps;
                    const uint64_t until = kernel_host_us() + 20000u;
                    while(kernel_host_us() < until) {
                    }
                    return steps == before;
                }));
            },
            false},
        {"a shutdown", [](KernelQueueHandle) { shutdown_within_a_bound(); }, false},
    };
    const struct {
        const char* what;
        void (*step)();
    } loops[] = {
        {"critical sections, mutexes and the tick", step_in_critical_sections_mutexes_and_the_tick},
        {"queues and semaphores", step_through_queues_and_semaphores},
        {"an event group", step_through_an_event_group},
        {"notifications", step_through_notifications},
    };
    for(const auto& loop : loops) for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(loop.what);
        kernel_shutdown();
        kernel_init(KernelClockStepped);
        kernel_start_background();
        g_loop.queue = kernel_queue_create_static(2, sizeof(uint32_t), g_loop.items, &g_loop.queue_storage);
        g_loop.semaphore = kernel_semaphore_create_static(1, 0, &g_loop.semaphore_storage);
        g_loop.mutex = kernel_mutex_create_static(false, &g_loop.mutex_storage);
        step = loop.step;
        steps = 0;
        preempted = false;
        kernel_irq_set_dispatcher([](uint32_t) { hold_the_cpu(); });
        KernelStaticQueue ss;
        KernelQueueHandle sem = kernel_semaphore_create_static(1, 0, &ss);
        TestTask high, looper;
        high.start("high", 9, [sem] {
            EXPECT_TRUE(kernel_semaphore_take(sem, KERNEL_WAIT_FOREVER));
            hold_the_cpu();
        });
        looper.start("looper", 5, [] {
            for(;;) {
                step();
                steps++;
            }
        });
        ASSERT_TRUE(spin_until([] { return steps > 1000; }, [] { std::this_thread::yield(); }));
        c.stop(sem);
        if(c.preempts) {
            EXPECT_TRUE(spin_until([] { return preempted.load(); }, [] { std::this_thread::yield(); }));
            EXPECT_LE(steps_while_preempted, 1u);
        }
        shutdown_within_a_bound();
    }
}

/* A task deleted while it holds mutexes leaves each one either free or orphaned (still reported
 * as held by it, but held by no task, not even a later one in the same storage), whether it was
 * blocked holding them or was taking and giving them, without the lock, when it was deleted from
 * outside. */
TEST_F(KernelTest, AHolderDeletedFromOutsideLeavesItsMutexesFreeOrOrphaned) {
    for(bool running : {false, true}) {
        SCOPED_TRACE(running ? "taking and giving them" : "blocked holding them");
        KernelStaticQueue rs, ns, ss;
        KernelQueueHandle recursive = kernel_mutex_create_static(true, &rs);
        KernelQueueHandle normal = kernel_mutex_create_static(false, &ns);
        KernelQueueHandle never = kernel_semaphore_create_static(1, 0, &ss);
        std::atomic<uint64_t> rounds{0};
        TestTask task;
        task.start("holder", 5, [&] {
            do {
                EXPECT_TRUE(kernel_mutex_take(recursive, 0));
                EXPECT_TRUE(kernel_mutex_take(recursive, 0));
                EXPECT_TRUE(kernel_mutex_take(normal, 0));
                if(!running) kernel_semaphore_take(never, KERNEL_WAIT_FOREVER);
                EXPECT_TRUE(kernel_mutex_give(normal));
                EXPECT_TRUE(kernel_mutex_give(recursive));
                EXPECT_TRUE(kernel_mutex_give(recursive));
                rounds++;
            } while(running);
        });
        if(running) {
            ASSERT_TRUE(spin_until([&] { return rounds > 1000; }, [] { std::this_thread::yield(); }));
        } else {
            kernel_wait_idle();
        }
        kernel_task_delete(task.handle);
        const KernelQueueHandle mutexes[] = {recursive, normal};
        bool held_by_the_deleted[2];
        for(int i = 0; i < 2; ++i) {
            KernelTaskHandle holder = kernel_mutex_holder(mutexes[i]);
            EXPECT_TRUE(holder == nullptr || holder == task.handle);
            held_by_the_deleted[i] = holder != nullptr;
            if(!running) {
                EXPECT_TRUE(held_by_the_deleted[i]) << i;
            }
        }
        bool taken[2] = {true, true};
        task.done = false;
        task.start("later", 5, [&] {
            for(int i = 0; i < 2; ++i) {
                taken[i] = kernel_mutex_take(mutexes[i], 0);
                if(taken[i]) {
                    EXPECT_TRUE(kernel_mutex_give(mutexes[i]));
                }
            }
        });
        kernel_wait_idle();
        ASSERT_TRUE(task.done);
        for(int i = 0; i < 2; ++i) EXPECT_EQ(taken[i], !held_by_the_deleted[i]) << i;
    }
}

/* What the host keeps per thread belongs to each task: a task's errno and the global mask it set
 * are its own, and are as it left them when it gets the CPU back after another task ran. */
TEST_F(KernelTest, ATasksErrnoAndMasksStayItsOwnAcrossASwitch) {
    KernelStaticQueue ss;
    KernelQueueHandle sem = kernel_semaphore_create_static(1, 0, &ss);
    int errno_after = 0, errno_of_other = 0;
    bool masked_after = false, other_masked = true;
    TestTask holder, other;
    holder.start("holder", 6, [&] {
        kernel_irq_disable();
        errno = 1234;
        other.start("other", 5, [&] {
            other_masked = kernel_irq_masked();
            errno_of_other = errno;
            errno = 99;
            EXPECT_TRUE(kernel_semaphore_give(sem));
        });
        EXPECT_TRUE(kernel_semaphore_take(sem, KERNEL_WAIT_FOREVER));
        errno_after = errno;
        masked_after = kernel_irq_masked();
        kernel_irq_enable();
    });
    kernel_wait_idle();
    ASSERT_TRUE(holder.done && other.done);
    EXPECT_EQ(errno_after, 1234);
    EXPECT_NE(errno_of_other, 1234);
    EXPECT_TRUE(masked_after);
    EXPECT_FALSE(other_masked);
}

/* A deleted task's stack unwinds, however it ends: what lives on it is destroyed, and whoever
 * deleted it goes on. A task deleted before it ever ran never runs. */
TEST_F(KernelTest, ADeletedTasksDestructorsRunAndATaskThatNeverRanNeverRuns) {
    struct Witness {
        std::atomic<int>* destroyed;
        ~Witness() { ++*destroyed; }
    };
    enum class Ender { Itself, AnotherTask, AnOutsideThread, TheShutdown, AnotherTaskBeforeItRan };
    const struct {
        const char* what;
        Ender ender;
    } cases[] = {
        {"it deletes itself", Ender::Itself},
        {"another task deletes it", Ender::AnotherTask},
        {"an outside thread deletes it", Ender::AnOutsideThread},
        {"the kernel shuts down", Ender::TheShutdown},
        {"another task deletes it before it ran", Ender::AnotherTaskBeforeItRan},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_shutdown();
        kernel_init(KernelClockStepped);
        kernel_start_background();
        KernelStaticQueue ss;
        KernelQueueHandle never = kernel_semaphore_create_static(1, 0, &ss);
        std::atomic<int> destroyed{0};
        std::atomic<bool> ran{false}, deleter_went_on{false};
        TestTask victim, deleter;
        auto victim_body = [&] {
            ran = true;
            Witness witness{&destroyed};
            if(c.ender == Ender::Itself) kernel_task_delete(nullptr);
            kernel_semaphore_take(never, KERNEL_WAIT_FOREVER);
        };
        if(c.ender == Ender::AnotherTaskBeforeItRan) {
            deleter.start("deleter", 6, [&] {
                victim.start("victim", 5, victim_body);
                kernel_task_delete(victim.handle);
                deleter_went_on = true;
            });
        } else {
            victim.start("victim", 5, victim_body);
        }
        kernel_wait_idle();
        switch(c.ender) {
        case Ender::AnotherTask:
            deleter.start("deleter", 6, [&] {
                kernel_task_delete(victim.handle);
                deleter_went_on = true;
            });
            kernel_wait_idle();
            break;
        case Ender::AnOutsideThread: kernel_task_delete(victim.handle); break;
        case Ender::TheShutdown: kernel_shutdown(); break;
        case Ender::Itself:
        case Ender::AnotherTaskBeforeItRan: break;
        }
        const bool before_it_ran = c.ender == Ender::AnotherTaskBeforeItRan;
        EXPECT_EQ(ran.load(), !before_it_ran);
        EXPECT_EQ(destroyed.load(), before_it_ran ? 0 : 1);
        if(c.ender == Ender::AnotherTask || before_it_ran) {
            EXPECT_TRUE(deleter_went_on.load());
        }
        EXPECT_FALSE(victim.done.load());
        kernel_shutdown();
        kernel_init(KernelClockStepped);
        kernel_start_background();
    }
}

TEST_F(KernelTest, OutsideSleeperHoldsTheClockUntilDone) {
    std::atomic<int> stage{0};
    std::thread device([&] {
        kernel_outside_wait_until(50);
        stage = 1;
        kernel_outside_done();
    });
    while(kernel_outside_sleeper_count() == 0) std::this_thread::yield();
    kernel_clock_advance(100);
    EXPECT_EQ(stage, 1);
    device.join();
}

/* A model that starts a thread to watch the clock holds the clock for it, and the thread takes
 * that hold over: however late the host runs it, no tick passes before it first sleeps on the
 * clock, and its first wake-up is the very next tick. */
TEST_F(KernelTest, AThreadStartedLateTakesOverTheHoldItWasStartedWith) {
    const KernelTick start = kernel_tick();
    std::atomic<bool> go{false};
    KernelTick woke_at = 0;
    kernel_world_busy_begin();
    std::thread watcher([&] {
        while(!go) std::this_thread::yield();
        kernel_outside_adopt_busy();
        kernel_outside_wait_until(kernel_tick() + 1);
        woke_at = kernel_tick();
        kernel_outside_done();
    });
    std::thread stepper([] { kernel_clock_advance(10); });
    go = true;
    stepper.join();
    watcher.join();
    EXPECT_EQ(woke_at, start + 1);
    EXPECT_EQ(kernel_tick(), start + 10);
}

/* A model decides under its own lock how long to sleep, lets the lock go, then sleeps; a new due
 * time set meanwhile under that lock comes with a wake-up. A wake-up that lands between the
 * letting go and the sleep must end the sleep as one during it does: the sleep below would
 * otherwise last until its far deadline, which the clock never reaches here. */
TEST_F(KernelTest, AWakeUpAfterTheMarkEndsTheWaitEvenBeforeItBegins) {
    const KernelTick far = kernel_tick() + 100000;
    const struct {
        const char* name;
        bool wake_before_wait;
    } cases[] = {{"before the wait begins", true}, {"during the wait", false}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> woke{false};
        std::atomic<int> result{-1};
        const uint32_t mark = kernel_outside_wake_mark();
        const uint32_t sleepers = kernel_outside_sleeper_count();
        if(c.wake_before_wait) kernel_outside_wake_all();
        std::thread model([&] {
            result = kernel_outside_wait_until_marked(far, mark) ? 1 : 0;
            woke = true;
            kernel_outside_done();
        });
        if(!c.wake_before_wait) {
            ASSERT_TRUE(kernel_outside_wait_for_sleeper(sleepers));
            kernel_outside_wake_all();
        }
        /* Bounded in host time, so that a lost wake-up fails instead of hanging. */
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(!woke && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        const bool woke_by_the_wake_up = woke;
        if(!woke) kernel_outside_wake_all();
        model.join();
        EXPECT_TRUE(woke_by_the_wake_up) << "the wake-up was lost";
        EXPECT_EQ(result.load(), 0) << "ended early, by the wake-up";
        EXPECT_LT(int32_t(kernel_tick() - far), 0);
    }
}

/* A board model that starts its clock thread waits until that thread sleeps on the stepped
 * clock, so the clock cannot pass its first deadline meanwhile. In real time nothing is waited
 * for: sleepers are not counted there, and a task spinning for one held the CPU, and so the whole
 * device, for as long as its yields took on a loaded machine. */
TEST(KernelOutsideSleeperTest, AModelWaitsForItsClockThreadOnlyInSteppedTime) {
    kernel_init(KernelClockReal);
    kernel_start_background();
    EXPECT_TRUE(kernel_outside_wait_for_sleeper(kernel_outside_sleeper_count()));
    kernel_shutdown();

    kernel_init(KernelClockStepped);
    kernel_start_background();
    const uint32_t before = kernel_outside_sleeper_count();
    std::thread model([] {
        kernel_outside_wait_until(50);
        kernel_outside_done();
    });
    EXPECT_TRUE(kernel_outside_wait_for_sleeper(before));
    EXPECT_EQ(kernel_outside_sleeper_count(), before + 1);
    kernel_clock_advance(100);
    model.join();
    kernel_shutdown();
}

/* The real-time clock sleeps until the earliest task deadline it knows: a task that then waits
 * for a shorter time must bring that sleep forward. Only the real clock has that thread, so this
 * runs on it; the bound on the wait is far beyond the short delay and far below the long one. */
TEST(KernelRealClockTest, AnEarlierDeadlineWakesTheClockSooner) {
    kernel_init(KernelClockReal);
    kernel_start_background();
    static TestTask sleeper, waker;
    std::mutex lock;
    std::condition_variable done;
    bool short_done = false;
    sleeper.start("sleeper", 3, [] { kernel_task_delay(600000); });
    waker.start("waker", 4, [&] {
        kernel_task_delay(1); /* after the sleeper has gone to sleep */
        kernel_task_delay(20);
        std::lock_guard guard(lock);
        short_done = true;
        done.notify_all();
    });
    /* Woken by the task itself; the bound only ends a kernel that never wakes it. */
    std::unique_lock guard(lock);
    EXPECT_TRUE(done.wait_for(guard, std::chrono::seconds(60), [&] { return short_done; }))
        << "the 20 ms delay waited for the 600 s one";
    guard.unlock();
    kernel_shutdown();
}

void assert_hook(const char*, int, const char*) {
    fprintf(stderr, "hook called\n");
    _exit(7);
}

void give_foreign_mutex() {
    KernelHooks hooks{};
    hooks.assert_failed = assert_hook;
    kernel_set_hooks(&hooks);
    kernel_init(KernelClockStepped);
    kernel_start_background();
    static KernelStaticQueue ms;
    static KernelQueueHandle m = kernel_mutex_create_static(false, &ms);
    static TestTask a, b;
    a.start("a", 5, [] {
        kernel_mutex_take(m, 0);
        b.start("b", 6, [] { kernel_mutex_give(m); });
    });
    kernel_wait_idle();
    sleep(5);
}

TEST(KernelAssert, ForeignMutexGiveCallsTheAssertHook) {
    EXPECT_EXIT(give_foreign_mutex(), ::testing::ExitedWithCode(7), "hook called");
}

} // namespace
