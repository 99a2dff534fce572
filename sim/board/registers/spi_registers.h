/* SPI1 as the core sees it: control, configuration, status and transmit registers. */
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

    /* Five bits, so the field holds 0 to 31. */
    SimSpiCfg1DsizeMask = 0x1Fu,
    SimSpiCfg1Crcen = 1u << 22,
    /* Shift and mask describe the same three bits, 28 to 30: a value of 2 is stored as 2 << 28 =
       0x20000000. Clear the field with the mask before a new value is ORed in. */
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

    /* Same positions as Eot and Txtf in SR, so a flag's own bit clears it. */
    SimSpiIfcrEotc = 1u << 3,
    SimSpiIfcrTxtfc = 1u << 4,
};

uint32_t sim_spi_read(SimSpiReg reg);
void sim_spi_write(SimSpiReg reg, uint32_t value);
