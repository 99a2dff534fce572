/* The wire frame on its own: the check, filling, validation and the dump. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "intercom.h"
#include "intercom_frame.h"
#include "mivo_test.h"

namespace {

/* The CRC of the wire format computed bit by bit, as a second opinion on the byte-step form. */
uint16_t crc16_bitwise(const uint8_t* data, size_t size) {
    // Starts at 0, so empty input gives 0, which the test below also expects of intercom_crc16().
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        crc ^= uint16_t(data[i] << 8);
        // Takes the highest bit first. For the single byte 0x01 the value starts as 0x0100,
        // reaches 0x8000 after seven shifts, and the eighth pushes the bit out and leaves 0x0007.
        // The casts cut off what the promotion to int keeps above bit 15.
        for(int bit = 0; bit < 8; bit++) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x0007 : crc << 1);
    }
    return crc;
}

// Gives the raw bytes, so that offsets and byte order are checked as they go over the wire and not
// through the struct's own fields.
const uint8_t* bytes_of(const IntercomFrame& frame) {
    return reinterpret_cast<const uint8_t*>(&frame);
}

TEST(IntercomCrc, MatchesTheCheckValueAndABitwiseComputation) {
    EXPECT_EQ(intercom_crc16("123456789", 9), 0xEF6F);
    EXPECT_EQ(intercom_crc16("", 0), 0x0000);
    // A fixed seed gives the same data on each run, so a mismatch can be repeated.
    std::mt19937 random(7);
    // 1022 is the longest stretch a frame can need: 3 bytes of head and 1019 of payload.
    for(size_t size : {1u, 2u, 3u, 31u, 1022u}) {
        std::vector<uint8_t> data(size);
        for(uint8_t& b : data) b = uint8_t(random());
        EXPECT_EQ(intercom_crc16(data.data(), size), crc16_bitwise(data.data(), size)) << size;
    }
}

TEST(IntercomFrame, FillCoversHeadAndPayloadOnlyAndZeroesTheRest) {
    struct Case {
        uint8_t channel;
        size_t size;
    };
    // Covers no payload, with and without a channel number, the smallest payload and the largest.
    for(Case c : {Case{0, 0}, Case{5, 0}, Case{4, 1}, Case{9, 1019}}) {
        IntercomFrame frame;
        // Filled with a value other than zero first, so that a byte the fill leaves alone shows up
        // in the checks below.
        memset(&frame, 0xEE, sizeof(frame));
        std::vector<uint8_t> payload(c.size);
        for(size_t i = 0; i < c.size; i++) payload[i] = uint8_t(i * 7 + 1);
        intercom_frame_fill(&frame, c.channel, payload.data(), c.size);
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " size " << c.size);
        EXPECT_EQ(bytes_of(frame)[0], c.channel);
        // The size follows the channel byte, low byte first: 1019 is 0x03FB, stored as FB 03.
        EXPECT_EQ(bytes_of(frame)[1] | bytes_of(frame)[2] << 8, int(c.size));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.data));
        for(size_t i = c.size; i < INTERCOM_FRAME_PAYLOAD_MAX; i++) ASSERT_EQ(frame.data[i], 0) << i;
        // The check always sits in the last two of the 1024 bytes, however short the payload, but
        // covers only the head and the used payload: 4 bytes for a payload of 1.
        uint16_t stored = uint16_t(bytes_of(frame)[1022] | bytes_of(frame)[1023] << 8);
        EXPECT_EQ(stored, crc16_bitwise(bytes_of(frame), 3 + c.size));
        EXPECT_TRUE(intercom_frame_is_valid(&frame));
    }
}

// Each case starts from a valid frame with 10 bytes of payload and changes one thing. The check
// then covers 13 bytes, so a change at data[100] goes unnoticed.
TEST(IntercomFrame, ValidationTable) {
    struct Case {
        const char* name;
        void (*change)(IntercomFrame*);
        bool valid;
    };
    const Case cases[] = {
        {"untouched", [](IntercomFrame*) {}, true},
        {"byte beyond the payload", [](IntercomFrame* f) { f->data[100] ^= 0xFF; }, true},
        {"payload byte", [](IntercomFrame* f) { f->data[3] ^= 0x01; }, false},
        {"channel byte", [](IntercomFrame* f) { f->channel_id ^= 0x02; }, false},
        {"check", [](IntercomFrame* f) { f->check = uint16_t(f->check ^ 0x8000); }, false},
        {"size 1020 with its own check",
            [](IntercomFrame* f) {
                f->data_size = 1020;
                // Computed over all 1022 bytes that lie ahead of the check field, the most there
                // can be. A payload of 1020 would reach into the check itself, so the size alone
                // makes the frame invalid.
                f->check = intercom_crc16(f, 3 + 1019);
            },
            false},
        {"size 0xFFFF", [](IntercomFrame* f) { f->data_size = 0xFFFF; }, false},
    };
    for(const Case& c : cases) {
        IntercomFrame frame;
        const uint8_t payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        intercom_frame_fill(&frame, IntercomChannelIdInput, payload, sizeof(payload));
        c.change(&frame);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.name;
    }
}

class IntercomDumpTest : public mivo_test::KernelTest {};

TEST_F(IntercomDumpTest, ShowsTheHeadThePayloadUpToItsSizeAndTheCheck) {
    mivo_test::LogCapture log;
    IntercomFrame frame;
    // One byte more than a dump line holds: 32 bytes fill the first line and the last one, 0xA0 +
    // 32 = 0xC0, stands alone on the second.
    std::vector<uint8_t> payload(33);
    for(size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(0xA0 + i);
    intercom_frame_fill(&frame, IntercomChannelIdCli, payload.data(), payload.size());
    ASSERT_TRUE(mivo_test::run([&] { intercom_frame_dump(&frame); }));
    std::string expected = "chan : 4\r\nsize : 33\r\ndata : \r\n";
    for(size_t i = 0; i < 32; i++) {
        // Two digits, a space and the terminating zero.
        char hex[4];
        snprintf(hex, sizeof(hex), "%02X ", unsigned(payload[i]));
        expected += hex;
    }
    char tail[64];
    snprintf(tail, sizeof(tail), "\r\nC0 \r\ncheck: 0x%04X\r\n", unsigned(frame.check));
    expected += tail;
    EXPECT_EQ(log.text(), expected);
}

// For these channels the dump still gives the channel, the size and the check, which is enough to
// trace a fault, but leaves out the bytes themselves.
TEST_F(IntercomDumpTest, KeepsThePayloadOfSecretChannelsOut) {
    const uint8_t secret[] = {'h', 'u', 'n', 't', 'e', 'r', '2'};
    for(IntercomChannelId id : {IntercomChannelIdWifiControl, IntercomChannelIdCryptoBackup, IntercomChannelIdTlsCrypto}) {
        mivo_test::LogCapture log;
        IntercomFrame frame;
        intercom_frame_fill(&frame, id, secret, sizeof(secret));
        ASSERT_TRUE(mivo_test::run([&] { intercom_frame_dump(&frame); }));
        std::string text = log.text();
        EXPECT_NE(text.find("chan : " + std::to_string(id) + "\r\nsize : 7\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("check: 0x"), std::string::npos);
        // The first three payload bytes in the form the dump would print them.
        EXPECT_EQ(text.find("68 75 6E"), std::string::npos) << text;
    }
}

} // namespace
