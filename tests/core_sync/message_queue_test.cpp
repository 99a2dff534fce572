/*
 * Checks the message queue as a bounded first-in, first-out buffer, then its rules for waiting. In
 * a thread, a full or empty queue gives a resource error at once or a timeout error after the
 * requested ticks. In an interrupt, or with interrupts masked, a put with a timeout is refused
 * outright. Queues shared between jobs are allocated and freed in separate kernel runs around
 * them.
 */
#include "mivo/core/message_queue.h"

#include <atomic>

#include "sync_test.h"

using namespace sync_test;

namespace {

class MessageQueueTest : public SyncKernelTest {};

TEST_F(MessageQueueTest, MessagesComeOutInOrderAndCountsFollow) {
    ASSERT_TRUE(run([] {
        MivoMessageQueue* queue = mivo_message_queue_alloc(3, sizeof(uint32_t));
        EXPECT_EQ(mivo_message_queue_get_space(queue), 3u);
        for(uint32_t value : {11u, 22u, 33u}) EXPECT_EQ(mivo_message_queue_put(queue, &value, 0), MivoStatusOk);
        EXPECT_EQ(mivo_message_queue_get_count(queue), 3u);
        EXPECT_EQ(mivo_message_queue_get_space(queue), 0u);

        // All three places are taken, so this message is refused and must not push out an older
        // one.
        uint32_t extra = 44;
        EXPECT_EQ(mivo_message_queue_put(queue, &extra, 0), MivoStatusErrorResource);

        uint32_t out = 0;
        EXPECT_EQ(mivo_message_queue_get(queue, &out, 0), MivoStatusOk);
        EXPECT_EQ(out, 11u);
        EXPECT_EQ(mivo_message_queue_get(queue, &out, 0), MivoStatusOk);
        EXPECT_EQ(out, 22u);

        // One message, 33, is still queued here, and the reset discards it.
        EXPECT_EQ(mivo_message_queue_reset(queue), MivoStatusOk);
        EXPECT_EQ(mivo_message_queue_get_count(queue), 0u);
        EXPECT_EQ(mivo_message_queue_get_space(queue), 3u);
        mivo_message_queue_free(queue);
    }));
}

TEST_F(MessageQueueTest, FailedWaitsReportResourceWithoutTimeoutAndTimeoutAfterIt) {
    ASSERT_TRUE(run([] {
        // With a single place, one put is enough to go from empty to full, so both directions can
        // be made to wait.
        MivoMessageQueue* queue = mivo_message_queue_alloc(1, 8);
        char message[8] = "abcdefg";
        char out[8] = {};

        EXPECT_EQ(mivo_message_queue_get(queue, out, 0), MivoStatusErrorResource);
        MivoStatus status = MivoStatusOk;
        EXPECT_EQ(ticks_taken([&] { status = mivo_message_queue_get(queue, out, 10); }), 10u);
        EXPECT_EQ(status, MivoStatusErrorTimeout);

        ASSERT_EQ(mivo_message_queue_put(queue, message, 0), MivoStatusOk);
        EXPECT_EQ(ticks_taken([&] { status = mivo_message_queue_put(queue, message, 10); }), 10u);
        EXPECT_EQ(status, MivoStatusErrorTimeout);

        // The queue is full at this point, yet the null message is reported as a parameter error
        // and not as a lack of space.
        EXPECT_EQ(mivo_message_queue_put(queue, nullptr, 0), MivoStatusErrorParameter);
        EXPECT_EQ(mivo_message_queue_get(queue, nullptr, 0), MivoStatusErrorParameter);
        mivo_message_queue_free(queue);
    }));
}

TEST_F(MessageQueueTest, BlockedReaderGetsTheMessageOfAnotherThread) {
    MivoMessageQueue* queue = nullptr;
    ASSERT_TRUE(run([&] { queue = mivo_message_queue_alloc(2, sizeof(uint32_t)); }));
    std::atomic<uint32_t> received{0};
    mivo_test::Job reader = mivo_test::spawn([&] {
        uint32_t value = 0;
        EXPECT_EQ(mivo_message_queue_get(queue, &value, MivoWaitForever), MivoStatusOk);
        received = value;
    });
    // Lets the reader block on the empty queue first, so the message has to wake it.
    mivo_test::advance(3);
    EXPECT_FALSE(reader.done());
    ASSERT_TRUE(run([&] {
        uint32_t value = 0xC0FFEE;
        mivo_message_queue_put(queue, &value, 0);
    }));
    ASSERT_TRUE(reader.wait());
    EXPECT_EQ(received.load(), 0xC0FFEEu);
    ASSERT_TRUE(run([&] { mivo_message_queue_free(queue); }));
}

TEST_F(MessageQueueTest, InterruptsMayNotWaitAndNeverBlock) {
    MivoMessageQueue* queue = nullptr;
    ASSERT_TRUE(run([&] { queue = mivo_message_queue_alloc(1, sizeof(uint32_t)); }));
    const uint32_t value = 5;
    uint32_t out = 0;
    MivoStatus status = MivoStatusOk;

    // Refused because of the timeout alone: the queue is empty and has room, and the count below
    // shows nothing was stored.
    run_in_isr([&] { status = mivo_message_queue_put(queue, &value, 10); });
    EXPECT_EQ(status, MivoStatusErrorParameter);
    EXPECT_EQ(mivo_message_queue_get_count(queue), 0u);

    run_in_isr([&] { status = mivo_message_queue_get(queue, &out, 0); });
    EXPECT_EQ(status, MivoStatusErrorResource);

    run_in_isr([&] { status = mivo_message_queue_put(queue, &value, 0); });
    EXPECT_EQ(status, MivoStatusOk);
    // The one place is taken by the previous put, so the call fails at once instead of waiting.
    run_in_isr([&] { status = mivo_message_queue_put(queue, &value, 0); });
    EXPECT_EQ(status, MivoStatusErrorResource);

    // A reset is not allowed in an interrupt. The queued message stays, which the get below relies
    // on.
    run_in_isr([&] { status = mivo_message_queue_reset(queue); });
    EXPECT_EQ(status, MivoStatusErrorISR);

    run_in_isr([&] { status = mivo_message_queue_get(queue, &out, 0); });
    EXPECT_EQ(status, MivoStatusOk);
    EXPECT_EQ(out, value);
    ASSERT_TRUE(run([&] { mivo_message_queue_free(queue); }));
}

TEST_F(MessageQueueTest, MaskedInterruptsFollowTheInterruptRules) {
    ASSERT_TRUE(run([] {
        MivoMessageQueue* queue = mivo_message_queue_alloc(1, sizeof(uint32_t));
        const uint32_t value = 9;
        // The results are kept and compared after the section ends, so no test output is produced
        // while interrupts are masked.
        MivoStatus with_timeout;
        MivoStatus without_timeout;
        {
            MIVO_CRITICAL_SECTION();
            with_timeout = mivo_message_queue_put(queue, &value, 10);
            without_timeout = mivo_message_queue_put(queue, &value, 0);
        }
        EXPECT_EQ(with_timeout, MivoStatusErrorParameter);
        EXPECT_EQ(without_timeout, MivoStatusOk);
        // Only the put without a timeout stored its message.
        EXPECT_EQ(mivo_message_queue_get_count(queue), 1u);
        mivo_message_queue_free(queue);
    }));
}

// A queue needs at least one place and messages of at least one byte. The last case has a valid
// shape and fails because allocation is not allowed with interrupts masked.
TEST_F(MessageQueueTest, EmptyShapesAreFatal) {
    EXPECT_CHECK_CRASH(run([] { mivo_message_queue_alloc(0, 4); }));
    EXPECT_CHECK_CRASH(run([] { mivo_message_queue_alloc(4, 0); }));
    EXPECT_CHECK_CRASH(run([] {
        MIVO_CRITICAL_SECTION();
        mivo_message_queue_alloc(1, 1);
    }));
}

} // namespace
