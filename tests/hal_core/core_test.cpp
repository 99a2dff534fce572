/*
 * These tests check what the hardware layer reports on the simulated board: the heap region, the
 * bounds of the program image, the cycle counter, the debug state and the exit codes of reset and
 * halt. Most of them call the layer directly without a kernel. The fixture for the failed region
 * check boots one and shuts it down again. Calls that end the process run inside EXPECT_EXIT, in a
 * child process, so the test program itself goes on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/board.h"
#include "hal_test.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_memory.h"
#include "mivo_test.h"

namespace {

TEST(HalMemory, HeapRegionIsOneLargeAlignedBlockAndThePoolIsEmpty) {
    const MivoHalMemoryRegion* region = mivo_hal_memory_get_region(0);
    ASSERT_NE(region, nullptr);
    ASSERT_NE(region->start, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region->start) % 8, 0u);
    EXPECT_GE(region->size_bytes, 2272704u);
    /* The whole region is usable memory. */
    auto* bytes = static_cast<uint8_t*>(region->start);
    // Writing the first and the last byte proves both ends usable. The two patterns are
    // complements, so their XOR is 0xFF only if both were kept.
    bytes[0] = 0xA5;
    bytes[region->size_bytes - 1] = 0x5A;
    EXPECT_EQ(bytes[0] ^ bytes[region->size_bytes - 1], 0xFF);

    EXPECT_EQ(mivo_hal_memory_alloc(16), nullptr);
    EXPECT_EQ(mivo_hal_memory_get_free(), 0u);
    EXPECT_EQ(mivo_hal_memory_max_pool_block(), 0u);
    EXPECT_EQ(mivo_hal_memory_get_heap_track_mode(), MivoHalMemoryHeapTrackModeNone);
}

// The board is a member, so it exists before SetUp() boots the kernel and goes away only after
// TearDown() has shut it down.
class HalMemoryDeathTest : public ::testing::Test {
protected:
    void SetUp() override { mivo_test::boot(); }
    void TearDown() override {
        /* A booted kernel is shut down from a started scheduler, which frees the boot's threads. */
        if(!kernel_is_running()) mivo_test::start();
        mivo_test::shutdown();
    }
    hal_test::FreshBoard board;
};

TEST_F(HalMemoryDeathTest, OnlyRegionZeroExists) {
    EXPECT_EXIT((void)mivo_hal_memory_get_region(1), ::testing::ExitedWithCode(SimBoardExitReset),
        "mivo_check failed");
}

TEST(HalFlash, ConstantTextsLieInTheImageAndRuntimeTextsDoNot) {
    static const char constant_text[] = "a constant message";
    const char* literal = "a literal message";
    char on_stack[] = "built on the stack";
    char* on_heap = strdup("built on the heap");
    const MivoHalMemoryRegion* heap_region = mivo_hal_memory_get_region(0);

    auto in_image = [](const void* p) {
        auto address = reinterpret_cast<uintptr_t>(p);
        // The end address is the first one past the image and does not belong to it.
        return address >= mivo_hal_flash_get_base() && address < mivo_hal_flash_get_image_end();
    };
    EXPECT_TRUE(in_image(constant_text));
    EXPECT_TRUE(in_image(literal));
    EXPECT_FALSE(in_image(on_stack));
    EXPECT_FALSE(in_image(on_heap));
    EXPECT_FALSE(in_image(heap_region->start));
    free(on_heap);
}

uint64_t host_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication, which would overflow 32 bits after about
    // four seconds.
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

TEST(HalCortex, CycleCounterCountsAtTheCoreClock) {
    EXPECT_EQ(mivo_hal_cpu_get_cycles_per_us(), 160u);
    mivo_hal_cortex_init_early();
    /* Host time read around each counter read brackets the cycles that can have passed. */
    uint64_t outer_start = host_ns();
    uint32_t first = mivo_hal_cpu_get_cycle_count();
    uint64_t inner_start = host_ns();
    while(host_ns() - inner_start < 1000000) {
    }
    uint64_t inner_end = host_ns();
    uint32_t second = mivo_hal_cpu_get_cycle_count();
    uint64_t outer_end = host_ns();

    // Subtracting in 32 bits keeps the result right when the counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 cycles.
    uint64_t cycles = uint32_t(second - first);
    // The inner span lies between the counter reads and the outer one encloses them. At 160 cycles
    // a microsecond, 1000000 ns give at least 160000 cycles, and the 1 allows for rounding.
    EXPECT_GE(cycles + 1, (inner_end - inner_start) * 160 / 1000);
    EXPECT_LE(cycles, (outer_end - outer_start) * 160 / 1000 + 1);
}

TEST(HalCortex, NoDebuggerWhenNothingTracesTheProcess) {
    EXPECT_FALSE(mivo_hal_debug_is_attached());
    mivo_hal_debug_enable();
    EXPECT_TRUE(sim_board_debug_in_low_power());
    mivo_hal_debug_disable();
    EXPECT_FALSE(sim_board_debug_in_low_power());
}

TEST(HalCortexDeathTest, ResetAndHaltEndTheProcessWithTheirCodes) {
    hal_test::FreshBoard board;
    // With re-execution on, a reset would start the program again and no exit code would be seen.
    sim_board_set_reset_reexec(false);
    EXPECT_EXIT(mivo_hal_cortex_system_reset(), ::testing::ExitedWithCode(SimBoardExitReset), "");
    EXPECT_EXIT(mivo_hal_cortex_halt(), ::testing::ExitedWithCode(SimBoardExitHalt), "");
}

} // namespace
