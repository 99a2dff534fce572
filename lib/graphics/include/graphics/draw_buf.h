/*
 * Draw buffers: the memory a layer renders into (a display's frame buffer, a canvas), described
 * by an image header (image_dsc.h).
 */
#pragma once

#include "graphics/color.h"
#include "graphics/image_dsc.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data; /* what to free, when the buffer owns its data */
};

/* Bytes of a row of w pixels, rounded up to whole bytes. */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/* Describes caller-owned memory; stride 0 computes it. LV_RESULT_INVALID when size is too small. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void* data, uint32_t data_size);
/* A buffer with its own zeroed memory; free with lv_draw_buf_destroy. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/* Address of pixel (x, y) (for formats below 8 bits: of its byte). */
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
/* Sets the area (NULL: all) to zero bytes. */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);

#ifdef __cplusplus
}
#endif
