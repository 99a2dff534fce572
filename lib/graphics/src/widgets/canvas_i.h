/*
 * The canvas record, for classes built on it (the QR code).
 */
#pragma once

#include "graphics/canvas.h"
#include "widgets/image_i.h"

struct lv_canvas_t {
    lv_image_t img;
    lv_draw_buf_t own_buf;     /* describes a buffer given with lv_canvas_set_buffer */
    lv_draw_buf_t* draw_buf;   /* the buffer drawn into: own_buf or the caller's */
    lv_image_dsc_t dsc;        /* what the image part shows */
};
