/*
 * Bar: a background (main part) and an indicator (LV_PART_INDICATOR) showing a value in a range.
 * The indicator lies inside the main part's padding; its length is (value - min) / (max - min) of
 * that area, from the left in a bar wider than high, from the bottom otherwise. Both parts are
 * drawn as rectangles with their own styles, so a disabled state styles them like any other state.
 */
#pragma once

#include "graphics/obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
/* The value is clamped into the range. anim is accepted; the value is always set at once. */
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
/* max must not be below min; the value is clamped into the new range. */
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
/* The indicator's area as the last layout places it (tests). */
void lv_bar_get_indicator_area(lv_obj_t* obj, lv_area_t* area);

#ifdef __cplusplus
}
#endif
