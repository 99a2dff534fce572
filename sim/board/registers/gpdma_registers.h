/*
 * GPDMA1: sixteen channels as the core programs them (addresses, widths, increments, block
 * size, hardware request, optional linked-list reload) and enables them; the peripheral behind the request then moves data through sim_gpdma_peripheral_take (the
 * peripheral is the destination, e.g. a transmitter) or sim_gpdma_peripheral_give (the source,
 * e.g. a receiver). End of block and half block set their flags and raise the channel's
 * interrupt when enabled.
 *
 * Address registers and linked-list items hold host pointers: they are pointer-sized here.
 * A linked-list item is a sequence of pointer-sized words, one per register its CLLR update bits
 * name, in the chip's order (CTR1, CTR2, CBR1, CSAR, CDAR, CLLR).
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SimGpdmaChannelCount = 16;

typedef enum {
    SimGpdmaCLBAR,
    SimGpdmaCFCR, /* write 1 to clear flags */
    SimGpdmaCSR,
    SimGpdmaCCR,
    SimGpdmaCTR1,
    SimGpdmaCTR2,
    SimGpdmaCBR1,
    SimGpdmaCSAR,
    SimGpdmaCDAR,
    SimGpdmaCLLR,
} SimGpdmaReg;

enum : uint32_t {
    SimGpdmaCcrEn = 1u << 0,
    SimGpdmaCcrReset = 1u << 1, /* write only: stops the channel and clears its flags */
    SimGpdmaCcrSusp = 1u << 2,
    SimGpdmaCcrTcie = 1u << 8,
    SimGpdmaCcrHtie = 1u << 9,
    SimGpdmaCcrDteie = 1u << 10,
    SimGpdmaCcrUleie = 1u << 11,
    SimGpdmaCcrUseie = 1u << 12,
    SimGpdmaCcrSuspie = 1u << 13,
    SimGpdmaCcrToie = 1u << 14,
    SimGpdmaCcrPrioShift = 22,

    SimGpdmaCsrIdlef = 1u << 0,
    SimGpdmaCsrTcf = 1u << 8,
    SimGpdmaCsrHtf = 1u << 9,
    SimGpdmaCsrDtef = 1u << 10,
    SimGpdmaCsrUlef = 1u << 11,
    SimGpdmaCsrUsef = 1u << 12,
    SimGpdmaCsrSuspf = 1u << 13,
    SimGpdmaCsrTof = 1u << 14,

    SimGpdmaCtr1SdwShift = 0,  /* log2 of the source width in bytes */
    SimGpdmaCtr1Sinc = 1u << 3,
    SimGpdmaCtr1SblShift = 4,  /* source burst length - 1 */
    SimGpdmaCtr1DdwShift = 16,
    SimGpdmaCtr1Dinc = 1u << 19,
    SimGpdmaCtr1DblShift = 20,

    SimGpdmaCtr2ReqselMask = 0x7Fu,
    SimGpdmaCtr2Swreq = 1u << 9,
    SimGpdmaCtr2Dreq = 1u << 10, /* the request comes from the destination peripheral */

    SimGpdmaCbr1BndtMask = 0xFFFFu,

    SimGpdmaCllrLaMask = 0xFFFCu,
    SimGpdmaCllrUll = 1u << 16,
    SimGpdmaCllrUda = 1u << 27,
    SimGpdmaCllrUsa = 1u << 28,
    SimGpdmaCllrUb1 = 1u << 29,
    SimGpdmaCllrUt2 = 1u << 30,
    SimGpdmaCllrUt1 = 1u << 31,
};

uintptr_t sim_gpdma_read(uint32_t channel, SimGpdmaReg reg);
void sim_gpdma_write(uint32_t channel, SimGpdmaReg reg, uintptr_t value);
/* The chip's interrupt number of a channel. */
uint32_t sim_gpdma_irq(uint32_t channel);
