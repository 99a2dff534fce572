/*
 * Checks what the log hands to its handlers, byte for byte, when lines come from threads, from
 * interrupts, before the scheduler runs and during a crash. Tests that look at output create a
 * LogCapture first, then log and compare either writes(), which keeps the pieces apart, or text(),
 * which joins them. The level, the handler list and the log lock are shared by whatever runs in a
 * test, so handlers pointing at local data are taken off before that data ends. The later tests
 * use a helper thread that sits in a handler to keep the lock held, then join it and remove its
 * handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class LogTest : public mivo_test::KernelTest {};

// A level and the exact bytes expected before the text: tick, colour code, level letter, tag and
// colour reset.
struct DecorationCase {
    MivoLogLevel level;
    const char* head;
};

TEST_F(LogTest, ALineIsAHeadTheTextAndALineEnd) {
    const DecorationCase cases[] = {
        {MivoLogLevelError, "1234 \033[0;31m[E][Tag] \033[0m"},
        {MivoLogLevelWarn, "1234 \033[0;33m[W][Tag] \033[0m"},
        {MivoLogLevelInfo, "1234 \033[0;32m[I][Tag] \033[0m"},
        {MivoLogLevelDebug, "1234 \033[0;34m[D][Tag] \033[0m"},
        {MivoLogLevelTrace, "1234 \033[0;35m[T][Tag] \033[0m"},
        {MivoLogLevelDefault, "1234 \033[0m[ ][Tag] \033[0m"},
        {MivoLogLevelNone, "1234 \033[0m[ ][Tag] \033[0m"},
    };
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([&] {
        // Debug and Trace lines would be filtered out at the Info default, so the level is raised
        // before the table is walked.
        mivo_log_set_level(MivoLogLevelTrace);
        // Waits for the rest of the way to tick 1234, so that the heads can be fixed strings. From
        // tick 0 this is a delay of 1234; the current tick must not be past 1234, or the unsigned
        // difference would wrap.
        mivo_delay_tick(1234 - mivo_get_tick());
        for(const DecorationCase& c : cases) {
            log.clear();
            mivo_log_print_format(c.level, "Tag", "value %d of %s", 7, "seven");
            // Comparing the list of writes, not the joined text, also proves that a short line
            // reaches the handlers in a single call.
            EXPECT_EQ(log.writes(), (std::vector<std::string>{std::string(c.head) + "value 7 of seven\r\n"})) << c.level;
        }
        /* Texts longer than any inline buffer come out whole, in three pieces. */
        log.clear();
        const std::string long_text(700, 'x');
        MIVO_LOG_E("Tag", "%s", long_text.c_str());
        ASSERT_EQ(log.writes().size(), 3u);
        // The middle piece is the bare text; the head comes before it and the line end after it.
        EXPECT_EQ(log.writes()[1], long_text);
    }));
}

// A std::string cannot hold a null pointer, so null_tag says when nullptr is passed in place of
// tag.
struct TagCase {
    const char* name;
    std::string tag;
    bool null_tag;
};

/* The head's tag as "%s" would print it, up to tags longer than a whole line's buffer. */
TEST_F(LogTest, TheHeadCarriesTheTagWhateverItsLength) {
    // The null and the empty tag expect the same head, "[I][] ". The lengths 300 and 400 push
    // first the line and then the head itself past the buffer.
    const TagCase cases[] = {
        {"no tag", "", true},
        {"empty", "", false},
        {"short", "Tag", false},
        {"line beyond the buffer", std::string(300, 't'), false},
        {"head beyond the buffer", std::string(400, 't'), false},
    };
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([&] {
        mivo_delay_tick(1234 - mivo_get_tick());
        for(const TagCase& c : cases) {
            log.clear();
            MIVO_LOG_I(c.null_tag ? nullptr : c.tag.c_str(), "text %d", 42);
            // The joined text is compared because the number of writes may differ with the length
            // of the tag.
            EXPECT_EQ(log.text(), "1234 \033[0;32m[I][" + c.tag + "] \033[0mtext 42\r\n") << c.name;
        }
    }));
}

struct FilterCase {
    MivoLogLevel current;
    MivoLogLevel line;
    bool written;
};

TEST_F(LogTest, ALineAboveTheCurrentLevelIsNotWritten) {
    // A current level of None drops even an Error line, yet lines whose own level is None or
    // Default still come out.
    const FilterCase cases[] = {
        {MivoLogLevelInfo, MivoLogLevelDebug, false},
        {MivoLogLevelInfo, MivoLogLevelInfo, true},
        {MivoLogLevelInfo, MivoLogLevelError, true},
        {MivoLogLevelWarn, MivoLogLevelInfo, false},
        {MivoLogLevelNone, MivoLogLevelError, false},
        {MivoLogLevelNone, MivoLogLevelNone, true},
        {MivoLogLevelNone, MivoLogLevelDefault, true},
        {MivoLogLevelTrace, MivoLogLevelTrace, true},
    };
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([&] {
        for(const FilterCase& c : cases) {
            log.clear();
            mivo_log_set_level(c.current);
            mivo_log_print_format(c.line, "F", "line");
            // Whether anything was written is enough here; the form of a line is covered by the
            // decoration test.
            EXPECT_EQ(!log.writes().empty(), c.written) << "level " << c.current << ", line " << c.line;
        }
    }));
}

TEST_F(LogTest, DefaultLevelReadsBackAsInfo) {
    ASSERT_TRUE(run([] {
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelInfo);
        mivo_log_set_level(MivoLogLevelDebug);
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelDebug);
        // Default is not kept as a level of its own: it selects Info. Going through Debug first
        // shows that this call changes the level, and that Info is not just left over from the
        // start.
        mivo_log_set_level(MivoLogLevelDefault);
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelInfo);
    }));
}

TEST_F(LogTest, LevelAboveTraceCrashes) {
    MIVO_EXPECT_CRASH(run([] { mivo_log_set_level(static_cast<MivoLogLevel>(7)); }), "mivo_check failed");
}

TEST(LogLevelNameTest, MatchesExactly) {
    const struct {
        const char* text;
        bool found;
        MivoLogLevel level;
    } cases[] = {
        {"default", true, MivoLogLevelDefault}, {"none", true, MivoLogLevelNone},
        {"error", true, MivoLogLevelError}, {"warn", true, MivoLogLevelWarn},
        {"info", true, MivoLogLevelInfo}, {"debug", true, MivoLogLevelDebug},
        {"trace", true, MivoLogLevelTrace}, {"Warn", false, MivoLogLevelDefault},
        {"warning", false, MivoLogLevelDefault}, {"", false, MivoLogLevelDefault},
        {nullptr, false, MivoLogLevelDefault},
    };
    for(const auto& c : cases) {
        MivoLogLevel level = MivoLogLevelDefault;
        // A null char pointer must not be streamed, so the null row is named by a literal in the
        // failure message.
        EXPECT_EQ(mivo_log_level_from_string(c.text, &level), c.found) << (c.text ? c.text : "NULL");
        EXPECT_EQ(level, c.level);
        if(!c.found) continue;
        const char* text = nullptr;
        EXPECT_TRUE(mivo_log_level_to_string(c.level, &text));
        EXPECT_STREQ(text, c.text);
    }
    // The starting value shows that a failed lookup leaves the caller's pointer as it was.
    const char* text = "unchanged";
    EXPECT_FALSE(mivo_log_level_to_string(static_cast<MivoLogLevel>(7), &text));
    EXPECT_STREQ(text, "unchanged");
}

// The context is the counter to raise, so one function can serve as several handlers that are told
// apart by their counters.
void count_call(const uint8_t*, size_t, void* context) {
    ++*static_cast<int*>(context);
}

TEST_F(LogTest, AHandlerIsRegisteredOnceAndCalledInOrder) {
    ASSERT_TRUE(run([] {
        int calls = 0, other_calls = 0;
        const MivoLogHandler handler{count_call, &calls};
        EXPECT_TRUE(mivo_log_add_handler(handler));
        // A handler is identified by its callback and context together, so the same pair is
        // refused while it is registered.
        EXPECT_FALSE(mivo_log_add_handler(handler));
        /* Same callback, other context: another handler. */
        EXPECT_TRUE(mivo_log_add_handler({count_call, &other_calls}));

        mivo_log_tx(reinterpret_cast<const uint8_t*>("x"), 1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(other_calls, 1);

        EXPECT_TRUE(mivo_log_remove_handler(handler));
        EXPECT_FALSE(mivo_log_remove_handler(handler));
        mivo_log_tx(reinterpret_cast<const uint8_t*>("y"), 1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(other_calls, 2);
        // The counters live on this thread's stack, so the second handler has to go before the
        // body returns.
        EXPECT_TRUE(mivo_log_remove_handler({count_call, &other_calls}));
    }));
}

TEST_F(LogTest, AHandlerMayLog) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([] {
        // The handler is a lambda without captures, as a plain function pointer requires, so its
        // state has to be static. It is reset below because a static outlives a single run of the
        // test.
        static bool inside;
        inside = false;
        const MivoLogHandler echo{[](const uint8_t* data, size_t size, void*) {
            // The nested write calls this same handler again. The flag ends that inner call, so
            // writing "a" adds one "+" instead of recursing without end.
            if(inside) return;
            inside = true;
            mivo_log_tx(reinterpret_cast<const uint8_t*>("+"), 1);
            inside = false;
        }, nullptr};
        mivo_log_add_handler(echo);
        mivo_log_tx(reinterpret_cast<const uint8_t*>("a"), 1);
        mivo_log_remove_handler(echo);
    }));
    /* The capture was registered first, so it sees the write before the echo. */
    EXPECT_EQ(log.text(), "a+");
}

TEST(LogPreSchedulerTest, LinesBeforeTheSchedulerAreWritten) {
    // This test boots the kernel by hand instead of using the fixture, because the line has to be
    // logged between boot and start. The tick is still 0 there, which gives the head its "0 ".
    mivo_test::boot();
    {
        // The inner block destroys the capture before the scheduler is started and shut down.
        mivo_test::LogCapture log;
        MIVO_LOG_I("Boot", "early %d", 1);
        EXPECT_EQ(log.writes(), (std::vector<std::string>{"0 \033[0;32m[I][Boot] \033[0mearly 1\r\n"}));
    }
    mivo_test::start();
    mivo_test::shutdown();
}

struct NumberCase {
    uint32_t value;
    const char* decimal;
    const char* hex;
};

TEST_F(LogTest, NumbersAreWrittenWithoutPrefixOrLeadingZeros) {
    const NumberCase cases[] = {
        {0, "0", "0"},
        {9, "9", "9"},
        {255, "255", "ff"},
        {0x1000, "4096", "1000"},
        {0xDEADBEEF, "3735928559", "deadbeef"},
        {0xFFFFFFFF, "4294967295", "ffffffff"},
    };
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([&] {
        for(const NumberCase& c : cases) {
            log.clear();
            mivo_log_putu32(c.value);
            mivo_log_puts(" ");
            mivo_log_puthex32(c.value);
            // A null string adds nothing: the expected text ends right after the hex digits.
            mivo_log_puts(nullptr);
            EXPECT_EQ(log.text(), std::string(c.decimal) + " " + c.hex);
        }
    }));
}

/* ---- Output while a thread holds the log lock ---- */

constexpr const char* kBlockMarker = "block";
// How long the holder stays inside its handler. Tests advance the clock by the same amount to get
// the lock released.
constexpr uint32_t kBlockTicks = 50;

/* While writing the marker, the handler keeps its thread (and so the log lock) busy. */
void blocking_handler(const uint8_t* data, size_t size, void*) {
    // Comparing the sizes first keeps memcmp within both buffers. Other writes pass through
    // without a delay, so the handler can stay registered while a test logs more.
    if(size == strlen(kBlockMarker) && memcmp(data, kBlockMarker, size) == 0) mivo_delay_tick(kBlockTicks);
}

/* Starts a thread that writes the marker, and returns while it holds the lock. */
MivoThread* start_lock_holder() {
    mivo_log_add_handler({blocking_handler, nullptr});
    MivoThread* holder = mivo_thread_alloc_ex("LockHolder", 2048, [](void*) -> int32_t {
        mivo_log_puts(kBlockMarker);
        return 0;
    }, nullptr);
    // The priority is set before the start so that the holder runs ahead and reaches the delay in
    // its handler. Otherwise this function could return before the lock is taken.
    mivo_thread_set_priority(holder, MivoThreadPriorityHigh);
    mivo_thread_start(holder);
    return holder;
}

/* Waits for the holder to end and takes its handler off the log. */
void stop_lock_holder(MivoThread* holder) {
    // The holder is joined first because it may still be inside the handler that is removed below.
    mivo_thread_join(holder);
    mivo_thread_free(holder);
    mivo_check(mivo_log_remove_handler({blocking_handler, nullptr}));
}

void write_tx(const char* text) {
    mivo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

TEST_F(LogTest, RawWritesFromInterruptsAreDroppedOnlyWhileAThreadHoldsTheLock) {
    mivo_test::LogCapture log;
    MivoThread* holder = nullptr;
    mivo_test::Job job = mivo_test::spawn([&holder] { holder = start_lock_holder(); });
    ASSERT_TRUE(job.wait());
    ASSERT_NE(holder, nullptr);

    mivo_test::run_in_isr([] { write_tx("isr while held"); });
    // The capture was registered before the blocking handler, so it already has the marker
    // although the holder has not finished that write. The interrupt's text is missing because it
    // found the lock held.
    EXPECT_EQ(log.text(), kBlockMarker);

    // This lets the holder's delay run out, so it leaves the handler and gives the lock back.
    mivo_test::advance(kBlockTicks);
    mivo_test::run_in_isr([] { write_tx(" isr when free"); });
    EXPECT_EQ(log.text(), std::string(kBlockMarker) + " isr when free");
    ASSERT_TRUE(run([holder] { stop_lock_holder(holder); }));
}

TEST_F(LogTest, ALineFromAnInterruptHandlerComesOutWithoutTheHeap) {
    mivo_test::LogCapture log;
    const std::string long_text(300, 'y');
    std::vector<std::string> short_line, long_line;
    mivo_test::run_in_isr([&] {
        log.clear();
        MIVO_LOG_W("Irq", "value %d", 5);
        short_line = log.writes();
        log.clear();
        MIVO_LOG_W("Irq", "%s", long_text.c_str());
        long_line = log.writes();
    });
    // The clock is not advanced after the interrupt, so the tick read here is the one printed in
    // both heads.
    const std::string head = std::to_string(kernel_tick()) + " \033[0;33m[W][Irq] \033[0m";
    EXPECT_EQ(short_line, (std::vector<std::string>{head + "value 5\r\n"}));
    /* A handler may not allocate: a text longer than the text buffer is cut, not dropped. */
    ASSERT_EQ(long_line.size(), 1u);
    const std::string& cut = long_line[0];
    // The exact cut is left open: more than 100 characters of the text must survive, besides the
    // head and the two bytes of the line end.
    ASSERT_GT(cut.size(), head.size() + 100u + 2u);
    EXPECT_EQ(cut.substr(0, head.size()), head);
    // What lies between head and line end must be the start of the text. With a head of 22 bytes,
    // a line cut to 150 bytes would carry 126 of them.
    EXPECT_EQ(cut.substr(head.size(), cut.size() - head.size() - 2), long_text.substr(0, cut.size() - head.size() - 2));
    EXPECT_EQ(cut.substr(cut.size() - 2), "\r\n");
}

// Counts the runs of the interrupt, not the lines written, since it is raised before logging. That
// tells a dropped line from an interrupt that did not run at all.
std::atomic<int> g_interrupt_lines{0};

void logging_interrupt(uint32_t) {
    g_interrupt_lines++;
    MIVO_LOG_W("Irq", "from the interrupt");
}

/* A long line goes to the handlers in three writes; an interrupt let in between them (a handler
 * made a kernel call) finds the lock held and drops its line instead of writing it inside. */
TEST_F(LogTest, AnInterruptsLineNeverLandsInsideATasksLine) {
    mivo_test::LogCapture log;
    const std::string long_text(400, 'z');
    g_interrupt_lines = 0;
    ASSERT_TRUE(run([&] {
        static bool pended;
        pended = false;
        const MivoLogHandler interrupting{[](const uint8_t*, size_t, void*) {
            // Acts on the first write alone, which is the head, so the interrupt falls between the
            // head and the text. Later writes of the same line return here.
            if(pended) return;
            pended = true;
            // The dispatcher has to be in place before the interrupt is pended, because it is what
            // the kernel calls for it.
            kernel_irq_set_dispatcher(logging_interrupt);
            kernel_irq_pend(61);
            mivo_delay_tick(1); /* the interrupt runs while this task waits */
        }, nullptr};
        mivo_log_add_handler(interrupting);
        MIVO_LOG_I("Task", "%s", long_text.c_str());
        mivo_log_remove_handler(interrupting);
    }));
    // The interrupt did run, so its absence from the writes below means that its line was dropped.
    EXPECT_EQ(g_interrupt_lines.load(), 1);
    // The head still says tick 0 although the handler waits a tick, because it was written before
    // that wait.
    const std::string head = "0 \033[0;32m[I][Task] \033[0m";
    EXPECT_EQ(log.writes(), (std::vector<std::string>{head, long_text, "\r\n"}));

    /* With the lock free the same interrupt's line comes out, whole. */
    log.clear();
    mivo_test::run_in_isr([] { logging_interrupt(0); });
    EXPECT_EQ(g_interrupt_lines.load(), 2);
    EXPECT_EQ(log.writes(),
        (std::vector<std::string>{std::to_string(kernel_tick()) + " \033[0;33m[W][Irq] \033[0mfrom the interrupt\r\n"}));
}

/* What the crash routine relies on: with interrupts masked, raw crash output comes out even
 * while another thread holds the lock; ordinary raw writes do not. */
TEST_F(LogTest, CrashOutputWithMaskedInterruptsIgnoresAHeldLock) {
    mivo_test::LogCapture log;
    MivoThread* holder = nullptr;
    ASSERT_TRUE(run([&holder] { holder = start_lock_holder(); }));
    ASSERT_TRUE(mivo_test::run_on_kernel_task([] {
        // Masking interrupts is what sets this apart from an ordinary write. Under it the puts and
        // number functions go past the held lock, while mivo_log_tx still drops its data.
        kernel_critical_enter();
        write_tx("tx");
        mivo_log_puts("puts");
        mivo_log_putu32(42);
        mivo_log_puthex32(0xab);
        kernel_critical_exit();
    }));
    // "tx" is missing; the rest is "block" followed by "puts", "42" and "ab" with nothing in
    // between.
    EXPECT_EQ(log.text(), std::string(kBlockMarker) + "puts42ab");
    mivo_test::advance(kBlockTicks);
    ASSERT_TRUE(run([holder] { stop_lock_holder(holder); }));
}

struct HeldCrashCase {
    const char* name;
    std::function<void()> body;
};

// GoogleTest picks this up to show a parameter by name, since a std::function has no readable
// form.
void PrintTo(const HeldCrashCase& c, std::ostream* out) {
    *out << c.name;
}

// The lock is held in two ways: by the thread that crashes, from inside a handler, or by a second
// thread that is still in its delay.
const HeldCrashCase kHeldCrashCases[] = {
    {"ByTheCrashingThread",
        [] {
            mivo_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                // The flag is set before the check fails, so a later write containing "boom"
                // returns at once instead of failing a second check from within the crash.
                static bool crashed = false;
                const std::string_view line(reinterpret_cast<const char*>(data), size);
                if(crashed || line.find("boom") == std::string_view::npos) return;
                crashed = true;
                mivo_check(false);
            }, nullptr});
            MIVO_LOG_E("Tag", "boom");
        }},
    {"ByAnotherThread",
        [] {
            // The holder is neither joined nor freed, since the body ends in the crash on the next
            // line.
            start_lock_holder();
            mivo_check(false);
        }},
};

class LogHeldCrashTest : public LogTest, public ::testing::WithParamInterface<HeldCrashCase> {};

TEST_P(LogHeldCrashTest, TheReportIsStillWritten) {
    // The pattern asks for the heap watermark after the check message, so a report that got stuck
    // on the lock after its first line would not match.
    MIVO_EXPECT_CRASH(run(GetParam().body), "\\[CRASH\\]\\[TestBody\\] mivo_check failed.*heap watermark");
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LockHeld, LogHeldCrashTest, ::testing::ValuesIn(kHeldCrashCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
