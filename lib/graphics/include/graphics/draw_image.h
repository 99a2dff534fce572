/*
 * Drawing images into a layer.
 *
 * The image is stretched to fill `coords` (nearest neighbour: the pixel at display (x, y) shows
 * source pixel ((x - x1) * w / width, (y - y1) * h / height), rounded down); with coords of the
 * image's own size it is copied 1:1. Everything is clipped to the layer.
 *
 * Source pixels become a straight colour and an alpha:
 *   I1..I8       the palette entry            A1..A8   the recolour colour, alpha = the value
 *   L8           grey, opaque                 RGB888, XRGB8888, RGB565   opaque
 *   ARGB8888, ARGB8565, RGB565A8              their alpha
 *   premultiplied (ARGB8888_PREMULTIPLIED, or a format with alpha flagged premultiplied):
 *                the colour is divided by its alpha again
 *   RGB565 widens by repeating the top bits: r8 = r5 << 3 | r5 >> 2, g8 = g6 << 2 | g6 >> 4.
 * Then colour = lv_color_mix(recolor, colour, recolor_opa) (not for A formats), and the pixel is
 * blended with alpha x opa / 255 in the blend mode (graphics/draw_sw.h).
 */
#pragma once

#include "graphics/draw.h"
#include "graphics/image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src;        /* a path or an lv_image_dsc_t */
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_blend_mode_t blend_mode;
    bool antialias;         /* accepted and ignored: stretching is nearest neighbour */
} lv_draw_image_dsc_t;

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* Fills dsc from the part's image_opa, image_recolor, image_recolor_opa and blend_mode styles,
 * the whole-object opacity multiplied in. */
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc);

/* Decodes dsc->src (through the cache) and draws it; a source no decoder takes draws nothing. */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
/* Draws decoded pixels laid out as graphics/image_dsc.h says (dsc->src is not used). */
void lv_draw_image_buf(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_draw_buf_t* image,
                       const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
