/*
 * Test harness of the graphics library: starts it with a stepped tick, makes displays whose
 * flushes are recorded, reads pixels back, and checks that nothing leaked when it stops.
 *
 * Time stands still until a test calls advance(); advance() moves the tick one millisecond at a
 * time and runs the timer handler at each step, as the device's 8 ms loop would, only finer.
 */
#pragma once

#include "graphics/graphics.h"

#include <memory>
#include <string>
#include <vector>

namespace gfx_test {

struct Display {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    uint32_t flushes = 0;
    lv_area_t last_area{};
    uint8_t* last_px_map = nullptr;
    bool auto_ready = true; /* the flush callback reports ready at once */
};

struct LogLine {
    lv_log_level_t level;
    std::string text;
};

/* lv_init with the stepped tick; the tick starts at `start_tick`. */
void start(uint32_t start_tick = 0);
/* lv_deinit; returns the library's blocks still allocated afterwards (0 when nothing leaked). */
size_t stop();
bool started();

uint32_t now();
void set_now(uint32_t tick);
/* Moves time on by ms, running the timer handler at every millisecond. */
void advance(uint32_t ms);

/* A display of the size and format with a direct-mode frame buffer filled with `fill`. */
Display* make_display(int32_t w, int32_t h, lv_color_format_t cf, uint8_t fill = 0x5A);
/* Runs the display's refresh now (layouts, redraw of dirty areas, flush). */
void refresh(Display* d);
/* Everything redrawn from scratch and refreshed. */
void redraw_all(Display* d);

lv_color_t rgb_at(const Display* d, int32_t x, int32_t y);
uint8_t l8_at(const Display* d, int32_t x, int32_t y);

std::vector<LogLine>& log_lines();

} // namespace gfx_test
