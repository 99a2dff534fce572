/*
 * Checks the allocator of the twelve GPDMA channels: the order in which it hands them out, reuse
 * after a free, and the state a new owner finds. Channels are claimed from the top down until
 * allocation returns false. Querying or freeing a channel that is not allocated ends the process.
 */
#include <vector>

#include "board/gpdma.h"
#include "board/nvic.h"
#include "gpio_fixture.h"

namespace {

using DmaTest = GpioTest;

TEST_F(DmaTest, ChannelsGoFromElevenDownAndTwelveAreAll) {
    std::vector<uint32_t> order;
    uint32_t channel;
    while(mivo_hal_dma_allocate_gpdma_channel(&channel)) {
        order.push_back(channel);
        EXPECT_EQ(mivo_hal_dma_get_gpdma_interrupt_id(channel),
            MivoHalInterruptId(MivoHalInterruptIdGPDMA1Channel0 + channel));
        // Ends the loop if allocation never reports that the channels have run out.
        ASSERT_LE(order.size(), 12u);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));

    /* A freed channel is the next one handed out. */
    mivo_hal_dma_free_gpdma_channel(7);
    ASSERT_TRUE(mivo_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 7u);
    EXPECT_FALSE(mivo_hal_dma_allocate_gpdma_channel(&channel));
}

TEST_F(DmaTest, AllocationResetsTheChannelAndRemovesAStaleHandler) {
    // Leftovers of an earlier user, written straight to channel 11 because it is the first to be
    // handed out.
    sim_gpdma_write(11, SimGpdmaCBR1, 77);
    sim_gpdma_write(11, SimGpdmaCTR2, 25);
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdGPDMA1Channel11, [](void*) {}, nullptr);
    uint32_t channel;
    ASSERT_TRUE(mivo_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 11u);
    EXPECT_EQ(sim_gpdma_read(11, SimGpdmaCBR1), 0u);
    EXPECT_EQ(sim_gpdma_read(11, SimGpdmaCTR2), 0u);
    EXPECT_FALSE(sim_nvic_is_enabled(sim_gpdma_irq(11)));
    /* The handler is gone, so a new one may be installed. */
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdGPDMA1Channel11, [](void*) {}, nullptr);
}

using DmaDeathTest = GpioTest;

TEST_F(DmaDeathTest, UnallocatedOrOutOfRangeChannels) {
    // Channel 3 exists but was not allocated, while 16 lies outside 0 to 11; both fail the same
    // check.
    EXPECT_EXIT((void)mivo_hal_dma_get_gpdma_interrupt_id(3), ::testing::ExitedWithCode(4), "mivo_check failed");
    EXPECT_EXIT((void)mivo_hal_dma_get_gpdma_interrupt_id(16), ::testing::ExitedWithCode(4), "mivo_check failed");
    EXPECT_EXIT(mivo_hal_dma_free_gpdma_channel(5), ::testing::ExitedWithCode(4), "mivo_check failed");
}

} // namespace
