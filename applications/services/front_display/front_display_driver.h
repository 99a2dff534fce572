/*
 * The front matrix's driver: encodes frames for the LED driver chain, configures the chips and
 * sends frames by DMA in step with the column scan (front_display_scan.h). One static instance,
 * used by the front display service only.
 */
#pragma once

#include <cstdint>

typedef void (*FrontDisplayCallback)(void* context);

/* Clears the state, builds the tables, sets up the octal SPI and its DMA channel and writes the
 * chips' configuration. */
void front_display_driver_init(uint8_t brightness);
void front_display_driver_deinit(void);
/* Runs in interrupt context after each completed frame transfer once the chain runs. */
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
/* Sends blank frames until the chain runs (ten transfers done, the eleventh armed). A chain that
 * does not get there within about half a second is logged as an error and left off. */
void front_display_driver_start(void);
/* Rebuilds the gamma table (above 100 acts as 100); the next encoded frame uses it. */
void front_display_driver_set_brightness(uint8_t brightness);
/* Encodes the front frame (3456 bytes) and arms its transfer; returns at once. */
void front_display_driver_send_frame(const uint8_t* frame);
/* Completed transfers since initialisation, counted up to 11 (11 = the chain runs). */
uint32_t front_display_driver_refresh_count(void);
