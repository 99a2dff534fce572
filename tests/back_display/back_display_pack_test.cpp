/* The back frame in the panel's 4-bit format: left pixel in the low nibble, top four bits of
 * each grey. */
#include <gtest/gtest.h>

#include <vector>

#include "back_display_pack.h"

namespace {

TEST(BackDisplayPack, PairsTakeTheTopNibbleOfEachGreyLeftPixelLow) {
    const struct {
        const char* name;
        uint8_t left, right, byte;
    } cases[] = {
        {"low nibbles are dropped, high nibbles kept", 0x0F, 0xF0, 0xF0},
        {"white left, black right", 0xFF, 0x00, 0x0F},
        {"black left, white right", 0x00, 0xFF, 0xF0},
        {"mid greys: left 0x80 -> 8, right 0x7F -> 7", 0x80, 0x7F, 0x78},
        {"just below a step stays on the lower level", 0x1F, 0x2F, 0x21},
        {"both black", 0x00, 0x00, 0x00},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE);
        for(size_t i = 0; i < frame.size(); i += 2) {
            frame[i] = c.left;
            frame[i + 1] = c.right;
        }
        std::vector<uint8_t> panel(BACK_DISPLAY_PANEL_BUFFER_SIZE, 0xAA);
        back_display_pack_frame(frame.data(), panel.data());
        for(size_t i = 0; i < panel.size(); i++) {
            ASSERT_EQ(panel[i], c.byte) << "byte " << i;
        }
    }
}

TEST(BackDisplayPack, EveryPixelLandsInItsOwnByteAndNibble) {
    /* A distinct grey per position (row and column mixed) finds swapped or shifted pixels. */
    std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t((i * 37 + i / BACK_DISPLAY_WIDTH) << 4);
    std::vector<uint8_t> panel(BACK_DISPLAY_PANEL_BUFFER_SIZE);
    back_display_pack_frame(frame.data(), panel.data());
    for(size_t pixel = 0; pixel < frame.size(); pixel++) {
        uint8_t byte = panel[pixel / 2];
        uint8_t level = pixel % 2 == 0 ? uint8_t(byte & 0x0F) : uint8_t(byte >> 4);
        ASSERT_EQ(level, frame[pixel] >> 4) << "pixel " << pixel;
    }
}

} // namespace
