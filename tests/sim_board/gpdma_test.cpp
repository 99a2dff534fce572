#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "board/gpdma.h"
#include "board/nvic.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kChannel = 0;
constexpr uint32_t kRequest = 5;
constexpr uint32_t kBlock = 8;

std::atomic<int> interrupts{0};

void count_interrupt(uint32_t irq) {
    sim_nvic_acknowledge(irq);
    interrupts++;
}

/* One channel feeding a peripheral from an 8-byte block, with both of its interrupts enabled. */
class SimGpdmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_init(KernelClockStepped);
        kernel_irq_set_dispatcher(count_interrupt);
        kernel_start_background();
        sim_nvic_reset();
        sim_gpdma_reset();
        sim_nvic_enable(sim_gpdma_irq(kChannel));
        interrupts = 0;
        for(uint8_t i = 0; i < kBlock; i++) block[i] = uint8_t(i + 1);
    }
    void TearDown() override { kernel_shutdown(); }

    /* A circular channel reloads its block count and address from a linked-list item. */
    void start(bool circular, uintptr_t* at = nullptr) {
        sim_gpdma_write(kChannel, SimGpdmaCTR1, SimGpdmaCtr1Sinc);
        sim_gpdma_write(kChannel, SimGpdmaCTR2, kRequest | SimGpdmaCtr2Dreq);
        sim_gpdma_write(kChannel, SimGpdmaCBR1, kBlock);
        sim_gpdma_write(kChannel, SimGpdmaCSAR, reinterpret_cast<uintptr_t>(block.data()));
        if(circular) {
            uintptr_t* registers = at ? at : item.data();
            uintptr_t item_address = reinterpret_cast<uintptr_t>(registers);
            uintptr_t link = (item_address & SimGpdmaCllrLaMask) | SimGpdmaCllrUb1 | SimGpdmaCllrUsa | SimGpdmaCllrUll;
            registers[0] = kBlock;
            registers[1] = reinterpret_cast<uintptr_t>(block.data());
            registers[2] = link;
            sim_gpdma_write(kChannel, SimGpdmaCLBAR, item_address & ~uintptr_t(0xFFFF));
            sim_gpdma_write(kChannel, SimGpdmaCLLR, link);
        }
        sim_gpdma_write(kChannel, SimGpdmaCCR, SimGpdmaCcrEn | SimGpdmaCcrTcie | SimGpdmaCcrHtie);
    }

    std::vector<uint8_t> take(size_t units) {
        std::vector<uint8_t> out(units);
        out.resize(sim_gpdma_peripheral_take(kRequest, out.data(), units));
        return out;
    }

    size_t left() { return sim_gpdma_read(kChannel, SimGpdmaCBR1) & SimGpdmaCbr1BndtMask; }
    uintptr_t flags() { return sim_gpdma_read(kChannel, SimGpdmaCSR) & (SimGpdmaCsrTcf | SimGpdmaCsrHtf); }

    std::array<uint8_t, kBlock> block{};
    alignas(8) std::array<uintptr_t, 3> item{};
};

/* Units taken in one call or many give the same bytes, counts, flags and interrupts: the flags
 * of a block are set once the units that reach them have moved, and the interrupt is raised when
 * an enabled flag first becomes due. */
TEST_F(SimGpdmaTest, TakesInOneCallOrManyMoveTheSameUnitsAndRaiseTheSameFlags) {
    struct Case {
        const char* name;
        bool circular;
        std::vector<size_t> takes;
        std::vector<uint8_t> bytes;
        size_t left; /* of the block in hand */
        uintptr_t flags;
        int interrupts;
        bool enabled;
    };
    const uintptr_t both = SimGpdmaCsrTcf | SimGpdmaCsrHtf;
    const Case cases[] = {
        {"a unit at a time", false, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8}, 0, both, 1, false},
        {"the block at once", false, {8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0, both, 1, false},
        {"more than the block holds", false, {12}, {1, 2, 3, 4, 5, 6, 7, 8}, 0, both, 1, false},
        {"up to the half", false, {3, 1}, {1, 2, 3, 4}, 4, SimGpdmaCsrHtf, 1, true},
        {"short of the half", false, {3}, {1, 2, 3}, 5, 0, 0, true},
        {"circular, in threes", true, {3, 3, 3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}, 4, both, 1, true},
        {"circular, across two reloads at once", true, {20}, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4},
            4, both, 1, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_gpdma_reset();
        interrupts = 0;
        start(c.circular);
        std::vector<uint8_t> bytes;
        for(size_t units : c.takes) {
            std::vector<uint8_t> got = take(units);
            bytes.insert(bytes.end(), got.begin(), got.end());
        }
        kernel_wait_idle();
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(left(), c.left);
        EXPECT_EQ(flags(), c.flags);
        EXPECT_EQ(interrupts.load(), c.interrupts);
        EXPECT_EQ((sim_gpdma_read(kChannel, SimGpdmaCCR) & SimGpdmaCcrEn) != 0, c.enabled);
    }
}

/* The list ends at a link register that is all zero, not at an item whose address in its 64 KiB
 * segment is 0: an item there (where a linker or allocator may well put one) links like any. */
TEST_F(SimGpdmaTest, AnItemAtTheStartOfItsSegmentKeepsACircularChannelRunning) {
    constexpr size_t kSegment = 0x10000;
    auto* segment = static_cast<uintptr_t*>(std::aligned_alloc(kSegment, kSegment));
    ASSERT_NE(segment, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(segment) & SimGpdmaCllrLaMask, 0u);
    start(true, segment);
    EXPECT_EQ(take(3 * kBlock), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(sim_gpdma_request_active(kRequest)) << "the channel stopped at the end of a block";
    EXPECT_EQ(left(), kBlock);
    std::free(segment);
}

/* Flags cleared between takes are raised again by the next half and end of block. */
TEST_F(SimGpdmaTest, EachHalfAndEndOfACircularBlockInterruptsOnceItsFlagWasCleared) {
    start(true);
    for(int half = 1; half <= 5; half++) {
        SCOPED_TRACE(half);
        EXPECT_EQ(take(kBlock / 2).size(), kBlock / 2);
        kernel_wait_idle();
        EXPECT_EQ(interrupts.load(), half);
        EXPECT_EQ(flags(), uintptr_t(half % 2 ? SimGpdmaCsrHtf : SimGpdmaCsrTcf));
        sim_gpdma_write(kChannel, SimGpdmaCFCR, SimGpdmaCsrTcf | SimGpdmaCsrHtf);
    }
}

/* A peek sees what the next take moves, and moves nothing itself. */
TEST_F(SimGpdmaTest, APeekCopiesTheRestOfTheBlockAndMovesNothing) {
    start(true);
    take(3);
    std::array<uint8_t, 16> seen{};
    EXPECT_EQ(sim_gpdma_peripheral_peek(kRequest, seen.data(), seen.size()), kBlock - 3);
    EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 5), (std::vector<uint8_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(left(), kBlock - 3);
    EXPECT_EQ(flags(), uintptr_t(0));
    EXPECT_EQ(take(5), (std::vector<uint8_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(sim_gpdma_peripheral_peek(kRequest + 1, seen.data(), seen.size()), 0u) << "no channel serves it";
}

} // namespace
