/*
 * Hands out DMA channels from a fixed pool and programs them to feed a peripheral's data register
 * from memory. A driver allocates a channel, programs it for one pass or a circular run, enables
 * it, then polls the complete flag or takes its interrupt; the channel must be stopped before it
 * is programmed again. The pool records which channels are taken and which interrupt belongs to
 * each of them, and allocation and release change it inside a critical section.
 */
#include "mivo_hal_dma.h"

#include <array>

#include "gpdma_registers.h"
#include "octospi_registers.h"
#include "spi2_registers.h"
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
    // The search runs from 11 down, so with 11 and 10 taken the caller gets 9; with none free,
    // *channel is left unwritten.
    for(int32_t candidate = kHighestAllocatable; candidate >= 0; candidate--) {
        ChannelSlot& slot = pool[size_t(candidate)];
        if(slot.allocated) continue;
        slot.allocated = true;
        // Interrupt ids run in channel order: channel 11 gets the id of channel 0 plus 11.
        slot.interrupt_id = MivoHalInterruptId(MivoHalInterruptIdGPDMA1Channel0 + candidate);
        mivo_hal_interrupt_set_isr(slot.interrupt_id, nullptr, nullptr);
        reset_channel(uint32_t(candidate));
        *channel = uint32_t(candidate);
        return true;
    }
    return false;
}

void mivo_hal_dma_free_gpdma_channel(uint32_t channel) {
    // A second free of the same channel fails here, since the first one cleared the mark.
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

namespace {

constexpr uintptr_t kHighPriority = uintptr_t(2) << SimGpdmaCcrPrioShift;

uint32_t request_number(MivoHalDmaRequest request) {
    switch(request) {
    case MivoHalDmaRequestOctospi1: return SimOctospiDmaRequest;
    case MivoHalDmaRequestSpi2Tx: return SimSpi2TxDmaRequest;
    }
    mivo_crash("unknown DMA request");
}

void program_block(uint32_t channel, const MivoHalDmaMemoryToPeripheral* transfer) {
    mivo_check(channel < kChannelCount && pool[channel].allocated);
    mivo_check(transfer != nullptr && transfer->source != nullptr);
    mivo_check(transfer->bytes > 0 && transfer->bytes <= SimGpdmaCbr1BndtMask);
    // The set-up registers are not changed under a running channel: the caller stops it first.
    mivo_check(!(sim_gpdma_read(channel, SimGpdmaCCR) & SimGpdmaCcrEn));
    sim_gpdma_write(channel, SimGpdmaCFCR, ~uintptr_t(0));
    /* Bytes both sides; the destination is the peripheral's data register, which the request
     * serves, so only the source address moves. */
    sim_gpdma_write(channel, SimGpdmaCTR1, transfer->source_increment ? uintptr_t(SimGpdmaCtr1Sinc) : uintptr_t(0));
    // DREQ ties the request to the destination side, the peripheral, not to the memory being read.
    sim_gpdma_write(channel, SimGpdmaCTR2, request_number(transfer->request) | SimGpdmaCtr2Dreq);
    sim_gpdma_write(channel, SimGpdmaCBR1, transfer->bytes);
    sim_gpdma_write(channel, SimGpdmaCSAR, reinterpret_cast<uintptr_t>(transfer->source));
    // With no link the channel ends after one block; the circular variant writes its link after
    // this.
    sim_gpdma_write(channel, SimGpdmaCLLR, 0);
    // Only the complete-interrupt enable is carried over, so it may be set before or after
    // programming.
    uintptr_t ccr = sim_gpdma_read(channel, SimGpdmaCCR) & SimGpdmaCcrTcie;
    sim_gpdma_write(channel, SimGpdmaCCR, ccr | kHighPriority);
}

} // namespace

void mivo_hal_dma_program(uint32_t channel, const MivoHalDmaMemoryToPeripheral* transfer) {
    program_block(channel, transfer);
}

void mivo_hal_dma_program_circular(uint32_t channel, const MivoHalDmaMemoryToPeripheral* transfer,
    MivoHalDmaLinkNode* node) {
    mivo_check(node != nullptr);
    program_block(channel, transfer);
    /* The node reloads the source address only; the link itself stays, so it points back at the
     * node after every pass. */
    *node = MivoHalDmaLinkNode{};
    // With USA the only update flag, the source address is the only register a link loads, so it
    // sits in the node's first word.
    node->registers[0] = reinterpret_cast<uintptr_t>(transfer->source);
    uintptr_t item = reinterpret_cast<uintptr_t>(&node->registers[0]);
    // The address is split: a node at 0x20012340 gives base 0x20010000 here and leaves offset
    // 0x2340 for the link register.
    sim_gpdma_write(channel, SimGpdmaCLBAR, item & ~uintptr_t(0xFFFF));
    sim_gpdma_write(channel, SimGpdmaCLLR, (item & SimGpdmaCllrLaMask) | SimGpdmaCllrUsa);
}

void mivo_hal_dma_enable(uint32_t channel) {
    mivo_check(channel < kChannelCount && pool[channel].allocated);
    sim_gpdma_write(channel, SimGpdmaCCR, sim_gpdma_read(channel, SimGpdmaCCR) | SimGpdmaCcrEn);
}

void mivo_hal_dma_stop(uint32_t channel) {
    mivo_check(channel < kChannelCount && pool[channel].allocated);
    uintptr_t ccr = sim_gpdma_read(channel, SimGpdmaCCR) & ~uintptr_t(SimGpdmaCcrEn);
    // CCR was read before the reset and is written back without its enable bit, which keeps the
    // priority and the interrupt enable.
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrReset);
    sim_gpdma_write(channel, SimGpdmaCCR, ccr);
}

bool mivo_hal_dma_is_transfer_complete(uint32_t channel) {
    mivo_check(channel < kChannelCount);
    return (sim_gpdma_read(channel, SimGpdmaCSR) & SimGpdmaCsrTcf) != 0;
}

void mivo_hal_dma_clear_transfer_complete(uint32_t channel) {
    mivo_check(channel < kChannelCount);
    sim_gpdma_write(channel, SimGpdmaCFCR, SimGpdmaCsrTcf);
}

void mivo_hal_dma_set_transfer_complete_interrupt(uint32_t channel, bool enabled) {
    mivo_check(channel < kChannelCount);
    uintptr_t ccr = sim_gpdma_read(channel, SimGpdmaCCR);
    // Only this bit changes, so a running channel keeps running and keeps its priority.
    ccr = enabled ? (ccr | SimGpdmaCcrTcie) : (ccr & ~uintptr_t(SimGpdmaCcrTcie));
    sim_gpdma_write(channel, SimGpdmaCCR, ccr);
}
