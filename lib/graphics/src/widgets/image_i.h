/*
 * The image widget's record, for classes built on it (the canvas).
 */
#pragma once

#include "graphics/image.h"

struct lv_image_t {
    lv_obj_t obj;
    const void* src;       /* a path (own copy) or a descriptor */
    lv_image_src_t src_type;
    int32_t w;             /* the source's size */
    int32_t h;
    lv_image_align_t align;
    bool antialias;
};
