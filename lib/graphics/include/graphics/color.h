/*
 * Colours, opacities, colour formats and blend modes.
 *
 * lv_color_t is 24-bit colour stored blue, green, red: the byte order of an RGB888 pixel in a
 * frame buffer. lv_color32_t adds alpha (ARGB8888, bytes blue, green, red, alpha).
 *
 * Luminance (L8 targets and colour-to-grey conversions) uses the ITU-R BT.601 weights in
 * eighths of 256: L = (77 R + 150 G + 29 B + 128) >> 8. The weights sum to 256, so black is 0,
 * white 255 and every grey (R = G = B) keeps its value.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t lv_opa_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

/* Opacity below which nothing is drawn, and above which a pixel counts as covered. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

/* Colour formats; the numbers are the ones stored in image headers. */
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED = 0x1A,
} lv_color_format_t;

/* Bits a pixel of the format takes (the colour plane only for RGB565A8); 0 when unknown. */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
/* Bytes a pixel takes, rounded up (1 for the formats below 8 bits). */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);
bool lv_color_format_is_indexed(lv_color_format_t cf);
bool lv_color_format_is_alpha_only(lv_color_format_t cf);

typedef enum {
    LV_BLEND_MODE_NORMAL = 0,      /* source over destination */
    LV_BLEND_MODE_ADDITIVE = 1,    /* destination + source, clamped at 255 */
    LV_BLEND_MODE_SUBTRACTIVE = 2, /* destination - source, clamped at 0 */
    LV_BLEND_MODE_MULTIPLY = 3,    /* destination x source / 255 */
    LV_BLEND_MODE_DIFFERENCE = 4,  /* |destination - source| */
} lv_blend_mode_t;

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.blue = b;
    c.green = g;
    c.red = r;
    return c;
}
/* 0xRRGGBB. */
static inline lv_color_t lv_color_hex(uint32_t rgb) {
    return lv_color_make((uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb);
}
/* 0xRGB, each digit doubled. */
lv_color_t lv_color_hex3(uint32_t rgb);
static inline lv_color_t lv_color_white(void) { return lv_color_make(0xFF, 0xFF, 0xFF); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0x00, 0x00, 0x00); }
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
/* 0xRRGGBB of the colour. */
static inline uint32_t lv_color_to_int(lv_color_t c) { return lv_color_to_u32(c) & 0x00FFFFFFu; }
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

/* mix/255 of c1 and (255 - mix)/255 of c2, each channel rounded to nearest. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* The colour moved towards black by lvl/255 (0 keeps it, 255 gives black). */
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
/* The colour moved towards white by lvl/255. */
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
/* Luminance by the formula at the top of this file. */
uint8_t lv_color_luminance(lv_color_t c);
/* A grey of the given luminance. */
static inline lv_color_t lv_color_from_luminance(uint8_t l) { return lv_color_make(l, l, l); }
/* Product of two opacities, 255 x 255 = 255. */
lv_opa_t lv_opa_mix(lv_opa_t a, lv_opa_t b);

static inline lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    lv_color32_t c;
    c.blue = b;
    c.green = g;
    c.red = r;
    c.alpha = a;
    return c;
}
static inline lv_color_t lv_color32_to_color(lv_color32_t c) { return lv_color_make(c.red, c.green, c.blue); }
/* Colour channels multiplied by alpha/255. */
lv_color32_t lv_color32_premultiply(lv_color32_t c);

#ifdef __cplusplus
}
#endif
