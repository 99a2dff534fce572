/*
 * OCTOSPI1 as the core sees it: control, device configuration, communication configuration,
 * data length, status, flag clear and data registers. In indirect-write mode every byte written
 * to DR (by the core or by the GPDMA request below) goes out on the bus at once.
 */
#pragma once

#include <cstdint>

typedef enum {
    SimOctospiCR,
    SimOctospiDCR1,
    SimOctospiDCR2,
    SimOctospiCCR,
    SimOctospiDLR,
    SimOctospiSR,
    SimOctospiFCR,
} SimOctospiReg;

enum : uint32_t {
    SimOctospiCrEn = 1u << 0,
    SimOctospiCrAbort = 1u << 1,
    SimOctospiCrDmaen = 1u << 2,
    SimOctospiCrFmodeShift = 28, /* 0 = indirect write */
    SimOctospiCrFmodeMask = 3u << 28,

    SimOctospiDcr2PrescalerMask = 0xFFu, /* kernel clock / (value + 1) */

    SimOctospiCcrImodeMask = 7u << 0,
    SimOctospiCcrAdmodeMask = 7u << 8,
    SimOctospiCcrAbmodeMask = 7u << 16,
    SimOctospiCcrDmodeShift = 24, /* 2 = two data lines */
    SimOctospiCcrDmodeMask = 7u << 24,

    SimOctospiSrBusy = 1u << 5,

    SimOctospiDmaRequest = 40, /* the GPDMA request of OCTOSPI1 */
};

uint32_t sim_octospi_read(SimOctospiReg reg);
void sim_octospi_write(SimOctospiReg reg, uint32_t value);
/* A byte write to the data register. */
void sim_octospi_write_data(uint8_t byte);
