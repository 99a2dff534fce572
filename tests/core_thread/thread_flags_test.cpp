/*
 * Checks how a thread waits for flags in its own flag word while other threads, interrupts or a
 * probe set them. Most waits come from a table that gives the flags set before and during the wait
 * and the expected result, duration and remaining flags. The probe covers one race: it wraps the
 * kernel call a wait reads its word with and sets another flag straight after that read. It shares
 * one global, look_probe, which a test fills and arms just before the wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

/* A setter that strikes at the worst moment: right after a wait has looked at its flag word and
 * before it clears what it found. The kernel call the wait looks with is wrapped (see
 * CMakeLists.txt); when armed for a task, its next look sets `flags` on that task. */
struct LookProbe {
    // Null means disarmed. The probe swaps it back to null when it strikes, so each arming gives
    // one strike at most.
    std::atomic<KernelTaskHandle> task{nullptr};
    uint32_t flags = 0;
};
LookProbe look_probe;

} // namespace

// The linker's wrap option works on symbol names, so these are the mangled C++ name with a prefix:
// calls to the function land in the wrap version, and the real version reaches the kernel's own.
// The mangled name encodes the parameter types, so a changed signature needs new names here and in
// the build file.
extern "C" uint32_t __real__Z24kernel_notify_clear_bitsP10KernelTaskjj(KernelTaskHandle task, uint32_t index,
    uint32_t bits);
extern "C" uint32_t __wrap__Z24kernel_notify_clear_bitsP10KernelTaskjj(KernelTaskHandle task, uint32_t index,
    uint32_t bits) {
    // The real call comes first, so the word handed back does not contain the flags set below,
    // just as if they had arrived a moment later.
    const uint32_t word = __real__Z24kernel_notify_clear_bitsP10KernelTaskjj(task, index, bits);
    KernelTaskHandle armed = look_probe.task.load();
    // Clearing no bits marks a plain look, and a null task stands for the current one. The
    // exchange disarms the probe before kernel_notify is called, so only one caller can strike.
    if(armed != nullptr && bits == 0 && (task == nullptr ? kernel_task_current() : task) == armed &&
        look_probe.task.compare_exchange_strong(armed, nullptr)) {
        kernel_notify(armed, index, look_probe.flags, KernelNotifySetBits, nullptr);
    }
    return word;
}

namespace {

class ThreadFlagsTest : public mivo_test::KernelTest {};

// Bits 0 to 30; bit 31 is refused by both set and wait.
constexpr uint32_t kAllFlags = 0x7FFFFFFFu;
constexpr uint32_t kNoFlags = 0;

/* Another thread sets flags on the waiter at given delays after it started. */
struct SetStep {
    // Counted from the step before, so delays add up: {2, 0x1}, {3, 0x2} sets the second flag five
    // ticks after the start.
    uint32_t delay;
    uint32_t flags;
};

struct Setter {
    MivoThreadId target;
    std::vector<SetStep> steps;
};

// The thread keeps the pointer, so `setter` must live until the thread is joined. The caller joins
// and frees the thread.
MivoThread* start_setter(Setter* setter) {
    MivoThread* thread = mivo_thread_alloc_ex("Setter", 2048, [](void* context) -> int32_t {
        auto* setter = static_cast<Setter*>(context);
        for(const SetStep& step : setter->steps) {
            mivo_delay_tick(step.delay);
            mivo_thread_flags_set(setter->target, step.flags);
        }
        return 0;
    }, setter);
    mivo_thread_start(thread);
    return thread;
}

/* The flags still set on the calling thread, read without changing them. */
uint32_t flags_left() {
    // With no flag set, a wait with timeout 0 gives MivoFlagErrorResource, which is turned into an
    // empty word here.
    uint32_t word = mivo_thread_flags_wait(kAllFlags, MivoFlagWaitAny | MivoFlagNoClear, 0);
    return word == MivoFlagErrorResource ? kNoFlags : word;
}

struct WaitCase {
    const char* name;
    uint32_t preset;             /* set on the waiter before it waits */
    std::vector<SetStep> later;  /* set by another thread while it waits */
    uint32_t flags;
    uint32_t options;
    MivoWait timeout;
    // On success this is the whole word, not just the awaited flags: with 0x5 set and 0x1 awaited
    // the wait returns 0x5 and leaves 0x4.
    uint32_t result;
    uint32_t ticks;
    uint32_t left;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

// In AllPartialTimesOutOnTimeKeepingTheFlags 0x1 is preset, 0x4 comes at tick 3 and 0x8 at tick 7.
// As 0x2 never comes, the wait ends at tick 10 and leaves 0x1 + 0x4 + 0x8 = 0xD.
const WaitCase kWaitCases[] = {
    {"AnyPresent", 0x1, {}, 0x3, MivoFlagWaitAny, 0, 0x1, 0, kNoFlags},
    {"AnyClearsOnlyTheAwaitedFlags", 0x5, {}, 0x1, MivoFlagWaitAny, 0, 0x5, 0, 0x4},
    {"NoClearLeavesThemSet", 0x5, {}, 0x1, MivoFlagWaitAny | MivoFlagNoClear, 0, 0x5, 0, 0x5},
    {"AnyArrivesLater", 0, {{50, 0x2}}, 0x6, MivoFlagWaitAny, MivoWaitForever, 0x2, 50, kNoFlags},
    {"AnyTimesOut", 0, {}, 0x1, MivoFlagWaitAny, 7, MivoFlagErrorTimeout, 7, kNoFlags},
    {"AllMissingWithoutTimeoutKeepsWhatIsSet", 0x1, {}, 0x3, MivoFlagWaitAll, 0, MivoFlagErrorResource, 0, 0x1},
    {"AllCompletesFromPartialSets", 0, {{2, 0x1}, {3, 0x2}}, 0x3, MivoFlagWaitAll, 100, 0x3, 5, kNoFlags},
    /* Partial notifications neither extend the wait nor get lost when it fails. */
    {"AllPartialTimesOutOnTimeKeepingTheFlags", 0x1, {{3, 0x4}, {4, 0x8}}, 0x3, MivoFlagWaitAll, 10,
        MivoFlagErrorTimeout, 10, 0xD},
    {"AllWithNoClearKeepsThem", 0x3, {}, 0x3, MivoFlagWaitAll | MivoFlagNoClear, 0, 0x3, 0, 0x3},
    {"Bit31IsNoFlag", 0x1, {}, 0x80000001u, MivoFlagWaitAny, 10, MivoFlagErrorParameter, 0, 0x1},
};

class ThreadFlagsWaitTest : public ThreadFlagsTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ThreadFlagsWaitTest, ReturnsAndClearsAsAsked) {
    const WaitCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        MivoThreadId self = mivo_thread_get_current_id();
        if(c.preset) mivo_thread_flags_set(self, c.preset);
        Setter setter{self, c.later};
        MivoThread* thread = c.later.empty() ? nullptr : start_setter(&setter);

        const uint32_t start = mivo_get_tick();
        EXPECT_EQ(mivo_thread_flags_wait(c.flags, c.options, c.timeout), c.result);
        EXPECT_EQ(mivo_get_tick() - start, c.ticks);

        if(thread) {
            // The setter's steps live on this stack frame, and all of them must be done before the
            // remaining flags are read.
            mivo_thread_join(thread);
            mivo_thread_free(thread);
        }
        EXPECT_EQ(flags_left(), c.left);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadFlagsWaitTest, ::testing::ValuesIn(kWaitCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadFlagsTest, AFlagSetWhileAWaitTakesItsFlagsStaysSet) {
    ASSERT_TRUE(run([] {
        MivoThreadId self = mivo_thread_get_current_id();
        mivo_thread_flags_set(self, 0x1);
        // Filled in before the task is stored, since storing the task arms the probe.
        look_probe.flags = 0x2;
        look_probe.task = static_cast<KernelTaskHandle>(self);

        // The look finds 0x1 and the probe then adds 0x2, which is awaited too. The wait may clear
        // only what it found, so 0x2 must still be there for the next wait.
        EXPECT_EQ(mivo_thread_flags_wait(0x3, MivoFlagWaitAny, 0), 0x1u);
        EXPECT_EQ(look_probe.task.load(), nullptr) << "the probe never struck";
        EXPECT_EQ(flags_left(), 0x2u) << "a flag that came after the look was cleared unseen";
        EXPECT_EQ(mivo_thread_flags_wait(0x3, MivoFlagWaitAny, 0), 0x2u);
    }));
}

TEST_F(ThreadFlagsTest, SetReturnsTheWordAfterTheChangeAndRefusesBadArguments) {
    ASSERT_TRUE(run([] {
        MivoThreadId self = mivo_thread_get_current_id();
        EXPECT_EQ(mivo_thread_flags_set(self, 0x1), 0x1u);
        // The new flag joins the old one, 0x1 | 0x10 = 0x11, and the two refused calls leave that
        // word as it is.
        EXPECT_EQ(mivo_thread_flags_set(self, 0x10), 0x11u);
        EXPECT_EQ(mivo_thread_flags_set(self, 0x80000000u), MivoFlagErrorParameter);
        EXPECT_EQ(mivo_thread_flags_set(nullptr, 0x1), MivoFlagErrorParameter);
        EXPECT_EQ(flags_left(), 0x11u);
    }));
}

TEST_F(ThreadFlagsTest, AnInterruptMaySetButNotWait) {
    static std::atomic<MivoThreadId> waiter{nullptr};
    static std::atomic<uint32_t> woke_with{0};
    mivo_test::Job job = mivo_test::spawn([] {
        waiter = mivo_thread_get_current_id();
        woke_with = mivo_thread_flags_wait(0x8, MivoFlagWaitAny, MivoWaitForever);
    });
    // Holds only because spawn lets the body run up to its wait before it returns.
    ASSERT_NE(waiter.load(), nullptr);
    EXPECT_FALSE(job.done());

    uint32_t set_result = 0, wait_result = 0;
    mivo_test::run_in_isr([&] {
        set_result = mivo_thread_flags_set(waiter, 0x8);
        // Refused for being in an interrupt, even though a timeout of 0 would not block.
        wait_result = mivo_thread_flags_wait(0x1, MivoFlagWaitAny, 0);
    });
    ASSERT_TRUE(job.wait());
    EXPECT_EQ(set_result, 0x8u);
    EXPECT_EQ(wait_result, MivoFlagErrorISR);
    EXPECT_EQ(woke_with.load(), 0x8u);
}

} // namespace
