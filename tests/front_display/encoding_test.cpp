#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "front_display_encoding.h"

namespace {

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;
using Buffer = std::vector<uint8_t>;

struct Tables {
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    std::array<uint16_t, FrontDisplaySlotCount> index{};
    explicit Tables(uint8_t brightness) {
        front_display_gamma_build(gamma.data(), brightness);
        front_display_index_build(index.data());
    }
};

Buffer encode(const Frame& frame, uint8_t brightness = 100) {
    Tables tables(brightness);
    Buffer out(FrontDisplayTransferSize, 0xEE);
    front_display_encode_frame(out.data(), frame.data(), tables.gamma.data(), tables.index.data());
    return out;
}

/* What a frame of only black pixels encodes to: a DataLatch (LE in the last cycle) per group. */
Buffer latch_bits_only() {
    Buffer expected(FrontDisplayTransferSize, 0);
    for(size_t group = 0; group < FrontDisplayGroupCount; group++) {
        expected[group * FrontDisplayGroupBytes + FrontDisplayGroupBytes - 1] = 0x02;
    }
    return expected;
}

TEST(FrontDisplayEncodingTest, BlackFrameCarriesOnlyTheLatchBits) {
    Frame black{};
    EXPECT_EQ(encode(black), latch_bits_only());
    /* Brightness plays no part in black. */
    EXPECT_EQ(encode(black, 0), latch_bits_only());
}

TEST(FrontDisplayEncodingTest, OneLitPixelLandsInItsGroupAndWord) {
    /* Group g = column in segment x 16 + row slot; rows 15..8 take slots 0..7, rows 0..7 slots
     * 8..15. Within a group the pixel of the right segment comes first (word 0), the left last. */
    const struct {
        uint32_t x, y;
        size_t group, pixel;
    } cases[] = {
        {0, 0, 8, 2},        /* left segment, top row */
        {71, 15, 368, 0},    /* right segment, bottom row */
        {29, 8, 87, 1},      /* middle segment: column 5, slot 7 */
        {50, 7, 47, 0},      /* right segment: column 2, slot 15 */
        {24, 15, 0, 1},
        {23, 7, 383, 2},     /* the last group */
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        Frame frame{};
        /* Blue full, green off, red full: words 65535, 0, 65535 at brightness 100. */
        uint8_t* pixel = &frame[(c.y * FRONT_DISPLAY_WIDTH + c.x) * 3];
        pixel[0] = 255;
        pixel[2] = 255;
        Buffer expected = latch_bits_only();
        size_t word = c.group * FrontDisplayGroupBytes + c.pixel * 3 * FrontDisplayWordBytes;
        for(size_t i = 0; i < 4; i++) {
            expected[word + i] |= 0x55;       /* blue */
            expected[word + 8 + i] |= 0x55;   /* red */
        }
        EXPECT_EQ(encode(frame), expected);
    }
}

TEST(FrontDisplayEncodingTest, GammaFollowsTheBrightness) {
    const struct {
        uint8_t brightness;
        uint8_t entry;
        uint16_t value;
    } cases[] = {
        {0, 255, 0},
        {0, 128, 0},
        {100, 255, 65535},
        {100, 1, 0},
        {100, 0, 0},
        {50, 255, 32767},
        {1, 255, 655},
        {150, 255, 65535}, /* above 100 acts as 100 */
        {255, 255, 65535},
    };
    for(const auto& c : cases) {
        std::array<uint16_t, FrontDisplayGammaSize> gamma{};
        front_display_gamma_build(gamma.data(), c.brightness);
        EXPECT_EQ(gamma[c.entry], c.value) << int(c.brightness) << " entry " << int(c.entry);
    }
    std::array<uint16_t, FrontDisplayGammaSize> at_100{}, above{};
    front_display_gamma_build(at_100.data(), 100);
    front_display_gamma_build(above.data(), 200);
    EXPECT_EQ(above, at_100);
    EXPECT_TRUE(std::is_sorted(at_100.begin(), at_100.end()));
    /* The curve is steep: half input is far below half output. */
    EXPECT_LT(at_100[128], 65535 / 4);
    EXPECT_GT(at_100[128], 0);
}

TEST(FrontDisplayEncodingTest, IndexTableFollowsTheGroupOrder) {
    std::array<uint16_t, FrontDisplaySlotCount> index{};
    front_display_index_build(index.data());
    /* Every pixel exactly once. */
    std::set<uint16_t> seen(index.begin(), index.end());
    EXPECT_EQ(seen.size(), FrontDisplaySlotCount);
    EXPECT_EQ(*seen.rbegin(), FrontDisplaySlotCount - 1);
    const struct {
        size_t slot;
        uint32_t x, y;
    } cases[] = {
        {0, 48, 15}, {1, 24, 15}, {2, 0, 15}, {3, 48, 14}, {23, 0, 8},
        {24, 48, 0}, {47, 0, 7}, {48, 49, 15}, {1151, 23, 7},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(index[c.slot], c.y * FRONT_DISPLAY_WIDTH + c.x) << "slot " << c.slot;
    }
}

TEST(FrontDisplayEncodingTest, CommandsAreLePulsesAtTheEndOfAWord) {
    const struct {
        const char* name;
        uint16_t word;
        LedDriverCommand command;
        std::array<uint8_t, 4> bytes;
    } cases[] = {
        {"plain word, MSB nibble first", 0x1730, LedDriverCmdNone, {0x01, 0x15, 0x05, 0x00}},
        {"data latch", 0x0000, LedDriverCmdDataLatch, {0x00, 0x00, 0x00, 0x02}},
        {"vsync", 0x0000, LedDriverCmdVsync, {0x00, 0x00, 0x00, 0x2A}},
        {"write cfg 1 over data", 0x1730, LedDriverCmdWriteCfg1, {0x01, 0x15, 0x05, 0xAA}},
        {"preactive", 0x0000, LedDriverCmdPreactive, {0x0A, 0xAA, 0xAA, 0xAA}},
        {"all ones", 0xFFFF, LedDriverCmdMbist, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for(const auto& c : cases) {
        std::array<uint8_t, 4> out{};
        front_display_encode_word(out.data(), c.word, c.command);
        EXPECT_EQ(out, c.bytes) << c.name;
    }
    /* The Vsync sent alone: LE high for three cycles, then low. */
    EXPECT_EQ(FrontDisplayVsyncByte, 0xA8);
}

TEST(FrontDisplayEncodingTest, RegisterWriteIsPreactiveThenThreeGroupsOfChipValues) {
    std::array<uint8_t, FrontDisplayRegisterWriteSize> out{};
    front_display_encode_register_write(out.data(), LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    const std::array<uint8_t, 4> preactive = {0x0A, 0xAA, 0xAA, 0xAA};
    const std::array<uint8_t, 4> blue = {0x11, 0x55, 0x55, 0x55}, green = {0x15, 0x05, 0x55, 0x55},
                                 red = {0x15, 0x55, 0x55, 0x55};
    std::vector<uint8_t> expected(preactive.begin(), preactive.end());
    for(int group = 0; group < 3; group++) {
        for(const auto* word : {&blue, &green, &red}) expected.insert(expected.end(), word->begin(), word->end());
    }
    /* WriteCfg2 is LE high for the last six cycles. */
    expected[38] |= 0x0A;
    expected[39] |= 0xAA;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected);
}

} // namespace
