/*
 * The library's own decoders (see graphics/image_decoder.h for what each takes).
 */
#pragma once

#include "graphics/image_decoder.h"

lv_image_decoder_t* builtin_bin_decoder_create(void);
lv_image_decoder_t* builtin_png_decoder_create(void);

/* Whether the renderer draws this colour format: the one list of them, which the decoders
 * accept and the image blitter draws (bin_decoder.cpp). */
bool bin_decoder_format_is_drawable(lv_color_format_t cf);

/* A buffer of the library for a decoded picture with `bytes` of data (palette and alpha plane
 * included), or NULL when the heap cannot give them: then the error is logged and the picture
 * is not drawn. */
lv_draw_buf_t* decoder_buffer_try_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride, uint32_t bytes);
