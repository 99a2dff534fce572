/*
 * OCTOSPI1 as the front matrix's serial port: indirect write on two data lines (IO0 = SDI,
 * IO1 = LE, clock = DCLK), no instruction, address, alternate or dummy phases, kernel clock / 8,
 * unlimited data length, fed by DMA (request MivoHalDmaRequestOctospi1).
 */
#pragma once

#include <cstdint>

/* Pins to the peripheral, configured and enabled with DMA requests on. */
void mivo_hal_octospi_init(void);
/* Reset and disabled, its three pins back to inputs. */
void mivo_hal_octospi_deinit(void);
/* One byte straight into the data register (goes out at once). */
void mivo_hal_octospi_write_byte(uint8_t byte);
