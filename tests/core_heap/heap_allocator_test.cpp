/* The first-fit allocator over a small region of the test's own: exact block sizes, splitting,
 * coalescing, zeroing and the checks on release. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "board/board.h"
#include "hal_test.h"
#include "mivo/core/memmgr_heap_i.h"
#include "mivo_test.h"

namespace {

/* The figures below are this host's: 16-byte alignment and a 16-byte header (two words). */
static_assert(MemmgrHeap::kAlignment == 16 && MemmgrHeap::kHeaderSize == 16);

constexpr size_t kRegionSize = 1024;

struct FreeBlock {
    size_t offset; /* from the region's start */
    size_t size;
    bool operator==(const FreeBlock&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FreeBlock& block) {
    return out << "{offset " << block.offset << ", size " << block.size << "}";
}

class HeapAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        region.fill(0x5A);
        heap.init(region.data(), region.size());
    }

    std::vector<FreeBlock> free_blocks() const {
        std::vector<FreeBlock> blocks;
        const void* block = nullptr;
        size_t size = 0;
        while(heap.next_free_block(block, &block, &size)) {
            blocks.push_back({size_t(static_cast<const uint8_t*>(block) - region.data()), size});
        }
        return blocks;
    }

    size_t offset_of_block(const void* ptr) const {
        return size_t(static_cast<const uint8_t*>(ptr) - region.data()) - MemmgrHeap::kHeaderSize;
    }

    /* A free hole of exactly `size` bytes at the bottom of the heap, kept apart from the rest
     * of the free space by a small live block. Returns the hole's payload address. */
    void* make_hole(size_t size) {
        void* hole = heap.allocate(size - MemmgrHeap::kHeaderSize);
        EXPECT_EQ(heap.block_size(hole), size);
        EXPECT_NE(heap.allocate(1), nullptr);
        heap.release(hole);
        return hole;
    }

    alignas(16) std::array<uint8_t, kRegionSize> region;
    MemmgrHeap heap;
};

TEST_F(HeapAllocatorTest, FreshHeapIsOneBlockBelowTheEndMarker) {
    /* The end marker takes the last header's room. */
    const size_t usable = kRegionSize - MemmgrHeap::kHeaderSize;
    EXPECT_EQ(free_blocks(), (std::vector<FreeBlock>{{0, usable}}));
    EXPECT_EQ(heap.free_bytes(), usable);
    EXPECT_EQ(heap.minimum_free_bytes(), usable);
    EXPECT_EQ(heap.region_size(), kRegionSize);
    EXPECT_EQ(heap.max_free_block(), usable);
}

TEST_F(HeapAllocatorTest, UnalignedRegionStartsAtTheNextBoundary) {
    MemmgrHeap shifted;
    shifted.init(region.data() + 3, 200);
    void* ptr = shifted.allocate(1);
    EXPECT_EQ(static_cast<uint8_t*>(ptr), region.data() + 16 + MemmgrHeap::kHeaderSize);
    /* Bytes [3, 203): blocks from 16, the end marker at 176, the last boundary that leaves room
     * for a header. */
    EXPECT_EQ(shifted.free_bytes() + shifted.block_size(ptr), 160u);
}

TEST_F(HeapAllocatorTest, BlockSizeIsRequestPlusHeaderRoundedToTheAlignment) {
    const struct {
        size_t request;
        size_t block;
    } cases[] = {{1, 32}, {15, 32}, {16, 32}, {17, 48}, {100, 128}, {112, 128}, {113, 144}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.request);
        heap.init(region.data(), region.size());
        const size_t before = heap.free_bytes();
        void* ptr = heap.allocate(c.request);
        ASSERT_NE(ptr, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % MemmgrHeap::kAlignment, 0u);
        EXPECT_EQ(heap.block_size(ptr), c.block);
        EXPECT_EQ(heap.usable_size(ptr), c.block - MemmgrHeap::kHeaderSize);
        EXPECT_EQ(before - heap.free_bytes(), c.block);
    }
}

TEST_F(HeapAllocatorTest, FreeBlockIsSplitOnlyWhenTheRestExceedsTwoHeaders) {
    const struct {
        size_t hole;
        size_t request;
        size_t block;     /* what the request gets */
        bool rest_stays;  /* the hole's rest remains a free block of its own */
    } cases[] = {
        {80, 17, 80, false}, /* rest 32: not worth a block */
        {96, 17, 48, true},  /* rest 48 */
        {48, 17, 48, false}, /* exact fit */
        {64, 1, 64, false},  /* rest 32 */
        {80, 1, 32, true},   /* rest 48 */
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hole " << c.hole << " request " << c.request);
        heap.init(region.data(), region.size());
        void* hole = make_hole(c.hole);
        const size_t free_before = heap.free_bytes();

        void* ptr = heap.allocate(c.request);
        EXPECT_EQ(ptr, hole) << "first fit takes the lowest block that is large enough";
        EXPECT_EQ(heap.block_size(ptr), c.block);
        EXPECT_EQ(free_before - heap.free_bytes(), c.block);

        /* The whole list: a rest split off sits between the heap's bottom and its top block,
         * which begins above the hole's guard. */
        const size_t top = c.hole + MemmgrHeap::block_size_for(1);
        std::vector<FreeBlock> expected = {{top, kRegionSize - MemmgrHeap::kHeaderSize - top}};
        if(c.rest_stays) expected.insert(expected.begin(), FreeBlock{c.block, c.hole - c.block});
        EXPECT_EQ(free_blocks(), expected);
    }
}

TEST_F(HeapAllocatorTest, FirstFitSkipsHolesThatAreTooSmall) {
    void* small = heap.allocate(16);
    ASSERT_NE(heap.allocate(1), nullptr);
    void* large = heap.allocate(64);
    ASSERT_NE(heap.allocate(1), nullptr);
    heap.release(small);
    heap.release(large);

    EXPECT_EQ(heap.allocate(40), large);
    EXPECT_EQ(heap.allocate(10), small);
}

TEST_F(HeapAllocatorTest, NeighbouringFreeBlocksMergeInAnyOrder) {
    const std::vector<std::vector<int>> orders = {
        {0, 1}, {1, 0}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0},
    };
    for(const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        heap.init(region.data(), region.size());
        void* blocks[3] = {heap.allocate(16), heap.allocate(40), heap.allocate(100)};
        void* guard = heap.allocate(1);
        const size_t top = offset_of_block(guard) + heap.block_size(guard);
        const size_t top_size = kRegionSize - MemmgrHeap::kHeaderSize - top;

        size_t expected_merged = 0;
        for(int index : order) {
            expected_merged += heap.block_size(blocks[index]);
            heap.release(blocks[index]);
        }

        /* The freed blocks touch and form one; the guard keeps it apart from the top block. */
        EXPECT_EQ(free_blocks(), (std::vector<FreeBlock>{{0, expected_merged}, {top, top_size}}));

        heap.release(guard);
        for(int index = 0; index < 3; index++) {
            if(std::find(order.begin(), order.end(), index) == order.end()) heap.release(blocks[index]);
        }
        EXPECT_EQ(free_blocks(), (std::vector<FreeBlock>{{0, kRegionSize - MemmgrHeap::kHeaderSize}}))
            << "everything freed is the fresh heap again";
    }
}

TEST_F(HeapAllocatorTest, BlocksAreZeroedWhenHandedOutEvenOverMergedHeaders) {
    uint8_t* first = static_cast<uint8_t*>(heap.allocate(16));
    uint8_t* second = static_cast<uint8_t*>(heap.allocate(16));
    ASSERT_NE(heap.allocate(1), nullptr);
    std::memset(first, 0xAA, heap.usable_size(first));
    std::memset(second, 0xAA, heap.usable_size(second));
    heap.release(second);
    heap.release(first);

    /* One block across both: the second block's old header lies inside it. */
    uint8_t* merged = static_cast<uint8_t*>(heap.allocate(40));
    ASSERT_EQ(merged, first);
    const std::vector<uint8_t> zeros(heap.usable_size(merged), 0);
    EXPECT_EQ(std::vector<uint8_t>(merged, merged + heap.usable_size(merged)), zeros);
}

/* The region held 0x5A before init: a block that reaches into space no block has had yet comes
 * out zero there, and one that also covers given-back space comes out zero there too. */
TEST_F(HeapAllocatorTest, BlocksAreZeroedOverTheRegionsOldContent) {
    const struct {
        const char* what;
        std::vector<size_t> held_then_freed; /* requests made, then given back in order */
        size_t request;
    } cases[] = {
        {"a first block", {}, 40},
        {"a block over a given-back one and fresh space", {24}, 200},
        {"a block over two given-back ones and fresh space", {24, 56}, 300},
        {"the whole heap after blocks came and went", {100, 16, 300}, kRegionSize - 2 * MemmgrHeap::kHeaderSize},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        region.fill(0x5A);
        heap.init(region.data(), region.size());
        std::vector<void*> held;
        for(size_t size : c.held_then_freed) {
            held.push_back(heap.allocate(size));
            ASSERT_NE(held.back(), nullptr);
            std::memset(held.back(), 0xAA, heap.usable_size(held.back()));
        }
        for(void* ptr : held) heap.release(ptr);
        auto* block = static_cast<uint8_t*>(heap.allocate(c.request));
        ASSERT_NE(block, nullptr);
        const size_t usable = heap.usable_size(block);
        EXPECT_EQ(std::count(block, block + usable, 0), static_cast<std::ptrdiff_t>(usable));
    }
}

TEST_F(HeapAllocatorTest, RequestsThatCannotBeServedGetNothing) {
    const size_t free_before = heap.free_bytes();
    EXPECT_EQ(heap.allocate(0), nullptr);
    EXPECT_EQ(heap.allocate(MemmgrHeap::kAllocatedBit | 16), nullptr);
    EXPECT_EQ(heap.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap.allocate(free_before), nullptr) << "the header does not fit";
    EXPECT_EQ(heap.free_bytes(), free_before);

    EXPECT_NE(heap.allocate(free_before - MemmgrHeap::kHeaderSize), nullptr) << "exactly all";
    EXPECT_EQ(heap.free_bytes(), 0u);
    EXPECT_EQ(heap.allocate(1), nullptr);
}

TEST_F(HeapAllocatorTest, FragmentedFreeSpaceDoesNotServeALargerBlock) {
    std::vector<void*> blocks;
    while(void* ptr = heap.allocate(16)) blocks.push_back(ptr);
    /* Every other block but the last, which took the odd rest of the heap. */
    for(size_t index = 0; index + 1 < blocks.size(); index += 2) heap.release(blocks[index]);

    EXPECT_GE(heap.free_bytes(), 64u);
    EXPECT_EQ(heap.max_free_block(), 32u);
    EXPECT_EQ(heap.allocate(17), nullptr);
}

TEST_F(HeapAllocatorTest, WatermarkKeepsTheLowestFreeFigure) {
    const size_t start = heap.free_bytes();
    void* a = heap.allocate(200);
    void* b = heap.allocate(100);
    const size_t lowest = heap.free_bytes();
    heap.release(b);
    heap.release(a);
    void* c = heap.allocate(16);

    EXPECT_EQ(heap.free_bytes(), start - 32);
    EXPECT_EQ(heap.minimum_free_bytes(), lowest);
    heap.release(c);
}

/* Releases that must crash; the report reaches stderr through the test log handler. */
class HeapAllocatorDeathTest : public HeapAllocatorTest {
protected:
    void SetUp() override {
        HeapAllocatorTest::SetUp();
        mivo_test::boot();
        mivo_test::start();
    }
    void TearDown() override { mivo_test::shutdown(); }
    hal_test::FreshBoard board;
};

TEST_F(HeapAllocatorDeathTest, ReleaseOfAnythingButALiveBlockCrashes) {
    uint8_t* live = static_cast<uint8_t*>(heap.allocate(48));
    uint8_t* freed = static_cast<uint8_t*>(heap.allocate(16));
    ASSERT_NE(heap.allocate(1), nullptr);
    heap.release(freed);
    uint8_t outside[32] = {};

    const struct {
        const char* name;
        void* ptr;
        const char* message;
    } cases[] = {
        {"outside the region", outside + 16, "mivo_assert failed"},
        {"region start", region.data(), "mivo_assert failed"},
        {"end marker", region.data() + kRegionSize - MemmgrHeap::kHeaderSize, "mivo_assert failed"},
        {"off the block grid", live + 8, "mivo_assert failed"},
        {"double free", freed, "FreeRTOS Assert"},
        {"middle of a live block", live + 16, "FreeRTOS Assert"},
        {"inside the top free block", region.data() + 512, "FreeRTOS Assert"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(heap.release(c.ptr), ::testing::ExitedWithCode(SimBoardExitReset), c.message);
    }
}

TEST_F(HeapAllocatorDeathTest, HeaderWithABrokenSizeCrashes) {
    const struct {
        const char* name;
        size_t size;
    } cases[] = {
        {"larger than the heap", MemmgrHeap::kAllocatedBit | (kRegionSize * 2)},
        {"smaller than a block", MemmgrHeap::kAllocatedBit | 8},
        {"off the alignment", MemmgrHeap::kAllocatedBit | 40},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* ptr = static_cast<uint8_t*>(heap.allocate(32));
        auto* header = reinterpret_cast<MemmgrHeap::BlockHeader*>(ptr - MemmgrHeap::kHeaderSize);
        header->size = c.size;
        EXPECT_EXIT(heap.release(ptr), ::testing::ExitedWithCode(SimBoardExitReset), "mivo_assert failed");
    }
}

} // namespace
