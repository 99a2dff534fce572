/*
 * SPI1 at register level for the core; for the chips on the bus, a byte stream. Each byte the
 * core puts into the transmit register while the peripheral runs goes, at once, to the listener
 * (the back display's controller), which reads its own chip-select and data/command pins.
 * Only what the board uses is modelled: master, transmit-only, 8-bit frames.
 */
#pragma once

#include <cstdint>

typedef enum {
    SimSpiCR1,
    SimSpiCR2,
    SimSpiCFG1,
    SimSpiCFG2,
    SimSpiSR,
    SimSpiIFCR,
    SimSpiTXDR,
    SimSpiCRCPOLY,
} SimSpiReg;

enum : uint32_t {
    SimSpiCr1Spe = 1u << 0,
    SimSpiCr1Cstart = 1u << 9,
    SimSpiCr1Ssi = 1u << 12,

    SimSpiCfg1DsizeMask = 0x1Fu,
    SimSpiCfg1Crcen = 1u << 22,
    SimSpiCfg1MbrShift = 28,
    SimSpiCfg1MbrMask = 7u << 28,

    SimSpiCfg2CommShift = 17,
    SimSpiCfg2CommMask = 3u << 17,
    SimSpiCfg2Master = 1u << 22,
    SimSpiCfg2Lsbfrst = 1u << 23,
    SimSpiCfg2Cpha = 1u << 24,
    SimSpiCfg2Cpol = 1u << 25,
    SimSpiCfg2Ssm = 1u << 26,

    SimSpiSrTxp = 1u << 1,
    SimSpiSrEot = 1u << 3,
    SimSpiSrTxtf = 1u << 4,
    SimSpiSrTxc = 1u << 12,

    SimSpiIfcrEotc = 1u << 3,
    SimSpiIfcrTxtfc = 1u << 4,
};

uint32_t sim_spi_read(SimSpiReg reg);
void sim_spi_write(SimSpiReg reg, uint32_t value);

typedef void (*SimSpiListener)(uint8_t byte, void* context);
void sim_spi_set_listener(SimSpiListener listener, void* context);
/* Bytes sent since the last reset (tests). */
uint32_t sim_spi_bytes_sent(void);

void sim_spi_reset(void);
