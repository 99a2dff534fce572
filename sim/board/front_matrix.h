/*
 * The front matrix as a whole: OCTOSPI1 feeding the LED driver chain (led_chain.h), the scan
 * timer TIM5, the grey-scale clock TIM8, and SPI2 feeding the column shift registers. The core's
 * side is in registers/octospi_registers.h, registers/tim_registers.h and
 * registers/spi2_registers.h.
 *
 * Time: a scan period is 18 us and a scan frame 432 us on the board; here the scan runs one
 * frame per tick of the kernel's clock while TIM5 counts. At each tick, in this order: an armed
 * channel-1 compare interrupt of TIM5 fires; the column port takes one pass of 24 bytes from its
 * DMA channel (whose end-of-block interrupt follows). A frame transfer to the chain moves at
 * once when its DMA channel is enabled, so each of the three steps of a frame synchronisation
 * takes one tick.
 *
 * A scan frame that raised no interrupt, had none armed and changed no column code makes the
 * scan quiet: the frames after it would do the same, so the model stops waking at each tick
 * until a write to TIM5, to SPI2's control or to the column port's DMA channel, and counts the
 * frames it skipped. Meanwhile the column table in memory is read at each look at the matrix
 * (image, status, codes) instead of at each frame, so a change the core makes there with no
 * register write shows at the next look.
 */
#pragma once

#include <cstdint>

#include "board/led_chain.h"
#include "registers/octospi_registers.h"
#include "registers/spi2_registers.h"
#include "registers/tim_registers.h"

typedef struct {
    SimLedChainCounts chain;
    bool scan_running;     /* TIM5 counts */
    bool gclk_running;     /* TIM8 triggered by TIM5, its complementary output on */
    bool scan_outputs_on;  /* the last scan pass selected at least one column */
    uint32_t scan_passes;  /* 24-byte passes the column port sent */
    uint32_t transfers;    /* DMA transfers the octal SPI took */
    uint32_t column_port_direct_bytes; /* bytes written to SPI2 by the core */
} SimFrontMatrixStatus;

/* 72 x 16 pixels, 3 bytes each in the order red, green, blue: the light the LEDs emit as a
 * display shows it (sim_led_chain_emitted_level of each PWM word). */
void sim_front_matrix_image(uint8_t* rgb);
/* 72 x 16 x 3 PWM words (red, green, blue) the LEDs show. */
void sim_front_matrix_pwm(uint16_t* rgb_words);
SimFrontMatrixStatus sim_front_matrix_status(void);
/* Configuration register 1..4 of chip 0..8; chips' output state. */
uint16_t sim_front_matrix_chip_config(uint32_t chip, uint32_t reg);
bool sim_front_matrix_chip_outputs_on(uint32_t chip);
/* The column codes of the last scan pass. */
void sim_front_matrix_column_codes(uint8_t* codes24);

/* Fault: the octal SPI takes nothing from its DMA channel, so transfers never complete. */
void sim_front_matrix_set_stalled(bool stalled);
/* Called (from any thread, interrupt context included; keep it short) when what the matrix
 * shows may have changed. */
void sim_front_matrix_set_change_listener(void (*listener)(void* context), void* context);
/* Counts every possible change of the image. */
uint64_t sim_front_matrix_change_count(void);

void sim_front_matrix_reset(void);
