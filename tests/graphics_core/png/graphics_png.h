/*
 * Saves and loads the pixels of a draw buffer (a display's frame buffer, a canvas) as PNG files,
 * so that a person can look at what a test drew and tests can compare against reviewed
 * reference pictures.
 *
 * RGB888 is written as RGB, L8 as 8-bit grey, ARGB8888 (premultiplied or not) as RGBA with
 * straight alpha. `scale` repeats every pixel scale x scale times, for looking at tiny displays.
 */
#pragma once

#include "graphics/graphics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace graphics_png {

bool save(const std::string& path, const lv_draw_buf_t* buf, uint32_t scale = 1);
/* The display's current frame. */
bool save_display(const std::string& path, lv_display_t* disp, uint32_t scale = 1);

/* A decoded PNG: 8-bit channels, row-major, no padding. */
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0; /* 1 grey, 3 RGB, 4 RGBA */
    std::vector<uint8_t> pixels;
};
bool load(const std::string& path, Image* out);
/* The buffer's pixels in the form `save` writes (scale 1). */
Image from_buf(const lv_draw_buf_t* buf);

} // namespace graphics_png
