/* The publisher's pacing: pending state per transport, rate limits, pause, heartbeats, and the
 * messages the transports receive. */
#include "mivo/core/kernel.h"
#include "mivo_hal_rtc.h"
#include "publisher_fixture.h"

using namespace publisher_test;
using proto_reader::Field;

namespace {

// The period in milliseconds, then how many messages may pass within it.
constexpr RateLimiterLimit kOnePerSecond = {1000, 1};
constexpr RateLimiterLimit kUnlimited = {0, 0};

// Walks down by field number: 3 is the brightness in the update, 2 its manual setting, 1 the
// value. The numbers are written out, so a renumbered schema fails here.
uint64_t manual_brightness_of(const std::vector<Field>& update) {
    const auto brightness = proto_reader::parse(proto_reader::first(update, 3).bytes);
    return proto_reader::first(proto_reader::parse(proto_reader::first(brightness, 2).bytes), 1).value;
}

int64_t encoder_delta_of(const std::vector<Field>& update) {
    const auto input = proto_reader::parse(proto_reader::first(update, 11).bytes);
    const auto encoder = proto_reader::parse(proto_reader::first(input, 3).bytes);
    // The delta is a zigzag varint, in which -1 travels as 1 and 1 as 2; the raw value would be
    // wrong for both.
    return proto_reader::zigzag(proto_reader::first(encoder, 1).value);
}

} // namespace

TEST_F(PublisherTest, HeartbeatWithNothingPendingHoldsOnlyTheTimestamp) {
    Sink sink;
    add(&sink, kUnlimited);
    // With a heartbeat at most 991 ms after the last, 2100 ms leave room for two.
    ASSERT_TRUE(mivo_test::advance_until([&] { return sink.count() >= 2; }, 2100));
    const auto messages = sink.messages();
    /* About once a second, below one second apart. */
    EXPECT_LE(messages[1].tick - messages[0].tick, 991u);
    const auto fields = proto_reader::parse(messages[0].bytes);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].number, 1u);
    // Wire type 1 is a fixed 64-bit value, so the timestamp is not a varint.
    EXPECT_EQ(fields[0].wire_type, 1u);
    /* UNIX milliseconds of the clock, when the message was built. */
    uint64_t now = 0;
    ASSERT_TRUE(mivo_test::run([&now] { now = mivo_hal_rtc_get_timestamp_ms(); }));
    EXPECT_LE(fields[0].value, now);
    // The message was built somewhere within the time advanced above, so its stamp may lag the
    // clock by up to 2100 ms but never lead it.
    EXPECT_GE(fields[0].value + 2100, now);
}

TEST_F(PublisherTest, TwoChangesInOneWindowArriveAsOneMessageWithTheLatestValueAtTheWindowsEnd) {
    Sink sink;
    add(&sink, kOnePerSecond);
    schedule([] { return brightness_update(10); });
    // The first update finds an unused window and goes out without any time passing. It also
    // spends the window's one message, so the next two have to wait.
    ASSERT_EQ(sink.count(), 1u);
    const uint32_t window_start = sink.messages()[0].tick;
    schedule([] { return brightness_update(20); });
    schedule([] { return brightness_update(30); });
    EXPECT_EQ(sink.count(), 1u);
    ASSERT_TRUE(mivo_test::advance_until([&] { return sink.count() == 2; }, 1100));
    const auto messages = sink.messages();
    /* Served by the window's end, not by the next heartbeat (991 ms after the publisher
     * started, which the limit holds back). */
    EXPECT_EQ(messages[1].tick - window_start, 1000u);
    const auto updates = updates_of(messages[1].bytes);
    // Both waiting changes are of one kind, so the later replaces the earlier: only 30 arrives and
    // 20 is never seen.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(kind_of(updates[0]), 3u);
    EXPECT_EQ(manual_brightness_of(updates[0]), 30u);
}

TEST_F(PublisherTest, InputsWithinAWindowArriveInOrderBeforeTheStateUpdates) {
    Sink sink;
    add(&sink, kOnePerSecond);
    schedule([] { return brightness_update(1); });
    ASSERT_EQ(sink.count(), 1u);
    // Scheduled before the encoder steps, yet expected after them: inputs are queued one by one,
    // state is kept as the latest value per kind, and the message lists the queue first.
    schedule([] { return brightness_update(40); });
    schedule([] { return encoder_update(1); });
    schedule([] { return encoder_update(-1); });
    schedule([] { return encoder_update(1); });
    ASSERT_TRUE(mivo_test::advance_until([&] { return sink.count() == 2; }, 1100));
    const auto updates = updates_of(sink.messages()[1].bytes);
    ASSERT_EQ(updates.size(), 4u);
    // The steps stay separate. Merged into a sum they would read as a single step of 1, and the
    // turn back would be lost.
    const int64_t deltas[] = {1, -1, 1};
    for(size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kind_of(updates[i]), 11u) << i;
        EXPECT_EQ(encoder_delta_of(updates[i]), deltas[i]) << i;
    }
    EXPECT_EQ(kind_of(updates[3]), 3u);
}

TEST_F(PublisherTest, RateLimitsBoundTheMessagesOfEveryWindow) {
    struct Case {
        RateLimiterLimit limit;
        size_t updates;
        size_t expected_at_once;
    };
    const Case cases[] = {
        {{1000, 11}, 30, 11},
        {{1000, 2}, 5, 2},
        {{0, 0}, 7, 7}, /* period 0: every message passes */
    };
    for(const Case& c : cases) {
        Sink sink;
        const StatePublisherTransportHandle handle = add(&sink, c.limit);
        for(size_t i = 0; i < c.updates; ++i) schedule([i] { return brightness_update(static_cast<uint32_t>(i)); });
        // No time is advanced, so the updates fall into one window. With 30 updates and a limit of
        // 11, eleven pass at once and the rest are merged into the pending state.
        EXPECT_EQ(sink.count(), c.expected_at_once) << c.limit.max_packet_count;
        StatePublisher* p = publisher;
        // The sink dies at the end of this pass, so its transport has to go first; the publisher
        // would otherwise call back into a dead object.
        ASSERT_TRUE(mivo_test::run([p, handle] { state_publisher_del_transport(p, handle); }));
    }
}

TEST_F(PublisherTest, APausedTransportReceivesNothingAndGetsEveryPendingKindAtOnceOnResume) {
    Sink sink;
    // Eleven messages per window are plenty here, so what holds the updates back is the pause and
    // not the limit.
    const StatePublisherTransportHandle handle = add(&sink, {1000, 11});
    StatePublisher* p = publisher;
    ASSERT_TRUE(mivo_test::run([p, handle] { state_publisher_set_paused(p, handle, true); }));
    schedule([] { return brightness_update(5); });
    schedule([] { return encoder_update(-1); });
    schedule([] {
        StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_audio_volume_tag);
        state_update_message(update)->state.audio_volume.volume = 70;
        return update;
    });
    // Long enough for about three heartbeats, had the transport been running.
    mivo_test::advance(3000);
    EXPECT_EQ(sink.count(), 0u) << "neither updates nor heartbeats while paused";
    ASSERT_TRUE(mivo_test::run([p, handle] { state_publisher_set_paused(p, handle, false); }));
    // Resuming sends by itself, with no time advanced and no new update. The three kinds share one
    // message: the input first, then brightness (3) and volume (4).
    ASSERT_EQ(sink.count(), 1u);
    const auto updates = updates_of(sink.messages()[0].bytes);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(kind_of(updates[0]), 11u);
    EXPECT_EQ(kind_of(updates[1]), 3u);
    EXPECT_EQ(kind_of(updates[2]), 4u);
}

TEST_F(PublisherTest, UpdatesReachOnlyTheClassesTheyAreScheduledFor) {
    Sink web;
    Sink mqtt;
    add(&web, kUnlimited, StatePublisherTransportClassWebSocket);
    add(&mqtt, kUnlimited, StatePublisherTransportClassMQTT);
    schedule([] { return brightness_update(3); }, StreamFlagMQTT);
    // A message without updates would count as well, so this also shows that the other class is
    // not woken with an empty one.
    EXPECT_EQ(web.count(), 0u);
    ASSERT_EQ(mqtt.count(), 1u);
    EXPECT_EQ(updates_of(mqtt.messages()[0].bytes).size(), 1u);
}

TEST_F(PublisherTest, AFullInputQueueIsEmptiedAndKeepsTheNewest) {
    Sink sink;
    const StatePublisherTransportHandle handle = add(&sink, kOnePerSecond);
    StatePublisher* p = publisher;
    // Paused so that nothing drains the queue while it is being filled.
    ASSERT_TRUE(mivo_test::run([p, handle] { state_publisher_set_paused(p, handle, true); }));
    mivo_test::LogCapture log;
    for(int i = 0; i < STATE_PUBLISHER_SEQ_UPDATES_MAX + 1; ++i) {
        // The first updates fill the queue with steps of 1; only the one that no longer fits is
        // -1, which makes it recognisable.
        schedule([i] { return encoder_update(i == STATE_PUBLISHER_SEQ_UPDATES_MAX ? -1 : 1); });
    }
    EXPECT_NE(log.text().find("Sequential updates full, dropping"), std::string::npos);
    ASSERT_TRUE(mivo_test::run([p, handle] { state_publisher_set_paused(p, handle, false); }));
    ASSERT_EQ(sink.count(), 1u);
    const auto updates = updates_of(sink.messages()[0].bytes);
    // On overflow the whole queue is dropped, not just its oldest entry, and the new update then
    // starts an empty one. Hence a single update, with delta -1.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(encoder_delta_of(updates[0]), -1);
}

TEST_F(PublisherTest, ASeventeenthTransportIsACrash) {
    // The loop runs up to and including the maximum, so it asks for one slot more than there are,
    // and the last add has to crash with this text.
    MIVO_EXPECT_CRASH(
        {
            Sink sink;
            for(int i = 0; i <= STATE_PUBLISHER_TRANSPORTS_MAX; ++i) add(&sink, kUnlimited);
        },
        "No free transport slot");
}

TEST(StateMessage, TheRefusalMessageCarriesTheErrorAndNoUpdates) {
    // Building the message needs no publisher, so this test does without the fixture and starts
    // and shuts down the kernel itself.
    mivo_test::boot();
    mivo_test::start();
    EXPECT_TRUE(mivo_test::run([] {
        SharedByteArray* out = shared_byte_array_alloc();
        ASSERT_TRUE(state_publisher_serialize_error_message(out, ZLB_Error_Severity_WARNING,
            ZLB_Error_Cause_RESOURCE_LIMIT));
        // Copied before the array is released, as the parsing below still reads the bytes.
        const std::string bytes(reinterpret_cast<const char*>(shared_byte_array_data(out)), shared_byte_array_size(out));
        shared_byte_array_unref(out);
        const auto fields = proto_reader::parse(bytes);
        // Field 2 holds the updates and field 3 the error, so a client can tell a refusal from
        // ordinary state by which one is present.
        EXPECT_FALSE(proto_reader::has(fields, 2));
        ASSERT_TRUE(proto_reader::has(fields, 3));
        const auto error = proto_reader::parse(proto_reader::first(fields, 3).bytes);
        EXPECT_EQ(proto_reader::first(error, 2).value, static_cast<uint64_t>(ZLB_Error_Severity_WARNING));
    }));
    mivo_test::shutdown();
}
