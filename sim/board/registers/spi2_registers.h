/*
 * SPI2 (the front matrix's column port) as the core sees it: the same registers and bits as
 * SPI1 (spi_registers.h), plus the transmit DMA enable. Every byte it sends goes to the column
 * shift registers.
 */
#pragma once

#include <cstdint>

#include "spi_registers.h"

enum : uint32_t {
    SimSpiCfg1Txdmaen = 1u << 15,
    SimSpi2TxDmaRequest = 9, /* the GPDMA request of SPI2's transmitter */
};

uint32_t sim_spi2_read(SimSpiReg reg);
void sim_spi2_write(SimSpiReg reg, uint32_t value);
