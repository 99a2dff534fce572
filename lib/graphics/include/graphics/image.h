/*
 * Image: shows an image source (a file path read through the file-system drivers and the image
 * decoders, or an lv_image_dsc_t in memory) in the object's content area, drawn with the main
 * part's image_opa, image_recolor, image_recolor_opa and blend_mode styles.
 *
 * Setting a source reads its header at once: a source no decoder takes (a missing file, an
 * unknown format) is not kept, a warning is logged, and lv_image_get_src returns NULL, which is
 * how callers detect it. NULL clears the source. A content-sized image takes its source's size.
 *
 * Inner alignment: the image at its own size placed in the content area by the align code
 * (DEFAULT = CENTER), cut at the edges; STRETCH scales it to fill the content area, nearest
 * neighbour (an exact 2x for a 72 x 16 frame in a 144 x 32 object).
 */
#pragma once

#include "graphics/image_dsc.h"
#include "graphics/obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM, /* taken as STRETCH: the only transform there is */
    LV_IMAGE_ALIGN_STRETCH,
    LV_IMAGE_ALIGN_TILE,           /* taken as TOP_LEFT */
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/* A path is copied; a descriptor is kept by reference and must outlive its use. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(const lv_obj_t* obj);
/* The source's size, 0 without a source. */
int32_t lv_image_get_src_width(const lv_obj_t* obj);
int32_t lv_image_get_src_height(const lv_obj_t* obj);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
lv_image_align_t lv_image_get_inner_align(const lv_obj_t* obj);
/* Accepted for the interface; drawing is never anti-aliased. */
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
bool lv_image_get_antialias(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
