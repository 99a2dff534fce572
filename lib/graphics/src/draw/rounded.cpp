/*
 * Works out which pixels of a row fall inside a rounded rectangle. rounded_row_span measures the
 * row's distance from the nearer horizontal edge, and corner_inset turns that into a cut applied
 * to both ends.
 */
#include "draw/rounded_i.h"

#include <cmath>

namespace lvgfx {

int32_t clamp_radius(const lv_area_t& a, int32_t radius) {
    int32_t short_side = LV_MIN(lv_area_get_width(&a), lv_area_get_height(&a));
    return LV_MAX(0, LV_MIN(radius, short_side / 2));
}

int32_t corner_inset(int32_t r, int32_t k) {
    if(k >= r) return 0;
    /* In half pixels: the circle's centre is r from both edges, the row's centre at k + 1/2. */
    int64_t d = 2 * int64_t{r} - (2 * int64_t{k} + 1);
    // For r = 4, k = 0: d = 7, rem = 15, u = 3, num = 4, so the inset is 2.
    int64_t rem = 4 * int64_t{r} * r - d * d;
    int64_t u = static_cast<int64_t>(std::sqrt(static_cast<double>(rem)));
    while(u * u > rem) u--;
    while((u + 1) * (u + 1) <= rem) u++;
    int64_t num = 2 * int64_t{r} - 1 - u;
    return static_cast<int32_t>(num <= 0 ? 0 : (num + 1) / 2);
}

bool rounded_row_span(const lv_area_t& a, int32_t radius, int32_t y, int32_t* x1, int32_t* x2) {
    if(y < a.y1 || y > a.y2) return false;
    int32_t k = LV_MIN(y - a.y1, a.y2 - y);
    int32_t inset = radius > 0 ? corner_inset(radius, k) : 0;
    *x1 = a.x1 + inset;
    *x2 = a.x2 - inset;
    return *x1 <= *x2;
}

} // namespace lvgfx
