/* SAI1 block A at register level: master transmitter, its samples pulled by DMA into the audio
 * sink. Only the fields the board uses are interpreted: block enable, DMA enable, data size,
 * mono, master-clock divider. */
#pragma once

#include <cstdint>

typedef enum {
    SimSaiACR1,
    SimSaiACR2,
    SimSaiAFRCR,
    SimSaiASLOTR,
    SimSaiAIM,
    SimSaiASR,
    SimSaiACLRFR,
} SimSaiReg;

enum : uint32_t {
    SimSaiCr1ModeMask = 3u,           /* 0 = master transmitter */
    SimSaiCr1DsShift = 5,             /* 4 = 16 bits */
    SimSaiCr1Ckstr = 1u << 9,
    SimSaiCr1Mono = 1u << 12,
    SimSaiCr1Saien = 1u << 16,
    SimSaiCr1Dmaen = 1u << 17,
    SimSaiCr1MckdivShift = 20,
    SimSaiCr1MckdivMask = 0x3Fu << 20,
    SimSaiCr2FflushBit = 1u << 3,
    SimSaiDmaRequest = 36,            /* the GPDMA request of SAI1 block A */
};

constexpr uint32_t SimSaiKernelClockHz = 160000000u;

uint32_t sim_sai_read(SimSaiReg reg);
void sim_sai_write(SimSaiReg reg, uint32_t value);
