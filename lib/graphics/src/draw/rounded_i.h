/*
 * The shape of a rounded rectangle, row by row, without anti-aliasing: a pixel belongs to it when
 * its centre lies inside (on the corner circles too).
 */
#pragma once

#include "graphics/types.h"

namespace lvgfx {

/* The radius limited to half the shorter side (LV_RADIUS_CIRCLE included). */
int32_t clamp_radius(const lv_area_t& a, int32_t radius);
/* How far row k (0 = the first row of a corner) of a corner of radius r is cut in. */
int32_t corner_inset(int32_t r, int32_t k);
/* The pixels of row y inside the rounded rectangle (radius already clamped). */
bool rounded_row_span(const lv_area_t& a, int32_t radius, int32_t y, int32_t* x1, int32_t* x2);

} // namespace lvgfx
