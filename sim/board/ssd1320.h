/*
 * The back display's controller on SPI1: chip select PA6, data/command PC4 (high = data), panel
 * supply enable PC0. Commands and their arguments are parsed as the controller does; data
 * bytes go to display memory at the column/row address window in horizontal order, two 4-bit
 * pixels per byte (the low nibble is the left pixel).
 *
 * The image is the first 80 rows of display memory, 160 pixels wide, as written: remapping,
 * display offset, start line and the grey-scale table are kept as set but not applied.
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SimSsd1320Width = 160;
constexpr uint32_t SimSsd1320Height = 80;
constexpr uint32_t SimSsd1320Columns = 80;  /* bytes per memory row */
constexpr uint32_t SimSsd1320Rows = 160;

typedef struct {
    bool display_on;   /* AF received since the last AE */
    bool panel_supply; /* PC0 high */
    bool inverse;      /* A7 */
    bool entire_on;    /* A5 */
    uint8_t contrast;
    uint32_t commands; /* commands received */
    uint32_t data_bytes;
} SimSsd1320Status;

void sim_ssd1320_attach(void);
/* 160 x 80 grey levels 0-15, row by row, as written (black while it is off). */
void sim_ssd1320_image(uint8_t* pixels);
/* 160 x 80 greys 0-255 as a person sees the panel: the light of each pixel (its level / 15 times
 * the contrast's current, (contrast + 1) / 256) encoded to sRGB like the front matrix's, black
 * while the panel sleeps (AE) or has no supply. */
void sim_ssd1320_visible_image(uint8_t* pixels);
/* Display memory as written, whatever the panel shows. */
uint8_t sim_ssd1320_pixel(uint32_t x, uint32_t y);
SimSsd1320Status sim_ssd1320_status(void);
/* Called (from the bus's thread; keep it short) after each byte the controller takes: what the
 * panel shows may have changed. */
void sim_ssd1320_set_change_listener(void (*listener)(void* context), void* context);
/* The arguments the last `command` carried (up to 15); returns how many. */
size_t sim_ssd1320_last_arguments(uint8_t command, uint8_t* out);
void sim_ssd1320_reset(void);
