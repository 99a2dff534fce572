#include "mivo_hal_dma.h"

#include <array>

#include "gpdma_registers.h"
#include "hal_critical_i.h"
#include "mivo/core/check.h"

namespace {

constexpr uint32_t kChannelCount = 16;
constexpr uint32_t kHighestAllocatable = 11;

struct ChannelSlot {
    bool allocated = false;
    MivoHalInterruptId interrupt_id = MivoHalInterruptIdGPDMA1Channel0;
};

std::array<ChannelSlot, kChannelCount> pool;

/* Stopped, flags cleared and every register of its set-up back to 0. */
void reset_channel(uint32_t channel) {
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrReset);
    for(SimGpdmaReg reg : {SimGpdmaCCR, SimGpdmaCTR1, SimGpdmaCTR2, SimGpdmaCBR1, SimGpdmaCSAR,
            SimGpdmaCDAR, SimGpdmaCLLR, SimGpdmaCLBAR}) {
        sim_gpdma_write(channel, reg, 0);
    }
    sim_gpdma_write(channel, SimGpdmaCFCR, ~uintptr_t(0));
}

} // namespace

void mivo_hal_dma_init_early(void) {
    /* The DMA blocks need no clock on the simulated board; the pool starts empty. */
    pool = {};
}

void mivo_hal_dma_deinit_early(void) {
    for(uint32_t channel = 0; channel < kChannelCount; channel++) reset_channel(channel);
}

bool mivo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    mivo_check(channel != nullptr);
    HalCritical critical;
    for(int32_t candidate = kHighestAllocatable; candidate >= 0; candidate--) {
        ChannelSlot& slot = pool[size_t(candidate)];
        if(slot.allocated) continue;
        slot.allocated = true;
        slot.interrupt_id = MivoHalInterruptId(MivoHalInterruptIdGPDMA1Channel0 + candidate);
        mivo_hal_interrupt_set_isr(slot.interrupt_id, nullptr, nullptr);
        reset_channel(uint32_t(candidate));
        *channel = uint32_t(candidate);
        return true;
    }
    return false;
}

void mivo_hal_dma_free_gpdma_channel(uint32_t channel) {
    mivo_check(channel < kChannelCount && pool[channel].allocated);
    HalCritical critical;
    pool[channel].allocated = false;
    reset_channel(channel);
    mivo_hal_interrupt_set_isr(pool[channel].interrupt_id, nullptr, nullptr);
}

MivoHalInterruptId mivo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    mivo_check(channel < kChannelCount && pool[channel].allocated);
    return pool[channel].interrupt_id;
}
