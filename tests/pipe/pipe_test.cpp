/* The in-memory pipe: blocking transfer, breaking, freeing, event-loop callbacks, stdio. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mivo/core/event_loop.h"
#include "mivo/core/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"
#include "toolbox/pipe/pipe.h"

using mivo_test::run;

namespace {

// Drives a two-sided byte pipe from inside run(), using real threads and event loops. Blocking
// cases put one side in a Helper thread while the test body works the other. Callback cases attach
// Alice's side to a loop, let a timer or a Helper act on the pipe, and collect results in a Watch;
// the loop runs until a callback stops it, and only then are the counts checked. Teardown has an
// order: timer, detach, loop, then the sides. The misuse bodies at the end break the pipe's rules
// on purpose and must crash.
class PipeTest : public mivo_test::KernelTest {};

/* A MivoThread running `body`, joined and freed by the owner. */
class Helper {
public:
    // The thread starts in the constructor body, after body_ has been filled from the initializer
    // list, so trampoline finds a callable function. It keeps `this` as its context, so the Helper
    // must stay where it is while the thread runs.
    explicit Helper(std::function<void()> body, const char* name = "Helper") : body_(std::move(body)) {
        thread_ = mivo_thread_alloc_ex(name, 4096, trampoline, this);
        mivo_thread_start(thread_);
    }
    // Joining waits for the body to return, so the end of a Helper's scope is a barrier: what the
    // body wrote through its captures is settled afterwards. A body that stays blocked would hang
    // the test here.
    ~Helper() {
        mivo_thread_join(thread_);
        mivo_thread_free(thread_);
    }
    bool finished() const { return mivo_thread_get_state(thread_) == MivoThreadStateStopped; }

private:
    static int32_t trampoline(void* context) {
        static_cast<Helper*>(context)->body_();
        return 0;
    }
    std::function<void()> body_;
    MivoThread* thread_;
};

// Blocks until `length` bytes have come or the pipe breaks, then cuts the string to what arrived.
// Asking for 32 bytes of a broken pipe that holds 10 gives a string of 10.
std::string receive_exactly(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

TEST_F(PipeTest, SendBlocksUntilTheReaderMadeRoomThenDeliversEverythingInOrder) {
    ASSERT_TRUE(run([] {
        PipeSideBundle pipe = pipe_alloc(4, 1);
        // Atomic because the sender thread writes these two while the test thread is already
        // polling them.
        std::atomic<size_t> sent{0};
        std::atomic<bool> returned{false};
        {
            Helper sender([&] {
                sent = pipe_send(pipe.alices_side, "0123456789", 10);
                returned = true;
            });
            std::string read;
            // With room for 4 bytes, a send of 10 can finish only after 6 have been taken. The
            // checks run with 0, 2 and 4 bytes taken, when the sender must still be blocked.
            while(read.size() < 6) {
                // Gives the sender time to refill the buffer, and to set `returned` if it came
                // back too early.
                mivo_delay_ms(5);
                EXPECT_FALSE(returned) << "returned with only " << read.size() << " bytes taken";
                read += receive_exactly(pipe.bobs_side, 2);
            }
            mivo_delay_ms(5);
            EXPECT_TRUE(returned);
            EXPECT_EQ(sent, 10u);
            // These last 4 bytes were still in the buffer when the send reported 10: a finished
            // send means everything is stored, not that it has been read.
            read += receive_exactly(pipe.bobs_side, 4);
            EXPECT_EQ(read, "0123456789");
        }
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

TEST_F(PipeTest, ABlockedReaderNoticesTheOtherSideGoingWithinOneCheckPeriod) {
    ASSERT_TRUE(run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        ASSERT_EQ(pipe_send(pipe.alices_side, "abc", 3), 3u);
        uint32_t freed_at = 0;
        Helper freer([&] {
            mivo_delay_ms(30);
            // Taken before the free, so the measured time covers the free itself as well as the
            // reader's wake-up.
            freed_at = mivo_get_tick();
            pipe_free(pipe.alices_side);
        });
        char buffer[8];
        // Only 3 of the 8 bytes asked for ever come, so the call waits until Alice's side goes and
        // then returns the partial count.
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof(buffer)), 3u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        EXPECT_LE(mivo_get_tick() - freed_at, 100u);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
        pipe_free(pipe.bobs_side);
    }));
}

TEST_F(PipeTest, SendIntoABrokenPipeSendsNothing) {
    ASSERT_TRUE(run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        pipe_free(pipe.bobs_side);
        // The buffer has room for 16 bytes, yet the result is 0: with the reader gone, free space
        // no longer counts.
        EXPECT_EQ(pipe_send(pipe.alices_side, "x", 1), 0u);
        pipe_free(pipe.alices_side);
    }));
}

struct BreakCase {
    const char* name;
    bool close_alice;
};

// GoogleTest picks this overload up by argument-dependent lookup and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const BreakCase& c, std::ostream* out) {
    *out << c.name;
}

class PipeCloseTest : public PipeTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(PipeCloseTest, BreaksBothSides) {
    const bool close_alice = GetParam().close_alice;
    ASSERT_TRUE(run([close_alice] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
        // Unlike pipe_free, closing leaves both handles usable, so both states can still be read
        // and both sides still have to be freed.
        pipe_close(close_alice ? pipe.alices_side : pipe.bobs_side);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

// The names become part of the test names, so they must be unique and made of letters and digits,
// without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, PipeCloseTest,
    ::testing::Values(BreakCase{"ByAlice", true}, BreakCase{"ByBob", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeTest, TheFirstFreeKeepsWhatWasSentAndTheSecondReleasesEverything) {
    ASSERT_TRUE(run([] {
        size_t before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(64, 1);
        ASSERT_EQ(pipe_send(pipe.alices_side, "last words", 10), 10u);
        pipe_free(pipe.alices_side);
        // The buffer must outlive its sender, so after the first free the heap is still below the
        // starting level; only the second free brings it back to exactly `before`.
        EXPECT_LT(memmgr_get_free_heap(), before);
        EXPECT_EQ(receive_exactly(pipe.bobs_side, 32), "last words");
        pipe_free(pipe.bobs_side);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    }));
}

/* ---- Event loop ---- */

struct Watch {
    MivoEventLoop* loop;
    std::vector<size_t> seen; /* bytes present at each data-arrived call */
    int broken_calls = 0;
    int space_calls = 0;
};

// Empties the pipe on each call, asking for just the bytes present so that the receive has nothing
// to wait for. Without the draining, later entries in `seen` would count older bytes again.
void on_data(PipeSide* side, void* context) {
    auto* watch = static_cast<Watch*>(context);
    size_t available = pipe_bytes_available(side);
    watch->seen.push_back(available);
    std::string drop(available, '\0');
    pipe_receive(side, drop.data(), available);
}

// Stopping the loop is what lets mivo_event_loop_run return to the test; if the callback never
// came, the test would hang rather than fail its count.
void on_broken(PipeSide* side, void* context) {
    auto* watch = static_cast<Watch*>(context);
    watch->broken_calls++;
    mivo_event_loop_stop(watch->loop);
}

void on_space(PipeSide* side, void* context) {
    auto* watch = static_cast<Watch*>(context);
    watch->space_calls++;
    mivo_event_loop_stop(watch->loop);
}

struct Feeder {
    PipeSide* side;
    int left;
    MivoEventLoop* loop;
};

// With left = 4, calls one to four each send a byte and the fifth stops the loop. That extra
// period leaves time for the data callback of the last byte.
void feed_one_byte(void* context) {
    auto* feeder = static_cast<Feeder*>(context);
    if(feeder->left-- > 0) {
        pipe_send(feeder->side, "x", 1);
    } else {
        mivo_event_loop_stop(feeder->loop);
    }
}

struct TriggerCase {
    const char* name;
    size_t trigger_level;
    std::vector<size_t> seen;
};

void PrintTo(const TriggerCase& c, std::ostream* out) {
    *out << c.name;
}

class PipeTriggerTest : public PipeTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(PipeTriggerTest, DataArrivedWaitsForTheTriggerLevel) {
    const TriggerCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        PipeSideBundle pipe = pipe_alloc(16, c.trigger_level);
        MivoEventLoop* loop = mivo_event_loop_alloc();
        Watch watch{loop, {}};
        // Attaching comes first, since setting a callback on an unattached side is a crash (see
        // callback_unattached). The context goes in before the callback, so on_data has its Watch
        // from the first call.
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_set_callback_context(pipe.alices_side, &watch);
        pipe_set_data_arrived_callback(pipe.alices_side, on_data, MivoEventLoopEventFlagEdge);

        /* Bob sends one byte per millisecond, four in all, from a timer of the same loop. */
        Feeder feeder{pipe.bobs_side, 4, loop};
        MivoEventLoopTimer* timer = mivo_event_loop_timer_alloc(loop, feed_one_byte, MivoEventLoopTimerTypePeriodic, &feeder);
        mivo_event_loop_timer_start(timer, 1);
        mivo_event_loop_run(loop);
        // The same four bytes give four calls of one byte at level 1, but a single call that sees
        // all four at level 4.
        EXPECT_EQ(watch.seen, c.seen);

        mivo_event_loop_timer_free(timer);
        // Freeing a side that is still attached is a crash (see free_while_attached), so the
        // detach has to come before pipe_free.
        pipe_detach_from_event_loop(pipe.alices_side);
        mivo_event_loop_free(loop);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeTriggerTest,
    ::testing::Values(TriggerCase{"EveryByte", 1, {1, 1, 1, 1}}, TriggerCase{"FourBytes", 4, {4}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    // The bundle is passed by value, but it holds pointers, so the function acts on the very sides
    // the test created.
    std::function<void(PipeSideBundle)> do_break; /* on a timer of the watching loop */
};

void PrintTo(const BrokenCase& c, std::ostream* out) {
    *out << c.name;
}

class PipeBrokenCallbackTest : public PipeTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(PipeBrokenCallbackTest, FiresOnTheWatchingSide) {
    const BrokenCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        MivoEventLoop* loop = mivo_event_loop_alloc();
        Watch watch{loop, {}};
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_set_callback_context(pipe.alices_side, &watch);
        pipe_set_broken_callback(pipe.alices_side, on_broken, MivoEventLoopEventFlagEdge);
        // The timer callback is a plain function with one void pointer, so its lambda can capture
        // nothing; this struct carries both the case and the pipe to it.
        struct Breaker {
            const BrokenCase* c;
            PipeSideBundle pipe;
        } breaker{&c, pipe};
        MivoEventLoopTimer* timer = mivo_event_loop_timer_alloc(loop,
            [](void* context) {
                auto* b = static_cast<Breaker*>(context);
                b->c->do_break(b->pipe);
            },
            MivoEventLoopTimerTypeOnce, &breaker);
        // The break happens from within the running loop, after the broken callback has been
        // installed.
        mivo_event_loop_timer_start(timer, 5);
        mivo_event_loop_run(loop);
        EXPECT_EQ(watch.broken_calls, 1);

        mivo_event_loop_timer_free(timer);
        pipe_detach_from_event_loop(pipe.alices_side);
        mivo_event_loop_free(loop);
        pipe_free(pipe.alices_side);
        // In the BobFreed case the timer has already freed this side, and a second free would
        // touch released memory. The check goes by name, so renaming the case means changing it
        // here too.
        if(c.name != std::string("BobFreed")) pipe_free(pipe.bobs_side);
    }));
}

// AliceClosed breaks the pipe from the watching side itself: the callback is due there too, not
// just when the far side goes.
INSTANTIATE_TEST_SUITE_P(Cases, PipeBrokenCallbackTest,
    ::testing::Values(BrokenCase{"BobFreed", [](PipeSideBundle p) { pipe_free(p.bobs_side); }},
        BrokenCase{"BobClosed", [](PipeSideBundle p) { pipe_close(p.bobs_side); }},
        BrokenCase{"AliceClosed", [](PipeSideBundle p) { pipe_close(p.alices_side); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeTest, SpaceFreedFiresWhenTheOtherSideReads) {
    ASSERT_TRUE(run([] {
        PipeSideBundle pipe = pipe_alloc(2, 1);
        // Fills both bytes of the pipe, so that the one-byte read below takes it from no space to
        // some.
        ASSERT_EQ(pipe_send(pipe.alices_side, "ab", 2), 2u);
        ASSERT_EQ(pipe_spaces_available(pipe.alices_side), 0u);
        MivoEventLoop* loop = mivo_event_loop_alloc();
        Watch watch{loop, {}};
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_set_callback_context(pipe.alices_side, &watch);
        pipe_set_space_freed_callback(pipe.alices_side, on_space, MivoEventLoopEventFlagEdge);
        // The delay lets the loop start waiting before any space appears. One of two bytes is
        // read, hence the single free byte checked below.
        Helper reader([&] {
            mivo_delay_ms(10);
            receive_exactly(pipe.bobs_side, 1);
        });
        mivo_event_loop_run(loop);
        EXPECT_EQ(watch.space_calls, 1);
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 1u);

        pipe_detach_from_event_loop(pipe.alices_side);
        mivo_event_loop_free(loop);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

TEST_F(PipeTest, AsStdioPrintfSendsAndGetcharWaitsForTheWholeRead) {
    ASSERT_TRUE(run([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        std::string echoed;
        {
            Helper other([&] {
                // Redirects the stdio of this helper thread to Bob's side, so its printf comes out
                // at Alice's and its getchar takes what Alice sends.
                pipe_install_as_stdio(pipe.bobs_side);
                printf("value %d\n", 42);
                int first = getchar();
                int second = getchar();
                echoed = {char(first), char(second)};
                /* The pipe breaks: the read ends with nothing. */
                EXPECT_EQ(getchar(), -1);
            });
            EXPECT_EQ(receive_exactly(pipe.alices_side, 9), "value 42\n");
            mivo_delay_ms(10);
            pipe_send(pipe.alices_side, "o", 1);
            mivo_delay_ms(10);
            // Only one of the two characters has been sent, so the thread must still be waiting
            // for the second.
            EXPECT_FALSE(other.finished());
            pipe_send(pipe.alices_side, "k", 1);
            mivo_delay_ms(10);
            // Closed rather than freed: this ends the third getchar, while the handle stays valid
            // until the thread has been joined.
            pipe_close(pipe.alices_side);
        }
        EXPECT_EQ(echoed, "ok");
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

/* ---- Misuse ---- */

struct MisuseCase {
    const char* name;
    void (*body)();
};

void PrintTo(const MisuseCase& c, std::ostream* out) {
    *out << c.name;
}

// The crash is expected at the last call. The misuse bodies do no cleanup, because nothing after
// the failing check would run.
void free_while_attached() {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    MivoEventLoop* loop = mivo_event_loop_alloc();
    pipe_attach_to_event_loop(pipe.alices_side, loop);
    pipe_free(pipe.alices_side);
}

void attach_twice() {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    MivoEventLoop* loop = mivo_event_loop_alloc();
    pipe_attach_to_event_loop(pipe.alices_side, loop);
    pipe_attach_to_event_loop(pipe.alices_side, loop);
}

void detach_unattached() {
    pipe_detach_from_event_loop(pipe_alloc(4, 1).alices_side);
}

// The setter already fixes which event is meant, so its last argument may carry flags such as Edge
// but not a direction such as In.
void callback_with_direction() {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    pipe_attach_to_event_loop(pipe.alices_side, mivo_event_loop_alloc());
    pipe_set_data_arrived_callback(pipe.alices_side, on_data, MivoEventLoopEventIn);
}

void callback_unattached() {
    pipe_set_broken_callback(pipe_alloc(4, 1).alices_side, on_broken, MivoEventLoopEventFlagEdge);
}

/* Two threads sending on one side at once break the stream buffer's single-writer rule. */
void second_writer() {
    // One byte of room and no reader keep the first thread stuck inside its four-byte send, so
    // after the delay the second send surely overlaps it.
    PipeSideBundle pipe = pipe_alloc(1, 1);
    Helper first([&] { pipe_send(pipe.alices_side, "abcd", 4); }, "First");
    mivo_delay_ms(5);
    pipe_send(pipe.alices_side, "x", 1);
}

const MisuseCase kMisuseCases[] = {
    {"FreeWhileAttached", free_while_attached},
    {"AttachTwice", attach_twice},
    {"DetachUnattached", detach_unattached},
    {"CallbackWithDirection", callback_with_direction},
    {"CallbackUnattached", callback_unattached},
    {"SecondWriter", second_writer},
};

class PipeMisuseTest : public PipeTest, public ::testing::WithParamInterface<MisuseCase> {};

// Any crash is not enough: the output must contain the message of a failed mivo_check.
TEST_P(PipeMisuseTest, IsACheckCrash) {
    MIVO_EXPECT_CRASH(run(GetParam().body), "mivo_check failed");
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeMisuseTest, ::testing::ValuesIn(kMisuseCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
