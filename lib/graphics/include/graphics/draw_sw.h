/*
 * The software renderer's blending primitive, for the draw functions of widgets (glyphs,
 * images): blends a solid colour or a row-major buffer of colours with alpha, optionally
 * through a coverage mask, into a layer, clipped to the layer's clip area and rounded masks.
 */
#pragma once

#include "graphics/color.h"
#include "graphics/draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const lv_area_t* blend_area;  /* display coordinates to cover */
    lv_color_t color;             /* the colour, when src_buf is NULL */
    const lv_color32_t* src_buf;  /* colours with straight (not premultiplied) alpha */
    int32_t src_stride;           /* pixels from one row of src_buf to the next */
    const lv_area_t* src_area;    /* where src_buf's first pixel lies */
    const lv_opa_t* mask_buf;     /* coverage 0..255 per pixel, NULL: full */
    int32_t mask_stride;          /* bytes from one row of mask_buf to the next */
    const lv_area_t* mask_area;   /* where mask_buf's first byte lies */
    lv_opa_t opa;                 /* multiplied into every pixel */
    lv_blend_mode_t blend_mode;
} lv_draw_sw_blend_dsc_t;

void lv_draw_sw_blend(lv_layer_t* layer, const lv_draw_sw_blend_dsc_t* dsc);

/* Row span [x1, x2] of the layer's clip area and masks at row y; false when the row is empty. */
bool lv_draw_sw_clip_row(const lv_layer_t* layer, int32_t y, int32_t* x1, int32_t* x2);

/* Blends one colour with opacity into one destination pixel of the format (the per-pixel core
 * of lv_draw_sw_blend, exposed for tests and canvases). */
void lv_draw_sw_blend_pixel(uint8_t* dst, lv_color_format_t cf, lv_color_t color, lv_opa_t opa,
                            lv_blend_mode_t mode);

#ifdef __cplusplus
}
#endif
