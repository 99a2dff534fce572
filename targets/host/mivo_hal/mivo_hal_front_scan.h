/*
 * The front matrix's column scan: the scan timer TIM5 (scan period and scan latch), the
 * grey-scale clock TIM8 started by it, and the column port SPI2 that the scan DMA feeds
 * (request MivoHalDmaRequestSpi2Tx, one byte per scan period).
 */
#pragma once

#include <cstdint>

#include "mivo_hal_interrupt.h"

/* TIM5: ÷16, 180 counts per scan period, update event as trigger output; channel 1 compare at
 * 170 for its interrupt only; channel 2 PWM 1 at 176, active low on the scan latch pin. Its
 * interrupt (highest priority) goes to `isr`; the compare interrupt starts disabled. */
void mivo_hal_scan_timer_init(MivoHalInterruptISR isr, void* context);
void mivo_hal_scan_timer_start(void);
/* Stopped, interrupt disabled and removed, the latch pin back to an input. */
void mivo_hal_scan_timer_deinit(void);
/* Clears the channel-1 compare flag and enables its interrupt. */
void mivo_hal_scan_timer_compare_interrupt_enable(void);
/* Disables it and clears the flag. */
void mivo_hal_scan_timer_compare_interrupt_disable(void);

/* TIM8: one pulse of 138 grey-scale clocks per scan period, triggered by TIM5 (internal
 * trigger 4), ÷10, complementary output of channel 4 active low on the GCLK pin. */
void mivo_hal_gclk_timer_init(void);
void mivo_hal_gclk_timer_deinit(void);

/* SPI2: master, transmit only, 8 bits, MSB first, mode 0, ÷8, software slave select, transmit
 * DMA requests on, started; `first_byte` sent once. */
void mivo_hal_column_port_init(uint8_t first_byte);
void mivo_hal_column_port_deinit(void);
