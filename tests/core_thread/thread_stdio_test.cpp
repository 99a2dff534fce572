/*
 * Checks a thread's stdout line buffer and stdin callback from bodies run through `run`, comparing
 * the exact chunks delivered and not just the joined text. The stdout tests with a sink install
 * `record_write` and a local vector as its context, then write and compare. A sink set in one body
 * serves that body's thread, and whatever the thread still holds is flushed when it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class ThreadStdioTest : public mivo_test::KernelTest {};

// One call becomes one element, so chunk boundaries stay visible. Building the string from pointer
// and size keeps zero bytes and needs no terminator.
void record_write(const char* data, size_t size, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(data, size);
}

struct StdoutCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> sink_calls;
    std::string held; /* still in the line buffer afterwards */
};

void PrintTo(const StdoutCase& c, std::ostream* out) {
    *out << c.name;
}

// A newline releases the text up to and including it, and the rest stays held. "one\ntwo\nthr"
// gives two calls and leaves "thr". Text held from an earlier write goes out as its own call, so
// "ab" and "c\n" arrive as two chunks.
const StdoutCase kStdoutCases[] = {
    {"LineInTwoPieces", {"ab", "c\n"}, {"ab", "c\n"}, ""},
    {"NewlineInTheMiddle", {"a\nb"}, {"a\n"}, "b"},
    {"WholeLineAtOnce", {"xyz\n"}, {"xyz\n"}, ""},
    {"SeveralLinesInOneWrite", {"one\ntwo\nthr"}, {"one\n", "two\n"}, "thr"},
    {"EmptyWriteFlushes", {"pending", ""}, {"pending"}, ""},
    {"BinaryBytesPassUnchanged", {std::string("a\0b", 3), "\n"}, {std::string("a\0b", 3), "\n"}, ""},
};

class ThreadStdoutTest : public ThreadStdioTest, public ::testing::WithParamInterface<StdoutCase> {};

TEST_P(ThreadStdoutTest, IsLineBuffered) {
    const StdoutCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        std::vector<std::string> calls;
        mivo_thread_set_stdout_callback(record_write, &calls);
        for(const std::string& write : c.writes) {
            // The full size is reported even when part of the text is only held.
            EXPECT_EQ(mivo_thread_stdout_write(write.data(), write.size()), write.size());
        }
        EXPECT_EQ(calls, c.sink_calls);

        // Clearing separates what the flush delivers from what the writes did. With nothing held,
        // the flush must make no call, not an empty one.
        calls.clear();
        mivo_thread_stdout_flush();
        std::vector<std::string> held;
        if(!c.held.empty()) held.push_back(c.held);
        EXPECT_EQ(calls, held);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadStdoutTest, ::testing::ValuesIn(kStdoutCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadStdioTest, ANewSinkGetsWhatFollowsAndTheOldOneWhatWasHeld) {
    ASSERT_TRUE(run([] {
        std::vector<std::string> first, second;
        mivo_thread_set_stdout_callback(record_write, &first);
        mivo_thread_stdout_write("part", 4);
        mivo_thread_set_stdout_callback(record_write, &second);
        mivo_thread_stdout_write("\n", 1);
        EXPECT_EQ(first, std::vector<std::string>{"part"});
        EXPECT_EQ(second, std::vector<std::string>{"\n"});
    }));
}

TEST_F(ThreadStdioTest, WithoutSinkOutputGoesRawIntoTheLog) {
    // The capture outlives the run, so it also sees the flush at the thread's end.
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([] {
        mivo_thread_stdout_write("raw\n", 4);
        mivo_thread_stdout_write("tail", 4);
    }));
    /* The thread's end flushes what it held. */
    EXPECT_EQ(log.writes(), (std::vector<std::string>{"raw\n", "tail"}));
}

TEST_F(ThreadStdioTest, StdinAsksTheCallbackWithTheTimeout) {
    ASSERT_TRUE(run([] {
        char buffer[8] = {};
        // With no callback set, a read yields 0 bytes despite its timeout.
        EXPECT_EQ(mivo_thread_stdin_read(buffer, sizeof(buffer), 10), 0u);

        struct Asked {
            size_t size = 0;
            MivoWait timeout = 0;
        } asked;
        mivo_thread_set_stdin_callback([](char* out, size_t size, MivoWait timeout, void* context) -> size_t {
            auto* asked = static_cast<Asked*>(context);
            asked->size = size;
            asked->timeout = timeout;
            memcpy(out, "key", 3);
            return 3;
        }, &asked);
        // The callback gets the requested 4, not the buffer's 8, and its result of 3 is what the
        // reader gets.
        EXPECT_EQ(mivo_thread_stdin_read(buffer, 4, 25), 3u);
        EXPECT_EQ(asked.size, 4u);
        EXPECT_EQ(asked.timeout, 25u);
        EXPECT_EQ(std::string(buffer, 3), "key");
    }));
}

} // namespace
