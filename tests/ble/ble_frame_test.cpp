/* The channel's wire formats: what a received frame must be to be accepted, and the
 * characteristic pack's bounds. */
#include <gtest/gtest.h>

#include <vector>

#include "ble_frame.h"

namespace {

// The size in the header is left as the caller set it and may disagree with `data_bytes`; the
// acceptance table depends on that.
std::vector<uint8_t> frame(const BleFrameHeader& header, size_t data_bytes) {
    std::vector<uint8_t> out(kBleFrameHeaderSize + data_bytes, 0xAB);
    ble_frame_header_write(out.data(), &header);
    return out;
}

TEST(BleFrame, HeaderLayoutIsLittleEndianAndPacked) {
    // The bytes within each wide field differ, so a wrong byte order shows. The fields add up to 1
    // + 1 + 2 + 4 + 1 + 1 + 4 = 14 bytes. The last one starts at offset 10, where an ordinary
    // aligned struct would have padded it to 12.
    const BleFrameHeader header = {1, 4, 0x0302, 0x07060504, 2, 1, 0x0D0C0B0A};
    uint8_t bytes[kBleFrameHeaderSize];
    ble_frame_header_write(bytes, &header);
    const uint8_t expected[] = {1, 4, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 2, 1, 0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 14), std::vector<uint8_t>(expected, expected + 14));
}

// The claimed size must match the bytes present exactly: with 19 present, 18 and 20 are both
// refused. At most 990 data bytes are accepted, a frame of 1004 with its header. The wrap case
// guards the sum: 14 + 0xFFFFFFFF is 13 in 32 bits, which would look like a short frame that fits.
TEST(BleFrame, AcceptanceTable) {
    struct Case {
        const char* name;
        BleFrameHeader header;
        size_t data_bytes; /* really present after the header */
        bool accepted;
    };
    constexpr uint8_t Sys = BleIntercomFrameSourceSystem;
    constexpr uint8_t Svc = BleIntercomFrameSourceService;
    constexpr uint8_t Req = BleIntercomFrameTypeRequest;
    constexpr uint8_t Rsp = BleIntercomFrameTypeResponse;
    const Case cases[] = {
        {"status report", {1, BleSystemCommandSetStatus, 0, 0, Sys, Req, 19}, 19, true},
        {"header only", {1, BleSystemCommandInit, 0, 0, Sys, Rsp, 0}, 0, true},
        {"largest", {1, BleServiceCommandUpdate, 3, 0, Svc, Req, 990}, 990, true},
        {"one byte over the limit", {1, BleServiceCommandUpdate, 3, 0, Svc, Req, 991}, 991, false},
        {"size claims more than received", {1, BleSystemCommandSetStatus, 0, 0, Sys, Req, 20}, 19, false},
        {"size claims less than received", {1, BleSystemCommandSetStatus, 0, 0, Sys, Req, 18}, 19, false},
        {"size wraps", {1, BleSystemCommandSetStatus, 0, 0, Sys, Req, 0xFFFFFFFF}, 19, false},
        {"unknown source", {1, BleSystemCommandInit, 0, 0, 0, Rsp, 0}, 0, false},
        {"unknown type", {1, BleSystemCommandInit, 0, 0, Sys, 3, 0}, 0, false},
        {"system command 0", {1, 0, 0, 0, Sys, Rsp, 0}, 0, false},
        {"system command 9", {1, 9, 0, 0, Sys, Rsp, 0}, 0, false},
        {"service command 5", {1, 5, 0, 0, Svc, Rsp, 0}, 0, false},
        {"service index 4", {1, BleServiceCommandUpdate, 4, 0, Svc, Rsp, 0}, 0, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = frame(c.header, c.data_bytes);
        BleFrameHeader out = {};
        const uint8_t* data = nullptr;
        EXPECT_EQ(ble_frame_parse(bytes.data(), bytes.size(), &out, &data), c.accepted);
        if(c.accepted) {
            // The data pointer points into the received buffer, not to a copy, so it is valid only
            // as long as that buffer.
            EXPECT_EQ(data, bytes.data() + kBleFrameHeaderSize);
        }
    }
    BleFrameHeader out = {};
    const uint8_t* data = nullptr;
    // One byte short of a header, so it must be refused before any field is read.
    const uint8_t short_frame[13] = {};
    EXPECT_FALSE(ble_frame_parse(short_frame, sizeof(short_frame), &out, &data));
}

// Packs a request with two bytes and a response without data, then reads both back until the
// reader reports the end.
TEST(BleCharPack, RoundTripsRecordsInOrder) {
    uint8_t buffer[64];
    BleCharPackWriter writer;
    ble_char_pack_writer_init(&writer, buffer, sizeof(buffer));
    const uint8_t value[] = {'o', 'k'};
    const BleCharRecord request = {1, 2, BleIntercomFrameTypeRequest, 7, value};
    const BleCharRecord ack = {2, 0, BleIntercomFrameTypeResponse, 9, nullptr};
    ASSERT_TRUE(ble_char_pack_add(&writer, &request));
    ASSERT_TRUE(ble_char_pack_add(&writer, &ack));
    // The count takes 4 bytes and each record 9 plus its data, 24 in total.
    EXPECT_EQ(writer.size, 4u + 9 + 2 + 9);
    ASSERT_TRUE(ble_char_pack_check(buffer, writer.size));
    BleCharPackReader reader;
    ble_char_pack_reader_init(&reader, buffer, writer.size);
    BleCharRecord got;
    ASSERT_TRUE(ble_char_pack_next(&reader, &got));
    EXPECT_EQ(got.index, 1);
    EXPECT_EQ(got.seq_num, 7u);
    // The value has no terminating zero, so the string is built with its explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), got.data_size), "ok");
    ASSERT_TRUE(ble_char_pack_next(&reader, &got));
    EXPECT_EQ(got.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_FALSE(ble_char_pack_next(&reader, &got));
    /* A record that does not fit is refused whole. */
    uint8_t small[14];
    // The request needs 4 + 9 + 2 = 15 bytes, one more than there is. The count must stay 0, or a
    // reader would look for a record that was never written.
    ble_char_pack_writer_init(&writer, small, sizeof(small));
    EXPECT_FALSE(ble_char_pack_add(&writer, &request));
    EXPECT_EQ(writer.count, 0u);
}

TEST(BleCharPack, MalformedPacksAreRefusedWhole) {
    // Joins the count, low byte first, and the raw records by hand. The real writer keeps its
    // count in step with its records, so it could not produce these mismatches.
    auto pack = [](uint32_t count, std::vector<std::vector<uint8_t>> records) {
        std::vector<uint8_t> out = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
        for(auto& r : records) out.insert(out.end(), r.begin(), r.end());
        return out;
    };
    /* index 0, size 2, Request, seq 0, two bytes */
    const std::vector<uint8_t> good = {0, 0, 2, 0, 1, 0, 0, 0, 0, 'a', 'b'};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // A pack passes only if its records use up the buffer exactly: a missing record and a single
    // spare byte are both refused. The size sits at offset 2 of a record and the type at offset 4,
    // so the oversized value claims 9 bytes where 1 follows. An empty pack is valid, but its four
    // count bytes must still be there.
    const Case cases[] = {
        {"one record", pack(1, {good}), true},
        {"empty", pack(0, {}), true},
        {"count beyond the records", pack(2, {good}), false},
        {"count huge", pack(0xFFFFFFFF, {good}), false},
        {"bytes left over", pack(1, {good, {0}}), false},
        {"value beyond the buffer", pack(1, {{0, 0, 9, 0, 1, 0, 0, 0, 0, 'a'}}), false},
        {"response with data", pack(1, {{0, 0, 2, 0, 2, 0, 0, 0, 0, 'a', 'b'}}), false},
        {"unknown type", pack(1, {{0, 0, 0, 0, 5, 0, 0, 0, 0}}), false},
        {"no count", {1, 0}, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ble_char_pack_check(c.bytes.data(), c.bytes.size()), c.ok);
    }
}

} // namespace
