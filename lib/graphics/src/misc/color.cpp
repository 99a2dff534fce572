/*
 * Describes pixel formats and does integer colour arithmetic on 8-bit channels. Mixing, opacity
 * products and premultiplication share one rounded division by 255, so their results agree to the
 * last bit. Darkening and lightening are mixes with black and white.
 */
#include "graphics/color.h"

namespace {

/* x / 255 rounded to nearest, for 0 <= x <= 255 * 255: the rounding of every blend. */
inline uint32_t div255(uint32_t x) {
    // Replaces the division by shifts. 127 gives 255 >> 8 = 0 and 128 gives 257 >> 8 = 1, while
    // the upper limit 65025 gives exactly 255.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint8_t mix_channel(uint8_t a, uint8_t b, uint8_t mix) {
    // mix is the weight of a: 255 returns a and 0 returns b, both exactly. The weights add up to
    // 255, which keeps the sum within the range div255 needs.
    return static_cast<uint8_t>(div255(uint32_t{a} * mix + uint32_t{b} * (255u - mix)));
}

} // namespace

extern "C" {

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565A8: return 16;
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8565: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return 32;
        // Unlisted formats report 0 bits, and so 0 bytes.
        default: return 0;
    }
}

// Rounds up to whole bytes, so 1, 2 and 4 bit formats report 1; it can't be used to compute their
// row length.
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return static_cast<uint8_t>((lv_color_format_get_bpp(cf) + 7) >> 3); }

// Indexed formats count as having alpha, whatever their palette contains.
bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return true;
        default: return false;
    }
}

bool lv_color_format_is_indexed(lv_color_format_t cf) {
    return cf == LV_COLOR_FORMAT_I1 || cf == LV_COLOR_FORMAT_I2 || cf == LV_COLOR_FORMAT_I4 || cf == LV_COLOR_FORMAT_I8;
}

bool lv_color_format_is_alpha_only(lv_color_format_t cf) {
    return cf == LV_COLOR_FORMAT_A1 || cf == LV_COLOR_FORMAT_A2 || cf == LV_COLOR_FORMAT_A4 || cf == LV_COLOR_FORMAT_A8;
}

// Multiplying by 0x11 repeats the digit: 0xF80 becomes red 0xFF, green 0x88 and blue 0x00.
lv_color_t lv_color_hex3(uint32_t c) {
    return lv_color_make(static_cast<uint8_t>(((c >> 8) & 0xF) * 0x11), static_cast<uint8_t>(((c >> 4) & 0xF) * 0x11),
                         static_cast<uint8_t>((c & 0xF) * 0x11));
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return lv_color_make(mix_channel(c1.red, c2.red, mix), mix_channel(c1.green, c2.green, mix),
                         mix_channel(c1.blue, c2.blue, mix));
}

// lvl is the weight of black, so 0 keeps the colour and 255 gives black.
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }

uint8_t lv_color_luminance(lv_color_t c) {
    // The weights add up to 256, so white gives exactly 255; 128 rounds to nearest.
    return static_cast<uint8_t>((77u * c.red + 150u * c.green + 29u * c.blue + 128u) >> 8);
}

lv_opa_t lv_opa_mix(lv_opa_t a, lv_opa_t b) { return static_cast<lv_opa_t>(div255(uint32_t{a} * b)); }

lv_color32_t lv_color32_premultiply(lv_color32_t c) {
    // Alpha itself is kept. Red 200 at alpha 128 becomes 25600 / 255, rounded to 100.
    return lv_color32_make(static_cast<uint8_t>(div255(uint32_t{c.red} * c.alpha)),
                           static_cast<uint8_t>(div255(uint32_t{c.green} * c.alpha)),
                           static_cast<uint8_t>(div255(uint32_t{c.blue} * c.alpha)), c.alpha);
}

} // extern "C"
