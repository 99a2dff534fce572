/*
 * Checks the order in which a channel calls its subscribers and the misuse it refuses. Subscribers
 * append to one shared list of calls, so comparing that list verifies who was called, in what
 * order and with which message. Subscriptions are ended before their channel is freed; the crash
 * tests skip that cleanup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mivo/core/pubsub.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class PubSubTest : public mivo_test::KernelTest {};

struct Call {
    std::string subscriber;
    const void* message;
    // Messages are compared by address, so a match means that the publisher's own pointer was
    // delivered.
    bool operator==(const Call& other) const = default;
};

struct Subscriber {
    std::string name;
    // Shared by the subscribers of a test, so that the order between them is recorded.
    std::vector<Call>* calls;
};

void on_message(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    subscriber->calls->push_back({subscriber->name, message});
}

TEST_F(PubSubTest, PublishCallsTheNewestSubscriberFirstAndUnsubscribedOnesNoMore) {
    ASSERT_TRUE(run([] {
        std::vector<Call> calls;
        Subscriber first{"first", &calls}, second{"second", &calls}, third{"third", &calls};
        MivoPubSub* pubsub = mivo_pubsub_alloc();
        MivoPubSubSubscription* s1 = mivo_pubsub_subscribe(pubsub, on_message, &first);
        MivoPubSubSubscription* s2 = mivo_pubsub_subscribe(pubsub, on_message, &second);
        MivoPubSubSubscription* s3 = mivo_pubsub_subscribe(pubsub, on_message, &third);

        int event = 7;
        mivo_pubsub_publish(pubsub, &event);
        EXPECT_EQ(calls, (std::vector<Call>{{"third", &event}, {"second", &event}, {"first", &event}}));

        calls.clear();
        // Taking out the middle one shows that the remaining two keep their order. The null
        // message that follows is delivered like any other.
        mivo_pubsub_unsubscribe(pubsub, s2);
        mivo_pubsub_publish(pubsub, nullptr);
        EXPECT_EQ(calls, (std::vector<Call>{{"third", nullptr}, {"first", nullptr}}));

        mivo_pubsub_unsubscribe(pubsub, s3);
        mivo_pubsub_unsubscribe(pubsub, s1);
        calls.clear();
        mivo_pubsub_publish(pubsub, &event);
        EXPECT_TRUE(calls.empty());
        mivo_pubsub_free(pubsub);
    }));
}

TEST_F(PubSubTest, UnsubscribingAStrangerCrashes) {
    MIVO_EXPECT_CRASH(run([] {
        MivoPubSub* mine = mivo_pubsub_alloc();
        MivoPubSub* other = mivo_pubsub_alloc();
        std::vector<Call> calls;
        Subscriber subscriber{"s", &calls};
        // The subscription belongs to the other channel, so ending it through this one must fail
        // the check.
        MivoPubSubSubscription* subscription = mivo_pubsub_subscribe(other, on_message, &subscriber);
        mivo_pubsub_unsubscribe(mine, subscription);
    }),
        "mivo_check failed");
}

TEST_F(PubSubTest, ASubscriberThatPublishesToItsOwnChannelCrashesInsteadOfHanging) {
    MIVO_EXPECT_CRASH(run([] {
        // Static so that the callback, which cannot capture, can reach the channel it publishes
        // to.
        static MivoPubSub* pubsub = mivo_pubsub_alloc();
        // The callback publishes while the outer publish is still going on, and that nested call
        // is the one that must crash.
        mivo_pubsub_subscribe(pubsub, [](const void*, void*) { mivo_pubsub_publish(pubsub, nullptr); }, nullptr);
        mivo_pubsub_publish(pubsub, nullptr);
    }),
        "mivo_check failed");
}

} // namespace
