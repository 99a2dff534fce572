/* The channel's frames, byte by byte. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "matter_frame.h"

namespace {

// Builds a frame of the full size with the type in byte 0 and the value in byte 2. The rest is
// zero, which also ends any text a test writes into a field without filling it.
std::vector<uint8_t> incoming(uint8_t type, uint8_t value = 0) {
    std::vector<uint8_t> frame(MATTER_FRAME_SIZE, 0);
    frame[0] = type;
    frame[2] = value;
    return frame;
}

// The offsets follow from the checks: the version text takes bytes 3 to 22, the declaration bytes
// 24 to 535, and its size the last two bytes, low byte first. A size of 300 is sent as 0x2C, 0x01.
TEST(MatterFrame, InitializationPutsEveryFieldAtItsOffset) {
    uint8_t cd[600];
    // Neighbouring bytes differ in this pattern, so a declaration copied to a shifted offset does
    // not compare equal.
    for(size_t i = 0; i < sizeof(cd); i++) cd[i] = uint8_t(i * 7 + 1);
    struct Case {
        const char* version;
        size_t cd_size;
        std::string sent_version;
        size_t sent_size;
    };
    // The second row overfills both fields. The version is cut to 19 characters, which leaves byte
    // 22 for the NUL, and the 600-byte declaration is cut to 512, the size the frame then reports.
    for(const Case& c : {Case{"4.R15.B7.C2", 300, "4.R15.B7.C2", 300},
            Case{"a-version-text-longer-than-twenty", 600, "a-version-text-long", 512}, Case{"", 1, "", 1}}) {
        MatterFrame frame;
        // The frame starts out dirty, so the zeros expected after a short version or declaration
        // have to be written by the builder.
        std::memset(&frame, 0xEE, sizeof(frame));
        matter_frame_initialization(&frame, 9, c.version, cd, c.cd_size);
        EXPECT_EQ(frame.bytes[0], MatterFrameTypeInitialization);
        EXPECT_EQ(frame.bytes[1], 0);
        EXPECT_EQ(frame.bytes[2], 9);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame.bytes[3])), c.sent_version);
        EXPECT_EQ(frame.bytes[22], 0) << "the text's field ends in a NUL";
        EXPECT_EQ(frame.bytes[23], 0);
        EXPECT_EQ(std::memcmp(&frame.bytes[24], cd, c.sent_size), 0);
        for(size_t i = 24 + c.sent_size; i < 536; i++) ASSERT_EQ(frame.bytes[i], 0) << i;
        EXPECT_EQ(frame.bytes[536] | (frame.bytes[537] << 8), int(c.sent_size));
    }
}

TEST(MatterFrame, CommandsCarryOneByteAndZerosElsewhere) {
    struct Case {
        MatterFrame frame;
        uint8_t type;
        uint8_t value;
    };
    std::vector<Case> cases(5);
    matter_frame_switch_state(&cases[0].frame, MatterSwitchStateOn);
    cases[0].type = MatterFrameTypeSwitchState, cases[0].value = 2;
    matter_frame_switch_state(&cases[1].frame, MatterSwitchStateOff);
    cases[1].type = MatterFrameTypeSwitchState, cases[1].value = 1;
    matter_frame_startup_mode(&cases[2].frame, MatterSwitchStartupModeLast);
    cases[2].type = MatterFrameTypeSwitchStartupMode, cases[2].value = 3;
    matter_frame_empty(&cases[3].frame, MatterFrameTypeReset);
    cases[3].type = MatterFrameTypeReset, cases[3].value = 0;
    matter_frame_empty(&cases[4].frame, MatterFrameTypeCommission);
    cases[4].type = MatterFrameTypeCommission, cases[4].value = 0;
    for(const Case& c : cases) {
        EXPECT_EQ(c.frame.bytes[0], c.type);
        EXPECT_EQ(c.frame.bytes[2], c.value);
        for(size_t i = 3; i < MATTER_FRAME_SIZE; i++) ASSERT_EQ(c.frame.bytes[i], 0) << int(c.type) << " " << i;
    }
}

TEST(MatterFrame, ReadAcceptsWhatTheCoprocessorSendsAndRefusesTheRest) {
    struct Case {
        std::vector<uint8_t> frame;
        MatterFrameRead read;
    };
    // One byte too long but otherwise a frame that would be accepted, so the size alone decides.
    std::vector<uint8_t> longer = incoming(MatterFrameTypeBackendReady);
    longer.push_back(0);
    // Types that go from the service to the node are refused when they arrive, while the switch
    // state travels both ways. Values have a range for each type: 1 and 2 for the switch, up to 3
    // for the commissioning status, and 255 is still a valid fabric count.
    const Case cases[] = {
        {incoming(MatterFrameTypeBackendReady), MatterFrameReadOk},
        {incoming(MatterFrameTypeSwitchState, 1), MatterFrameReadOk},
        {incoming(MatterFrameTypeSwitchState, 2), MatterFrameReadOk},
        {incoming(MatterFrameTypeSwitchState, 0), MatterFrameReadBadValue},
        {incoming(MatterFrameTypeSwitchState, 3), MatterFrameReadBadValue},
        {incoming(MatterFrameTypePairingCodes, 1), MatterFrameReadOk},
        {incoming(MatterFrameTypePairingCodes, 2), MatterFrameReadBadValue},
        {incoming(MatterFrameTypeCommissionStatus, 3), MatterFrameReadOk},
        {incoming(MatterFrameTypeCommissionStatus, 4), MatterFrameReadBadValue},
        {incoming(MatterFrameTypeFabricCountUpdate, 255), MatterFrameReadOk},
        {incoming(MatterFrameTypeInitialization), MatterFrameReadBadType},
        {incoming(MatterFrameTypeSwitchStartupMode), MatterFrameReadBadType},
        {incoming(MatterFrameTypeReset), MatterFrameReadBadType},
        {incoming(MatterFrameTypeCommission), MatterFrameReadBadType},
        {incoming(9), MatterFrameReadBadType},
        {incoming(0xFF), MatterFrameReadBadType},
        {std::vector<uint8_t>(537, 1), MatterFrameReadBadSize},
        {longer, MatterFrameReadBadSize},
    };
    for(const Case& c : cases) {
        MatterIncoming in;
        EXPECT_EQ(matter_frame_read(c.frame.data(), c.frame.size(), &in), c.read)
            << "type " << int(c.frame[0]) << " value " << int(c.frame[2]) << " size " << c.frame.size();
    }
}

TEST(MatterFrame, PairingCodesAreAlwaysTerminated) {
    struct Case {
        size_t qr_length;
        size_t manual_length;
        size_t qr_kept;
        size_t manual_kept;
    };
    // The fields hold 256 bytes from offset 3 and 27 bytes from offset 259. A field filled to its
    // last byte carries no NUL, so its last character gives way to one: 256 becomes 255 and 27
    // becomes 26. Empty codes are still read as a success.
    for(Case c : {Case{22, 11, 22, 11}, Case{256, 27, 255, 26}, Case{0, 0, 0, 0}}) {
        std::vector<uint8_t> frame = incoming(MatterFrameTypePairingCodes, 1);
        std::memset(&frame[3], 'Q', c.qr_length);
        std::memset(&frame[259], '3', c.manual_length);
        MatterIncoming in;
        ASSERT_EQ(matter_frame_read(frame.data(), frame.size(), &in), MatterFrameReadOk);
        EXPECT_TRUE(in.pairing_codes.success);
        EXPECT_EQ(std::string(in.pairing_codes.qr_code), std::string(c.qr_kept, 'Q'));
        EXPECT_EQ(std::string(in.pairing_codes.manual_code), std::string(c.manual_kept, '3'));
    }
}

} // namespace
