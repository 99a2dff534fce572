/*
 * Checks the handshake in which a caller sends a request through a queue and sleeps until the
 * service thread unlocks the lock carried in it. The service is held back by a flag, so the test
 * can see the caller still blocked before letting the answer through.
 */
#include "mivo/core/api_lock.h"

#include <atomic>

#include "mivo/core/message_queue.h"
#include "sync_test.h"

using namespace sync_test;

namespace {

class ApiLockTest : public SyncKernelTest {};

struct Request {
    MivoApiLock lock;
    // Points to a local variable of the caller, valid because the caller does not return before
    // the unlock.
    int* answer;
};

TEST_F(ApiLockTest, CallerWaitsUntilTheServiceHasHandledTheMessage) {
    MivoMessageQueue* queue = nullptr;
    ASSERT_TRUE(run([&] { queue = mivo_message_queue_alloc(1, sizeof(Request)); }));

    std::atomic<bool> service_may_answer{false};
    mivo_test::Job service = mivo_test::spawn([&] {
        Request request;
        mivo_message_queue_get(queue, &request, MivoWaitForever);
        while(!service_may_answer) mivo_delay_tick(1);
        *request.answer = 42;
        // Must come after the answer is written, since it lets the caller read it.
        mivo_api_lock_unlock(request.lock);
    });

    std::atomic<int> seen{0};
    mivo_test::Job caller = mivo_test::spawn([&] {
        int answer = 0;
        Request request = {mivo_api_lock_alloc_locked(), &answer};
        mivo_message_queue_put(queue, &request, MivoWaitForever);
        mivo_api_lock_wait_unlock_and_free(request.lock);
        seen = answer;
    });

    mivo_test::advance(20);
    EXPECT_FALSE(caller.done());
    service_may_answer = true;
    ASSERT_TRUE(service.wait());
    ASSERT_TRUE(caller.wait());
    EXPECT_EQ(seen.load(), 42);
    ASSERT_TRUE(run([&] { mivo_message_queue_free(queue); }));
}

} // namespace
