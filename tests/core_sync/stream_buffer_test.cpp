/*
 * Checks how many bytes a stream buffer accepts, holds and hands back, from threads and from
 * interrupts. Sends and receives return a byte count rather than a status, so a partial transfer
 * shows as a smaller number and a timeout as 0. The buffer is allocated and freed inside kernel
 * threads, while the interrupt bodies work on the same handle in between.
 */
#include "mivo/core/stream_buffer.h"

#include <atomic>
#include <cstring>

#include "sync_test.h"

using namespace sync_test;

namespace {

class StreamBufferTest : public SyncKernelTest {};

TEST_F(StreamBufferTest, TheFullRequestedSizeFits) {
    ASSERT_TRUE(run([] {
        MivoStreamBuffer* buffer = mivo_stream_buffer_alloc(16, 1);
        const char data[] = "0123456789abcdefXYZ";
        EXPECT_EQ(mivo_stream_buffer_spaces_available(buffer), 16u);
        // The text has 19 characters without its terminator. Only the first 16 fit, and the call
        // returns that number instead of refusing the whole send.
        EXPECT_EQ(mivo_stream_buffer_send(buffer, data, 19, 0), 16u);
        EXPECT_EQ(mivo_stream_buffer_bytes_available(buffer), 16u);
        EXPECT_EQ(mivo_stream_buffer_spaces_available(buffer), 0u);

        char out[20] = {};
        EXPECT_EQ(mivo_stream_buffer_receive(buffer, out, 10, 0), 10u);
        EXPECT_EQ(std::memcmp(out, data, 10), 0);
        // Ten of the 16 bytes were read, so the reset still has six to discard.
        EXPECT_EQ(mivo_stream_buffer_reset(buffer), MivoStatusOk);
        EXPECT_EQ(mivo_stream_buffer_bytes_available(buffer), 0u);
        mivo_stream_buffer_free(buffer);
    }));
}

TEST_F(StreamBufferTest, ReceiveWaitsUpToTheTimeoutOnAnEmptyBuffer) {
    ASSERT_TRUE(run([] {
        MivoStreamBuffer* buffer = mivo_stream_buffer_alloc(8, 1);
        char out[4];
        // Receiving into four bytes cannot yield 99, so the 0 checked below must come from the
        // call.
        size_t read = 99;
        EXPECT_EQ(ticks_taken([&] { read = mivo_stream_buffer_receive(buffer, out, sizeof(out), 10); }), 10u);
        EXPECT_EQ(read, 0u);
        mivo_stream_buffer_free(buffer);
    }));
}

TEST_F(StreamBufferTest, ResetFailsWhileAThreadIsBlockedOnTheBuffer) {
    MivoStreamBuffer* buffer = nullptr;
    ASSERT_TRUE(run([&] { buffer = mivo_stream_buffer_alloc(8, 1); }));
    std::atomic<size_t> read{0};
    mivo_test::Job reader = mivo_test::spawn([&] {
        char out[4];
        read = mivo_stream_buffer_receive(buffer, out, sizeof(out), MivoWaitForever);
    });
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(mivo_stream_buffer_reset(buffer), MivoStatusError);
        // Two bytes are enough to wake the reader, although it asked for four; it returns with 2.
        EXPECT_EQ(mivo_stream_buffer_send(buffer, "ab", 2, 0), 2u);
    }));
    // The reader has to be out of its receive before the second reset, which then succeeds.
    ASSERT_TRUE(reader.wait());
    EXPECT_EQ(read.load(), 2u);
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(mivo_stream_buffer_reset(buffer), MivoStatusOk);
        mivo_stream_buffer_free(buffer);
    }));
}

TEST_F(StreamBufferTest, InterruptsSendAndReceiveWithoutBlocking) {
    MivoStreamBuffer* buffer = nullptr;
    ASSERT_TRUE(run([&] { buffer = mivo_stream_buffer_alloc(4, 1); }));
    size_t written = 0;
    size_t read = 0;
    // Zeroed and larger than the buffer, so the four bytes read end in a terminator for the string
    // comparison.
    char out[8] = {};
    // In an interrupt MivoWaitForever does not wait: four of the six bytes fit and the call
    // returns 4.
    run_in_isr([&] { written = mivo_stream_buffer_send(buffer, "abcdef", 6, MivoWaitForever); });
    EXPECT_EQ(written, 4u);
    run_in_isr([&] { read = mivo_stream_buffer_receive(buffer, out, sizeof(out), MivoWaitForever); });
    EXPECT_EQ(read, 4u);
    EXPECT_STREQ(out, "abcd");
    ASSERT_TRUE(run([&] { mivo_stream_buffer_free(buffer); }));
}

TEST_F(StreamBufferTest, ImpossibleShapesAreFatal) {
    EXPECT_CHECK_CRASH(run([] { mivo_stream_buffer_alloc(0, 0); }));
    // The second number, 5, may not exceed the size of 4.
    EXPECT_CHECK_CRASH(run([] { mivo_stream_buffer_alloc(4, 5); }));
}

} // namespace
