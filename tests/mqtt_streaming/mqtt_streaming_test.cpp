/* The streaming service between a stand-in cloud link and a publisher without sources, in
 * stepped time: a request starts, renews and stops the stream, its expiry and a lost connection
 * end it, and a stalled link never holds up the publisher. */
#include <gtest/gtest.h>

#include "fake_mqtt.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mqtt_streaming_i.h"
#include "publisher_fixture.h"

namespace {

using publisher_test::PublisherTest;

constexpr char kLimit2PerSecond[] = R"({"message_limits":{"max_count":2,"interval_s":1}})";
constexpr char kTopic[] = "stream/abc";

class MqttStreamingTest : public PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        mivo_test::LastingSetUp set_up;
        StatePublisher* p = publisher;
        ASSERT_TRUE(mivo_test::run([p] {
            fake_mqtt::start();
            mivo_record_create(STATE_PUBLISHER_RECORD, p);
        }));
        MqttStreamingSrv** out = &srv;
        service_ = std::make_unique<mivo_test::Job>(mivo_test::spawn(
            [out] {
                MqttStreamingSrv* s = mqtt_streaming_alloc();
                *out = s;
                mivo_event_loop_run(s->event_loop);
            },
            {.name = "MqttStreamingSrv"}));
        ASSERT_TRUE(mivo_test::advance_until([this] { return srv != nullptr && !fake_mqtt::subscriptions().empty(); }, 100));
    }

    void TearDown() override {
        /* The service lives for the rest of the boot; its stream must not outlive the publisher. */
        request("");
        fake_mqtt::hold_publishes(false);
        mivo_test::advance_until([this] { return !streaming(); }, 100);
        mivo_test::allow_heap_growth("the streaming service stays for the rest of the boot");
        PublisherTest::TearDown();
    }

    void request(const std::string& payload, uint32_t expiry_s = 0, const std::string& topic = kTopic) {
        fake_mqtt::Incoming message{"stream-request", payload, topic, "", expiry_s};
        fake_mqtt::inject_messages({message});
        ASSERT_TRUE(mivo_test::advance_until([] { return fake_mqtt::delivered(); }, 100));
        mivo_test::advance(5);
    }

    bool streaming() {
        bool running = false;
        MqttStreamingSrv* s = srv;
        mivo_test::run([&] { running = s->has_transport; });
        return running;
    }

    size_t sent() { return fake_mqtt::payloads(kTopic).size(); }

    MqttStreamingSrv* srv = nullptr;

private:
    std::unique_ptr<mivo_test::Job> service_;
};

TEST_F(MqttStreamingTest, StreamsStateMessagesToTheResponseTopicAtQosZero) {
    request(kLimit2PerSecond);
    ASSERT_TRUE(mivo_test::advance_until([this] { return sent() >= 2; }, 3000));
    for(const fake_mqtt::Publication& publication : fake_mqtt::publications()) {
        EXPECT_EQ(publication.topic, kTopic);
        EXPECT_EQ(publication.qos, MqttQosAtMostOnce);
        EXPECT_FALSE(publication.payload.empty());
    }
}

TEST_F(MqttStreamingTest, KeepsToTheRequestedLimit) {
    request(kLimit2PerSecond);
    fake_mqtt::clear_publications();
    for(int i = 0; i < 20; ++i) {
        schedule([i] { return publisher_test::brightness_update(static_cast<uint32_t>(i)); });
        mivo_test::advance(10);
    }
    /* 200 ms of twenty updates: one window, at most two messages. */
    EXPECT_LE(sent(), 2u);
    EXPECT_GE(sent(), 1u);
}

TEST_F(MqttStreamingTest, AnEmptyRequestStopsAtOnce) {
    request(kLimit2PerSecond);
    ASSERT_TRUE(streaming());
    request("");
    EXPECT_FALSE(streaming());
    fake_mqtt::clear_publications();
    mivo_test::advance(3000);
    EXPECT_EQ(sent(), 0u);
}

TEST_F(MqttStreamingTest, EndsAtTheExpiryUnlessRenewed) {
    request(kLimit2PerSecond, 3);
    mivo_test::advance(2000);
    request(kLimit2PerSecond, 3); /* renews: 3 s from now */
    mivo_test::advance(2000);
    EXPECT_TRUE(streaming());
    mivo_test::advance(1100);
    EXPECT_FALSE(streaming());
}

TEST_F(MqttStreamingTest, TheDefaultExpiryIsAMinute) {
    request(kLimit2PerSecond);
    mivo_test::advance(59000);
    EXPECT_TRUE(streaming());
    mivo_test::advance(1100);
    EXPECT_FALSE(streaming());
}

TEST_F(MqttStreamingTest, ALostConnectionStopsTheStream) {
    request(kLimit2PerSecond);
    fake_mqtt::announce_status(MqttStatusConnectedLinked);
    mivo_test::advance(10);
    EXPECT_TRUE(streaming());
    fake_mqtt::announce_status(MqttStatusNotConnected);
    EXPECT_TRUE(mivo_test::advance_until([this] { return !streaming(); }, 100));
}

TEST_F(MqttStreamingTest, ARequestWithoutResponseTopicIsDropped) {
    request(kLimit2PerSecond, 0, "");
    EXPECT_FALSE(streaming());
}

TEST_F(MqttStreamingTest, AStalledLinkDoesNotHoldUpThePublisher) {
    publisher_test::Sink other;
    add(&other, {0, 0});
    request(kLimit2PerSecond);
    fake_mqtt::hold_publishes(true);
    /* Heartbeats keep reaching the other transport while the link cannot send; a callback
     * that waited for the link would stop them, and this would time out. */
    other.clear();
    EXPECT_TRUE(mivo_test::advance_until([&] { return other.count() >= 5; }, 8000));
    fake_mqtt::hold_publishes(false);
}

} // namespace
