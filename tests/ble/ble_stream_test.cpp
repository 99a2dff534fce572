/* The BLE stream to a paired phone: state messages cut into 237-byte chunks and reassembled by
 * the phone, one a second as the publisher paces them; the stream runs only while a paired phone
 * is connected. The state publisher is a test record here: it takes the transport and hands out
 * the messages the test makes. */
#include <mutex>

#include "ble_fixture.h"
#include "mivo/core/record.h"
#include "state_publisher.h"

namespace {

// Stands in for the state publisher and records how the stream registered with it. The stream's
// side writes it and the test reads it, so its fields are shared under the lock.
struct FakePublisher {
    std::mutex lock;
    int transports = 0;
    // Starts at the Max value, which is not a transport, so a registration that never happened
    // cannot look like a BLE one.
    StatePublisherTransportClass transport_class = StatePublisherTransportClassMax;
    uint32_t frame_interval_ms = 0;
    RateLimiterLimit limit = {};
    StatePublisherPublishCb callback = nullptr;
    void* context = nullptr;
};
FakePublisher g_publisher;

} // namespace

StatePublisherTransportHandle state_publisher_add_transport(StatePublisher*, StatePublisherTransportClass transport_class,
    uint32_t frame_interval_ms, RateLimiterLimit limit, StatePublisherPublishCb callback, void* context) {
    std::lock_guard guard(g_publisher.lock);
    g_publisher.transports++;
    g_publisher.transport_class = transport_class;
    g_publisher.frame_interval_ms = frame_interval_ms;
    g_publisher.limit = limit;
    g_publisher.callback = callback;
    g_publisher.context = context;
    // An arbitrary fixed handle; the removal below checks that the stream gives back the same one.
    return 3;
}

void state_publisher_del_transport(StatePublisher*, StatePublisherTransportHandle handle) {
    EXPECT_EQ(handle, 3);
    std::lock_guard guard(g_publisher.lock);
    g_publisher.transports--;
    // With the callback cleared, a message published after the removal goes nowhere instead of
    // into a stopped stream.
    g_publisher.callback = nullptr;
}

namespace {

class BleStreamTest : public BleTest {
protected:
    void SetUp() override {
        BleTest::SetUp();
        ASSERT_TRUE(start_ble());
        // The record is created after the service is up, so the service must start without a
        // publisher and find it later.
        EXPECT_TRUE(link_test::run([] { mivo_record_create(STATE_PUBLISHER_RECORD, &g_publisher); }));
    }
    void TearDown() override {
        /* The stream lets go of the publisher's record before it goes. */
        if(status() >= BleServiceStatusAdvertising && status() <= BleServiceStatusConnected) {
            // Stopping ends the stream, which then removes its transport. In Ready or Error there
            // is nothing to stop, and a failing call would spoil the test's result.
            EXPECT_TRUE(call([](Ble* b) { return ble_stop(b); }));
        }
        EXPECT_TRUE(link_test::run([] { mivo_record_destroy(STATE_PUBLISHER_RECORD); }));
        BleTest::TearDown();
    }

    static int transports() {
        std::lock_guard guard(g_publisher.lock);
        return g_publisher.transports;
    }

    /* The publisher's thread hands a message over, as its pacing allows. */
    static void publish(const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(link_test::run([&] {
            SharedByteArray* message = shared_byte_array_alloc();
            ASSERT_TRUE(shared_byte_array_assign(message, bytes.data(), bytes.size()));
            // Held through the callback, so the transport cannot be removed in the middle of a
            // hand-over. The lock is not recursive: the callback must not add or remove a
            // transport on this thread.
            std::lock_guard guard(g_publisher.lock);
            if(g_publisher.callback != nullptr) g_publisher.callback(message, g_publisher.context);
            shared_byte_array_unref(message);
        }));
    }

    static std::vector<uint8_t> message_of(size_t size, uint8_t seed) {
        std::vector<uint8_t> out(size);
        // Each byte is 7 more than the last, wrapping at 256, and the pattern repeats only after
        // 256 bytes. With seed 1, byte 0 is 1 and byte 231 is 82, so swapped chunks would not
        // match.
        for(size_t i = 0; i < size; i++) out[i] = uint8_t(seed + i * 7);
        return out;
    }
};

TEST_F(BleStreamTest, MessagesReassembleOnThePhoneOneASecond) {
    ASSERT_TRUE(link_phone(true));
    // The stream registers some time after the phone is connected, and a message published before
    // that would be dropped.
    ASSERT_TRUE(mivo_test::advance_until([] { return transports() == 1; }, 1000));
    EXPECT_EQ(g_publisher.transport_class, StatePublisherTransportClassBLE);
    EXPECT_EQ(g_publisher.frame_interval_ms, 1000u);
    EXPECT_EQ(g_publisher.limit.period_ms, 1000u);
    EXPECT_EQ(g_publisher.limit.max_packet_count, 1u);
    // The sizes sit around the 231 bytes of payload a chunk holds: several chunks, a short one,
    // exactly one full chunk, and one byte too many, which needs a second.
    const std::vector<std::vector<uint8_t>> sent = {message_of(500, 1), message_of(12, 2), message_of(231, 3),
        message_of(232, 4)};
    for(const auto& message : sent) {
        publish(message);
        // The fake does no pacing of its own, so the test keeps to the promised interval itself.
        mivo_test::advance(1000);
    }
    const SimBlePhoneInbox inbox = sim_coprocessor_ble_phone_inbox();
    EXPECT_EQ(inbox.messages, sent);
    EXPECT_EQ(inbox.bad_chunks, 0u);
    /* 3 + 1 + 1 + 2 chunks, each 237 bytes whole. */
    EXPECT_EQ(inbox.chunks, 7u);
}

TEST_F(BleStreamTest, AFiveHundredByteMessageIsThreeChunks) {
    ASSERT_TRUE(link_phone(true));
    ASSERT_TRUE(mivo_test::advance_until([] { return transports() == 1; }, 1000));
    publish(message_of(500, 9));
    mivo_test::advance(500);
    std::vector<SentFrame> chunks;
    for(const auto& frame : sent()) {
        // Keeps only the value updates sent to the phone; acknowledgements, other services and
        // system commands are left out.
        if(frame.header.service_index == BleServiceIndexHm10Uart && frame.header.command == BleServiceCommandUpdate &&
            frame.header.frame_type == BleIntercomFrameTypeRequest) {
            chunks.push_back(frame);
        }
    }
    ASSERT_EQ(chunks.size(), 3u);
    // A chunk of 237 bytes has a 6-byte header, leaving 231 for the message: 231 + 231 + 38 = 500.
    const uint16_t sizes[] = {231, 231, 38};
    for(size_t i = 0; i < 3; i++) {
        BleCharPackReader reader;
        ble_char_pack_reader_init(&reader, chunks[i].data.data(), chunks[i].data.size());
        BleCharRecord record;
        ASSERT_TRUE(ble_char_pack_next(&reader, &record));
        // The last chunk is sent at full length too, so the size in its header is what tells the
        // phone where the 38 useful bytes end.
        ASSERT_EQ(record.data_size, 237);
        // The header is three 16-bit numbers, low byte first: index, chunk count and payload size.
        // The third chunk begins 2, 0, 3, 0, 38, 0.
        EXPECT_EQ(record.data[0] | record.data[1] << 8, int(i));
        EXPECT_EQ(record.data[2] | record.data[3] << 8, 3);
        EXPECT_EQ(record.data[4] | record.data[5] << 8, sizes[i]);
    }
}

TEST_F(BleStreamTest, OnlyAPairedConnectedPhoneIsStreamedTo) {
    ASSERT_TRUE(link_phone(false));
    // Long enough for a stream wrongly started for an unpaired phone to register.
    mivo_test::advance(200);
    EXPECT_EQ(transports(), 0);
    ASSERT_TRUE(sim_coprocessor_ble_phone_pair());
    ASSERT_TRUE(mivo_test::advance_until([] { return transports() == 1; }, 1000));
    ASSERT_TRUE(sim_coprocessor_ble_phone_disconnect());
    // Losing the phone must take the transport away again, not just stop the sending.
    ASSERT_TRUE(mivo_test::advance_until([] { return transports() == 0; }, 2000));
    EXPECT_TRUE(mivo_test::advance_until([&] { return log().find("Stream stopped") != std::string::npos; }, 1000));
}

} // namespace
