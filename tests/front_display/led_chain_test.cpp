/*
 * Checks the simulated LED chain by feeding it bytes built with the real encoder and reading back
 * chip registers, counters and shown words. Commands and pixel data travel the same path: words
 * shift through the chain, and the LE pulse at the end decides what happens to them. Column
 * decoding and brightness conversion are pure functions, tested without a chain.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board/led_chain.h"
#include "front_display_encoding.h"

namespace {

std::vector<uint8_t> register_write(LedDriverCommand command, uint16_t red, uint16_t green, uint16_t blue) {
    std::vector<uint8_t> bytes(FrontDisplayRegisterWriteSize);
    front_display_encode_register_write(bytes.data(), command, red, green, blue);
    return bytes;
}

// The idle call drops LE after the last byte. A register write ends with LE still high, so without
// it the command would not act.
void send(SimLedChain& chain, const std::vector<uint8_t>& bytes) {
    chain.feed(bytes.data(), bytes.size());
    chain.idle();
}

TEST(SimLedChainTest, RegisterWritesReachEachChipByColour) {
    SimLedChain chain;
    send(chain, register_write(LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF));
    send(chain, register_write(LedDriverCmdWriteCfg1, 0x1730, 0x1731, 0x1732));
    for(uint32_t k = 0; k < SimLedChainChips; k++) {
        SCOPED_TRACE(k);
        const uint16_t cfg2[] = {0x7FFF, 0x73FF, 0x5FFF}; /* red, green, blue chips */
        const uint16_t cfg1[] = {0x1730, 0x1731, 0x1732};
        // Configuration numbers start at 1 but the array at 0, so WriteCfg2 lands in cfg[1].
        EXPECT_EQ(chain.chip(k).cfg[1], cfg2[k % 3]);
        EXPECT_EQ(chain.chip(k).cfg[0], cfg1[k % 3]);
        EXPECT_FALSE(chain.chip(k).outputs_on);
    }
    EXPECT_EQ(chain.counts().config_writes, 2u);
    send(chain, register_write(LedDriverCmdEnOp, 0, 0, 0));
    EXPECT_TRUE(chain.chip(4).outputs_on);
}

TEST(SimLedChainTest, CommandsWithoutPreactiveAreIgnored) {
    SimLedChain chain;
    /* The same words and pulse, but the leading Preactive replaced by a plain word. */
    std::vector<uint8_t> bytes = register_write(LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7);
    // Overwrites just the first four bytes, so the chip values and the closing LE pulse stay
    // intact.
    front_display_encode_word(bytes.data(), 0x0000, LedDriverCmdNone);
    send(chain, bytes);
    bytes = register_write(LedDriverCmdEnOp, 0, 0, 0);
    front_display_encode_word(bytes.data(), 0x0000, LedDriverCmdNone);
    send(chain, bytes);
    EXPECT_EQ(chain.chip(0).cfg[2], 0);
    EXPECT_FALSE(chain.chip(0).outputs_on);
    EXPECT_EQ(chain.counts().config_writes, 0u);
}

TEST(SimLedChainTest, VsyncAndFullFramesBecomeVisible) {
    SimLedChain chain;
    send(chain, register_write(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730));
    const uint8_t vsync = FrontDisplayVsyncByte;
    // No idle is needed here: the byte itself ends with LE low.
    chain.feed(&vsync, 1);
    EXPECT_EQ(chain.counts().vsyncs, 1u);
    /* Half a frame of latches is received but not shown. */
    std::vector<uint8_t> group(FrontDisplayGroupBytes, 0);
    // Nine words with distinct values, 0x1000 to 0x1008, show which chip each one reaches.
    for(size_t i = 0; i < 9; i++) front_display_encode_word(&group[i * 4], uint16_t(0x1000 + i), LedDriverCmdNone);
    group.back() |= 0x02;
    for(int g = 0; g < 192; g++) chain.feed(group.data(), group.size());
    chain.idle(); /* the last latch acts when LE falls */
    EXPECT_EQ(chain.counts().data_latches, 192u);
    EXPECT_EQ(chain.chip(0).shown[0], 0);
    /* The rest of the frame: shown at the 384th latch. Word 8 of a group ends in chip 0. */
    for(int g = 0; g < 192; g++) chain.feed(group.data(), group.size());
    chain.idle();
    EXPECT_EQ(chain.chip(0).shown[0], 0x1008);
    // Word 0 is sent first and so is pushed furthest, to chip 8.
    EXPECT_EQ(chain.chip(8).shown[383], 0x1000);
    // 384 latches make 24 columns x 16 rows, after which the slot wraps to 0.
    EXPECT_EQ(chain.chip(0).slot, 0u);
}

TEST(SimLedChainTest, ColumnCodesSelectOneColumnEach) {
    const struct {
        uint8_t code;
        // 0x01, 0x02 and 0x40 select columns from 0, 8 and 16; 0x10 adds 1, and 0x1C adds 7, so
        // 0x5C gives 16 + 7 = 23. A result of -1 means no column.
        int column;
    } cases[] = {{0x20, -1}, {0x00, -1}, {0x01, 0}, {0x11, 1}, {0x1D, 7}, {0x02, 8}, {0x1E, 15}, {0x40, 16},
        {0x5C, 23}};
    for(const auto& c : cases) EXPECT_EQ(sim_led_chain_column_of(c.code), c.column) << int(c.code);
    EXPECT_EQ(sim_led_chain_emitted_level(0), 0);
    EXPECT_EQ(sim_led_chain_emitted_level(65535), 255);
    EXPECT_EQ(sim_led_chain_emitted_level(65535 / 5), 124); /* 20 % light looks about half as bright */
}

} // namespace
