/*
 * Canvas: an image whose pixels the program draws. Its buffer (RGB888, L8 or
 * ARGB8888_PREMULTIPLIED) is the caller's or a draw buffer; the canvas shows it like an image
 * (opacity, recolour and blend mode styles apply) and must be invalidated after drawing into it
 * directly (lv_obj_invalidate); lv_canvas_finish_layer does that for layer drawing.
 */
#pragma once

#include "graphics/draw.h"
#include "graphics/draw_buf.h"
#include "graphics/image.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* buf: h rows of w pixels of cf (stride = w x bytes per pixel); kept by reference. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
/* The descriptor the canvas shows (over its buffer). */
const lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj);

/* Writes one pixel (outside the buffer: nothing). RGB888 and L8 blend the colour over the pixel
 * at opa; ARGB8888_PREMULTIPLIED stores the colour with alpha opa. Does not invalidate. */
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
/* The pixel as straight colour and alpha (RGB888 and L8 are opaque). */
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
/* Every pixel as lv_canvas_set_px would write it, then invalidates. */
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);

/* A layer over the whole buffer, canvas coordinates (0, 0 is the top-left pixel): lv_draw_rect,
 * lv_draw_label and lv_draw_image then draw into the buffer at once. */
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
/* Ends drawing into the layer and invalidates the canvas. */
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
