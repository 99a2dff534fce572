/*
 * Pixel buffers: the image header (also the header of ".image" files) and draw buffers, the
 * memory a layer renders into (a display's frame buffer, a canvas).
 */
#pragma once

#include "graphics/color.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001, /* colour channels already multiplied by alpha */
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0002,
    LV_IMAGE_FLAGS_VECTORS = 0x0004,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010, /* the data belongs to the buffer */
    LV_IMAGE_FLAGS_USER1 = 0x0100,
} lv_image_flags_t;

/* 12 bytes, little-endian in files. */
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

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
