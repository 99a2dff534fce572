/*
 * Per-pixel blending of glyphs and images into a pixel buffer.
 *
 * A target is a buffer of RGB888 (bytes blue, green, red), L8 (one luminance byte) or
 * ARGB8888_PREMULTIPLIED (blue, green, red, alpha; colours multiplied by alpha) whose first byte
 * is the pixel at (area.x1, area.y1) of the display.
 *
 * Blending a colour c with coverage a (0..255) into a destination d, every channel and the
 * rounding as the tests compute it (x / 255 rounded to nearest):
 *   normal       d' = (c a + d (255 - a)) / 255
 *   other modes  d' = (f(d, c) a + d (255 - a)) / 255, f = additive min(d + c, 255),
 *                subtractive max(d - c, 0), multiply d c / 255, difference |d - c|
 * L8 targets blend the colour's luminance (graphics/color.h) as their one channel. Premultiplied
 * targets add alpha as a' = a + a_d (255 - a) / 255 and blend the colour channels as above with
 * c multiplied by a first (d is already premultiplied).
 */
#pragma once

#include "graphics/color.h"
#include "graphics/log.h"
#include "graphics/types.h"

#include <cstdint>

namespace draw_sw {

struct PixelTarget {
    lv_color_format_t cf;
    uint8_t* data;
    uint32_t stride; /* bytes per row */
    lv_area_t area;  /* display coordinates of the buffer */
};

/* x / 255 rounded to nearest, for 0 <= x <= 255 * 255. */
inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint8_t blend_mode_channel(lv_blend_mode_t mode, uint8_t d, uint8_t c) {
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: return static_cast<uint8_t>(d + c > 255 ? 255 : d + c);
        case LV_BLEND_MODE_SUBTRACTIVE: return static_cast<uint8_t>(d > c ? d - c : 0);
        case LV_BLEND_MODE_MULTIPLY: return static_cast<uint8_t>(div255(uint32_t{d} * c));
        case LV_BLEND_MODE_DIFFERENCE: return static_cast<uint8_t>(d > c ? d - c : c - d);
        case LV_BLEND_MODE_NORMAL: break;
    }
    return c;
}

inline uint8_t mix_channel(uint8_t c, uint8_t d, uint32_t a) {
    return static_cast<uint8_t>(div255(c * a + d * (255 - a)));
}

inline uint8_t luminance(lv_color_t c) {
    return static_cast<uint8_t>((77u * c.red + 150u * c.green + 29u * c.blue + 128u) >> 8);
}

/* Bytes a target pixel takes. */
inline uint32_t target_pixel_size(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: return 3;
        case LV_COLOR_FORMAT_L8: return 1;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return 4;
        default: break;
    }
    LV_ASSERT_MSG(false, "draw: unsupported target colour format");
    return 0;
}

inline uint8_t* target_pixel(const PixelTarget& t, int32_t x, int32_t y) {
    return t.data + static_cast<uint32_t>(y - t.area.y1) * t.stride +
           static_cast<uint32_t>(x - t.area.x1) * target_pixel_size(t.cf);
}

/* One blend, specialised by target format at compile time so the loops stay tight. */
template <lv_color_format_t CF>
inline void blend_pixel(uint8_t* px, lv_color_t c, uint32_t a, lv_blend_mode_t mode) {
    if(a == 0) return;
    if constexpr(CF == LV_COLOR_FORMAT_RGB888) {
        if(mode == LV_BLEND_MODE_NORMAL) {
            if(a >= 255) {
                px[0] = c.blue;
                px[1] = c.green;
                px[2] = c.red;
                return;
            }
            px[0] = mix_channel(c.blue, px[0], a);
            px[1] = mix_channel(c.green, px[1], a);
            px[2] = mix_channel(c.red, px[2], a);
            return;
        }
        px[0] = mix_channel(blend_mode_channel(mode, px[0], c.blue), px[0], a);
        px[1] = mix_channel(blend_mode_channel(mode, px[1], c.green), px[1], a);
        px[2] = mix_channel(blend_mode_channel(mode, px[2], c.red), px[2], a);
    } else if constexpr(CF == LV_COLOR_FORMAT_L8) {
        uint8_t l = luminance(c);
        uint8_t v = mode == LV_BLEND_MODE_NORMAL ? l : blend_mode_channel(mode, px[0], l);
        px[0] = a >= 255 ? v : mix_channel(v, px[0], a);
    } else if constexpr(CF == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) {
        /* Premultiplied source over premultiplied destination. */
        const uint8_t src[3] = {c.blue, c.green, c.red};
        for(int k = 0; k < 3; k++) {
            uint8_t s = mode == LV_BLEND_MODE_NORMAL ? src[k] : blend_mode_channel(mode, px[k], src[k]);
            px[k] = static_cast<uint8_t>(div255(s * a) + div255(px[k] * (255 - a)));
        }
        px[3] = static_cast<uint8_t>(a + div255(px[3] * (255 - a)));
    }
}

} // namespace draw_sw
