/*
 * SPI1's bus side, a byte stream for the chips on the bus (the core's side is in
 * registers/spi_registers.h). Each byte the core puts into the transmit register while the
 * peripheral runs goes, at once, to the listener (the back display's controller), which reads
 * its own chip-select and data/command pins.
 * Only what the board uses is modelled: master, transmit-only, 8-bit frames.
 */
#pragma once

#include <cstdint>

#include "registers/spi_registers.h"

typedef void (*SimSpiListener)(uint8_t byte, void* context);
void sim_spi_set_listener(SimSpiListener listener, void* context);
/* Bytes sent since the last reset (tests). */
uint32_t sim_spi_bytes_sent(void);

void sim_spi_reset(void);
