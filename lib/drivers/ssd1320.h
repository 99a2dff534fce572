/*
 * The back display's OLED controller, on the back-display SPI handle with its data/command pin
 * and panel supply pin. Each call acquires and releases the bus itself.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo_hal_spi.h"

#define SSD1320_WIDTH 160
#define SSD1320_HEIGHT 80
/* Two 4-bit pixels per byte. */
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2)

/* The start-up table: records {n, n + 1 command bytes}; {254, ms} waits; 255 ends it. */
extern const uint8_t display_init_table_ssd1320[66];

/* Supply off, start-up table, display memory cleared, supply on, display on. */
void ssd1320_init(void);
void ssd1320_send_command(MivoHalSpiBusHandle* handle, const uint8_t* bytes, size_t len);
/* A record longer than 16 bytes, or running past `table_len`, is a crash. */
void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len);
/* pre: buf holds SSD1320_FRAME_SIZE bytes. */
void ssd1320_draw(const uint8_t* buf);
void ssd1320_clear(void);
void ssd1320_sleep_mode(bool sleep);
void ssd1320_set_contrast(uint8_t contrast);
