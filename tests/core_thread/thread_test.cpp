/*
 * Exercises threads from allocation to release: state changes, app ids, priorities, signals, task
 * storage, heap tracing and calls that must crash. Bodies run through `run` on a task named
 * "TestBody" and start further threads from there. The usual order is allocate, configure, start,
 * join, free. Joining before a body returns is what lets threads use contexts on that body's
 * stack. Thread callbacks are plain function pointers, so results travel through the context or
 * through statics.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "mivo/core/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class ThreadTest : public mivo_test::KernelTest {};

int32_t return_zero(void*) {
    return 0;
}

/* Runs `body` as the callback of `thread` (already set up), then joins it. */
void run_as(MivoThread* thread, std::function<void()>* body) {
    // The lambda captures nothing because a plain function pointer is needed, so the function
    // object travels as the context. It is only borrowed, and the join keeps the caller's object
    // alive for as long as the thread uses it.
    mivo_thread_set_callback(thread, [](void* context) -> int32_t {
        (*static_cast<std::function<void()>*>(context))();
        return 0;
    });
    mivo_thread_set_context(thread, body);
    mivo_thread_start(thread);
    mivo_thread_join(thread);
}

/* The app id a thread sees for itself while it runs. */
std::string appid_seen_by(MivoThread* thread) {
    // The id is copied into a string while the thread runs, so the result stays valid after the
    // caller frees the thread.
    std::string seen;
    std::function<void()> body = [&seen] { seen = mivo_thread_get_appid(mivo_thread_get_current_id()); };
    // A thread from plain `mivo_thread_alloc` has no stack size yet, and starting it that way is a
    // check crash.
    mivo_thread_set_stack_size(thread, 2048);
    run_as(thread, &body);
    return seen;
}

struct Transition {
    MivoThreadState state;
    std::string on_task;
    // Lets whole vectors be compared, so the order, number and task of the transitions are checked
    // together.
    bool operator==(const Transition& other) const = default;
};

// The current task is asked for inside the callback, so the entry names the task that executes it,
// which need not be the thread whose state changes.
void record_transition(MivoThread* thread, MivoThreadState state, void* context) {
    static_cast<std::vector<Transition>*>(context)->push_back({state, kernel_task_name(kernel_task_current())});
}

TEST_F(ThreadTest, EveryStateChangeRunsOnTheThreadThatMakesItAndAThreadRunsAgain) {
    ASSERT_TRUE(run([] {
        std::vector<Transition> transitions;
        int32_t runs = 0;
        // The return code counts the runs: 41 after the first round and 42 after the second. A
        // code left over from the first round would therefore show up in the second.
        MivoThread* worker = mivo_thread_alloc_ex("Worker", 2048,
            [](void* context) -> int32_t { return 40 + ++*static_cast<int32_t*>(context); }, &runs);
        mivo_thread_set_state_callback(worker, record_transition);
        mivo_thread_set_state_context(worker, &transitions);

        // The starter reports Starting, the worker reports Running and Stopping itself, and
        // Stopped comes from the "Init" task once the worker has left its own code.
        const std::vector<Transition> expected = {
            {MivoThreadStateStarting, "TestBody"},
            {MivoThreadStateRunning, "Worker"},
            {MivoThreadStateStopping, "Worker"},
            {MivoThreadStateStopped, "Init"},
        };
        for(int32_t round = 1; round <= 2; ++round) {
            // Both rounds are compared with the same four entries, so the first round's must not
            // remain.
            transitions.clear();
            mivo_thread_start(worker);
            // Starting is set on the caller, so the state has left Stopped by the time the start
            // call returns.
            EXPECT_NE(mivo_thread_get_state(worker), MivoThreadStateStopped);
            EXPECT_TRUE(mivo_thread_join(worker));
            EXPECT_EQ(mivo_thread_get_state(worker), MivoThreadStateStopped);
            EXPECT_EQ(mivo_thread_get_return_code(worker), 40 + round);
            EXPECT_EQ(transitions, expected) << "round " << round;
        }
        mivo_thread_free(worker);
    }));
}

TEST_F(ThreadTest, AStateCallbackMayFreeItsThreadWhenStopped) {
    // The callback captures nothing and gets no context, so it reports through a static, which is
    // reset here in case the test is repeated in one process.
    static bool freed;
    freed = false;
    ASSERT_TRUE(run([] {
        MivoThread* hook = mivo_thread_alloc_ex("Hook thread", 1024, return_zero, nullptr);
        mivo_thread_set_state_callback(hook, [](MivoThread* thread, MivoThreadState state, void*) {
            // Freeing a running thread is a check crash, so the earlier states are passed over.
            if(state != MivoThreadStateStopped) return;
            mivo_thread_free(thread);
            freed = true;
        });
        mivo_thread_start(hook);
        // The thread frees itself, so its pointer must not be joined or used after the start. The
        // delay gives it time to run and end.
        mivo_delay_tick(10);
    }));
    EXPECT_TRUE(freed);
}

// This test does without the fixture because it needs a thread allocated between boot and start,
// so it boots, starts and shuts down the kernel itself.
TEST(ThreadAppIdTest, ComesFromTheCreator) {
    mivo_test::boot();
    // No thread is running yet, which gives this one the id "driver". It keeps that id although a
    // test body starts it later, so the id is settled at allocation and not at start.
    MivoThread* early = mivo_thread_alloc();
    mivo_test::start();

    std::string early_id, inherited_id, orphan_id, own_id;
    ASSERT_TRUE(run([&] {
        early_id = appid_seen_by(early);
        mivo_thread_free(early);

        // `return_zero` is only a placeholder here, as `run_as` replaces the callback and context
        // before the start.
        MivoThread* parent = mivo_thread_alloc_ex("Parent", 4096, return_zero, nullptr);
        // Must come before the parent runs, since the child takes over its creator's id when it is
        // allocated inside the parent.
        mivo_thread_set_appid(parent, "clock");
        std::function<void()> spawn_child = [&inherited_id] {
            MivoThread* child = mivo_thread_alloc();
            inherited_id = appid_seen_by(child);
            mivo_thread_free(child);
        };
        run_as(parent, &spawn_child);
        mivo_thread_free(parent);

        own_id = mivo_thread_get_appid(mivo_thread_get_current_id());
    }));
    // Here the creator is a plain kernel task with no thread behind it, so there is no id to
    // inherit and the child gets "unknown".
    ASSERT_TRUE(mivo_test::run_on_kernel_task([&] {
        MivoThread* child = mivo_thread_alloc();
        orphan_id = appid_seen_by(child);
        mivo_thread_free(child);
    }));

    EXPECT_EQ(early_id, "driver");
    EXPECT_EQ(inherited_id, "clock");
    EXPECT_EQ(orphan_id, "unknown");
    EXPECT_EQ(own_id, "unknown"); /* test bodies are started by a plain kernel task */
    mivo_test::shutdown();
}

TEST_F(ThreadTest, TasksThatAreNoThreadReportTheSystemAppIdAndNoName) {
    std::string plain_id, isr_id;
    // The starting values differ from the expected null and 0, so the checks fail if the interrupt
    // code never ran.
    const char* isr_name = "unset";
    uint32_t isr_stack = 1;
    ASSERT_TRUE(mivo_test::run_on_kernel_task([&] { plain_id = mivo_thread_get_appid(mivo_thread_get_current_id()); }));
    KernelTaskHandle idle_or_timer = kernel_timer_task();
    // The interrupt only collects values. The expectations are evaluated afterwards, outside it.
    mivo_test::run_in_isr([&] {
        isr_id = mivo_thread_get_appid(idle_or_timer);
        isr_name = mivo_thread_get_name(idle_or_timer);
        isr_stack = mivo_thread_get_stack_space(idle_or_timer);
    });
    EXPECT_EQ(plain_id, "system");
    EXPECT_EQ(isr_id, "system");
    EXPECT_EQ(isr_name, nullptr);
    EXPECT_EQ(isr_stack, 0u);
    // A null task id is answered like a task that is no thread. A null thread pointer, by
    // contrast, is a check crash.
    EXPECT_STREQ(mivo_thread_get_appid(nullptr), "system");
    EXPECT_EQ(mivo_thread_get_name(nullptr), nullptr);
    EXPECT_EQ(mivo_thread_get_stack_space(nullptr), 0u);
}

TEST_F(ThreadTest, NameIsCutToTheKernelLengthAndStackSpaceIsWithinTheStack) {
    ASSERT_TRUE(run([] {
        // Static because the thread's lambda captures nothing. The name is copied into a string,
        // so it can still be compared after the thread is freed.
        static std::string name;
        static uint32_t space;
        MivoThread* thread = mivo_thread_alloc_ex("AVeryLongThreadNameIndeed", 2048, [](void*) -> int32_t {
            name = mivo_thread_get_name(mivo_thread_get_current_id());
            space = mivo_thread_get_stack_space(mivo_thread_get_current_id());
            return 0;
        }, nullptr);
        mivo_thread_start(thread);
        mivo_thread_join(thread);
        mivo_thread_free(thread);
        // The kernel length includes the terminator, so one character fewer survives. A length of
        // 16, for instance, would leave the 15 characters "AVeryLongThread".
        EXPECT_EQ(name, std::string("AVeryLongThreadNameIndeed").substr(0, KERNEL_TASK_NAME_LEN - 1));
        EXPECT_GT(space, 0u);
        EXPECT_LE(space, 2048u);
    }));
}

TEST_F(ThreadTest, PriorityOfTheCallingTaskChangesAtOnce) {
    ASSERT_TRUE(run([] {
        EXPECT_EQ(mivo_thread_get_current_priority(), MivoThreadPriorityNormal);
        mivo_thread_set_current_priority(MivoThreadPriorityHighest);
        EXPECT_EQ(mivo_thread_get_current_priority(), MivoThreadPriorityHighest);
        /* A new Normal thread does not preempt its Highest creator. */
        static bool child_ran;
        child_ran = false;
        MivoThread* child = mivo_thread_alloc_ex("Child", 1024, [](void*) -> int32_t {
            child_ran = true;
            return 0;
        }, nullptr);
        mivo_thread_start(child);
        // The child is ready to run but has the lower priority, so it gets the processor only when
        // the join below blocks its creator.
        EXPECT_FALSE(child_ran);
        mivo_thread_join(child);
        EXPECT_TRUE(child_ran);
        mivo_thread_free(child);
    }));
}

TEST_F(ThreadTest, SignalRunsTheCallbackOnTheCaller) {
    ASSERT_TRUE(run([] {
        struct Seen {
            uint32_t signal = 0;
            void* arg = nullptr;
            std::string task;
        } seen;
        MivoThread* app = mivo_thread_alloc_ex("App", 1024, return_zero, nullptr);
        // Without a callback there is nobody to accept the signal, so the result is false.
        EXPECT_FALSE(mivo_thread_signal(app, MivoSignalExit, nullptr));

        mivo_thread_set_signal_callback(app, [](uint32_t signal, void* arg, void* context) {
            auto* seen = static_cast<Seen*>(context);
            seen->signal = signal;
            seen->arg = arg;
            seen->task = kernel_task_name(kernel_task_current());
            // This value becomes the result of `mivo_thread_signal`: false for AboutToExit, true
            // for Exit. The app thread is never started, so a signal does not need a running
            // target.
            return signal == MivoSignalExit;
        }, &seen);
        int argument = 0;
        EXPECT_FALSE(mivo_thread_signal(app, MivoSignalAboutToExit, &argument));
        EXPECT_EQ(seen.signal, static_cast<uint32_t>(MivoSignalAboutToExit));
        EXPECT_EQ(seen.arg, &argument);
        EXPECT_EQ(seen.task, "TestBody");
        EXPECT_TRUE(mivo_thread_signal(app, MivoSignalExit, nullptr));
        mivo_thread_free(app);
    }));
}

TEST_F(ThreadTest, UserSlotIsPerTask) {
    ASSERT_TRUE(run([] {
        int mine = 0;
        // A null task means the calling one. Slot 0 is open to users, while reading slot 1 is a
        // check crash.
        mivo_thread_local_storage_pointer_set(nullptr, 0, &mine);
        static void* seen_by_other;
        // Preset to a non-null pointer, so the null expected later can only come from the other
        // thread reading its own empty slot.
        seen_by_other = &mine;
        MivoThread* other = mivo_thread_alloc_ex("Other", 1024, [](void*) -> int32_t {
            seen_by_other = mivo_thread_local_storage_pointer_get(nullptr, 0);
            return 0;
        }, nullptr);
        mivo_thread_start(other);
        mivo_thread_join(other);
        mivo_thread_free(other);
        // Reading again after the other thread has ended shows that this task's slot kept its
        // value.
        EXPECT_EQ(mivo_thread_local_storage_pointer_get(nullptr, 0), &mine);
        EXPECT_EQ(seen_by_other, nullptr);
    }));
}

/* ---- Heap tracing ---- */

struct TraceCase {
    const char* name;
    size_t leak;                /* bytes the thread keeps */
    const char* unfinished_out; /* text written to stdout without a newline, or NULL */
    // The level mark expected in front of the tag: "[E]" when memory is kept, "[I]" when the
    // balance is zero.
    const char* decoration;
};

void PrintTo(const TraceCase& c, std::ostream* out) {
    *out << c.name;
}

class ThreadHeapTraceTest : public ThreadTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(ThreadHeapTraceTest, ReportsTheBalanceWhenTheBodyEnds) {
    const TraceCase& c = GetParam();
    mivo_test::LogCapture log;
    // Shared between the test, its body and the traced thread. It is declared outside the run so
    // that the measured balance can be checked afterwards.
    struct Context {
        const TraceCase* c;
        void* kept = nullptr;
        size_t balance_seen = 0;
    } context{&c};
    ASSERT_TRUE(run([&context] {
        MivoThread* thread = mivo_thread_alloc_ex(context.c->name, 2048, [](void* argument) -> int32_t {
            auto* context = static_cast<Context*>(argument);
            if(context->c->leak) context->kept = malloc(context->c->leak);
            // Measured before the stdout write, so a line buffer allocated by that write is not in
            // this figure. The "Chatty" case still expects the final report to say 0, which shows
            // that the buffer is not charged to the thread.
            context->balance_seen = memmgr_heap_get_thread_memory(mivo_thread_get_current_id());
            if(context->c->unfinished_out) {
                mivo_thread_stdout_write(context->c->unfinished_out, strlen(context->c->unfinished_out));
            }
            return 0;
        }, &context);
        // Tracing is switched on before the start so that it covers the body's allocation.
        mivo_thread_enable_heap_trace(thread);
        mivo_thread_start(thread);
        mivo_thread_join(thread);
        mivo_thread_free(thread);
        // The kept block is released only after the join, when the report has already been made.
        // With no leak the pointer is null and `free` does nothing.
        free(context.kept);
    }));

    // The allocator may charge more than was asked for, so a leak of 24 bytes gives only a lower
    // bound. Without a leak the balance must be exactly 0.
    if(c.leak) {
        EXPECT_GE(context.balance_seen, c.leak);
    } else {
        EXPECT_EQ(context.balance_seen, 0u);
    }
    // Built from the measured balance and not from the requested size, so allocator overhead does
    // not upset the comparison. The "Clean" case gives "Clean allocation balance: 0".
    const std::string line = std::string(c.name) + " allocation balance: " + std::to_string(context.balance_seen);
    /* A log line comes in one write: its head, the text, the line end. */
    const std::string tail = std::string(c.decoration) + "[MivoThread] \033[0m" + line + "\r\n";
    bool found = false;
    for(const std::string& write : log.writes()) {
        // Only the end of a write is compared, which leaves open what precedes the level mark. The
        // size test comes first because the unsigned subtraction would wrap for a shorter write.
        if(write.size() < tail.size() || write.compare(write.size() - tail.size(), tail.size(), tail) != 0) continue;
        found = true;
    }
    EXPECT_TRUE(found) << log.text();
    if(c.unfinished_out) {
        EXPECT_NE(log.text().find(c.unfinished_out), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Balances, ThreadHeapTraceTest,
    ::testing::Values(TraceCase{"Leaky", 24, nullptr, "[E]"}, TraceCase{"Clean", 0, nullptr, "[I]"},
        /* A partial stdout line held in the line buffer is no leak of the thread. */
        TraceCase{"Chatty", 0, "a line without its end", "[I]"}),
    [](const auto& info) { return std::string(info.param.name); });

/* ---- Misuse ---- */

struct MisuseCase {
    const char* name;
    std::function<void()> body;
    // Runs the body on a kernel task that is no thread, for calls that need a thread behind the
    // caller.
    bool on_plain_task = false;
};

void PrintTo(const MisuseCase& c, std::ostream* out) {
    *out << c.name;
}

// The long delay keeps the thread alive while a case misuses it, and the one-tick wait after the
// start lets it get into that delay first.
MivoThread* blocked_thread() {
    MivoThread* thread = mivo_thread_alloc_ex("Blocked", 1024, [](void*) -> int32_t {
        mivo_delay_tick(100000);
        return 0;
    }, nullptr);
    mivo_thread_start(thread);
    mivo_delay_tick(1);
    return thread;
}

// Handed out without being started, since freeing, joining or resizing a service is refused even
// then.
MivoThread* service_thread() {
    return mivo_thread_alloc_service("Service", 1024, return_zero, nullptr);
}

// The bodies release nothing because their last call is not expected to return. Values sit just
// outside the limits: 1022 is 2 over a multiple of 4, the largest size is exceeded by 4, and
// priority 32 is one above 31.
const MisuseCase kMisuseCases[] = {
    {"StackSizeZero", [] { mivo_thread_set_stack_size(mivo_thread_alloc(), 0); }},
    {"StackSizeNotWordMultiple", [] { mivo_thread_set_stack_size(mivo_thread_alloc(), 1022); }},
    {"StackSizeTooLarge", [] { mivo_thread_set_stack_size(mivo_thread_alloc(), MIVO_THREAD_STACK_SIZE_MAX + 4); }},
    {"PriorityAbove31", [] { mivo_thread_set_priority(mivo_thread_alloc(), static_cast<MivoThreadPriority>(32)); }},
    {"CurrentPriorityAbove31", [] { mivo_thread_set_current_priority(static_cast<MivoThreadPriority>(32)); }},
    {"SetterWhileRunning", [] { mivo_thread_set_name(blocked_thread(), "x"); }},
    {"FreeWhileRunning", [] { mivo_thread_free(blocked_thread()); }},
    {"ReturnCodeWhileRunning", [] { mivo_thread_get_return_code(blocked_thread()); }},
    {"SignalCallbackFromAnotherThreadWhileRunning",
        [] { mivo_thread_set_signal_callback(blocked_thread(), nullptr, nullptr); }},
    {"FreeService", [] { mivo_thread_free(service_thread()); }},
    {"JoinService", [] { mivo_thread_join(service_thread()); }},
    {"ResizeService", [] { mivo_thread_set_stack_size(service_thread(), 2048); }},
    {"JoinSelf", [] { mivo_thread_join(mivo_thread_get_current()); }},
    {"StartWithoutCallback",
        [] {
            // The stack size is set so that the missing callback is the only reason to crash. The
            // next case mirrors this with a callback and no stack.
            MivoThread* thread = mivo_thread_alloc();
            mivo_thread_set_stack_size(thread, 1024);
            mivo_thread_start(thread);
        }},
    {"StartWithoutStack",
        [] {
            MivoThread* thread = mivo_thread_alloc();
            mivo_thread_set_callback(thread, return_zero);
            mivo_thread_start(thread);
        }},
    {"NullThread", [] { mivo_thread_get_state(nullptr); }},
    {"SuspendNull", [] { mivo_thread_suspend(nullptr); }},
    {"ThreadSlotIsNotForUsers", [] { mivo_thread_local_storage_pointer_get(nullptr, 1); }},
    {"StdoutOfATaskThatIsNoThread", [] { mivo_thread_stdout_write("x", 1); }, true},
    {"StdinOfATaskThatIsNoThread", [] {
         char byte;
         mivo_thread_stdin_read(&byte, 1, 0);
     }, true},
};

class ThreadMisuseTest : public ThreadTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(ThreadMisuseTest, IsACheckCrash) {
    const MisuseCase& c = GetParam();
    if(c.on_plain_task) {
        MIVO_EXPECT_CRASH(mivo_test::run_on_kernel_task(c.body), "mivo_check failed");
    } else {
        MIVO_EXPECT_CRASH(run(c.body), "mivo_check failed");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadMisuseTest, ::testing::ValuesIn(kMisuseCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadTest, AServiceThatReturnsCrashes) {
    MIVO_EXPECT_CRASH(run([] {
        // `return_zero` returns at once, which a service may not do. The delay gives it time to
        // run, and the crash carries its own message instead of the usual check text.
        mivo_thread_start(service_thread());
        mivo_delay_tick(10);
    }),
        "Service threads MUST NOT return");
}

TEST_F(ThreadTest, YieldInAnInterruptCrashes) {
    MIVO_EXPECT_CRASH(mivo_test::run_in_isr([] { mivo_thread_yield(); }), "mivo_check failed");
}

} // namespace
