/*
 * Images in memory: the image header (also the first 12 bytes of an ".image" file) and the
 * image descriptor, a header with a pointer to pixel data anywhere in memory.
 *
 * Pixel data: h rows of `stride` bytes in the header's colour format. Indexed formats (I1..I8)
 * start with their palette, 2^bpp entries of lv_color32_t (blue, green, red, alpha); RGB565A8
 * has h rows of stride / 2 alpha bytes after the colour rows. Pixels narrower than a byte are
 * packed most significant bits first.
 */
#pragma once

#include "graphics/color.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001, /* colour channels are already multiplied by alpha */
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0002,    /* the data may be changed in place */
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,    /* the data starts with a compression header */
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,     /* the data was allocated by the decoder */
    LV_IMAGE_FLAGS_USER1 = 0x0100,
} lv_image_flags_t;

/* 12 bytes, little-endian on disk; the field widths are those of the file format. */
typedef struct {
    uint32_t magic : 8;  /* LV_IMAGE_HEADER_MAGIC */
    uint32_t cf : 8;     /* lv_color_format_t */
    uint32_t flags : 16; /* lv_image_flags_t */
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; /* bytes per row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;  /* bytes at data */
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

/* What an image source is. A source is a file path (text starting with a printable ASCII
 * character), a symbol (text starting with a byte >= 0x80; not drawn here) or an lv_image_dsc_t
 * (which starts with the magic byte). */
typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

lv_image_src_t lv_image_src_get_type(const void* src);

/* Bytes of one row of w pixels of the format, without padding. */
uint32_t lv_image_row_bytes(lv_color_format_t cf, uint32_t w);
/* Bytes of the palette of an indexed format, 0 for the others. */
uint32_t lv_image_palette_bytes(lv_color_format_t cf);
/* Bytes of the whole pixel data of an image (palette and alpha plane included). */
uint32_t lv_image_data_bytes(const lv_image_header_t* header);

#ifdef __cplusplus
}
#endif
