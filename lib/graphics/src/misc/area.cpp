/*
 * Does the arithmetic on rectangles whose right and bottom edges belong to them, so 0..9 is ten
 * pixels wide and x2 < x1 means empty. Combining functions build their result in a local before
 * storing it, so the output may be one of the inputs.
 */
#include "graphics/types.h"

extern "C" {

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}

uint32_t lv_area_get_size(const lv_area_t* area) {
    // Without this, a negative width or height would turn into a huge unsigned factor.
    if(area->x2 < area->x1 || area->y2 < area->y1) return 0;
    return static_cast<uint32_t>(lv_area_get_width(area)) * static_cast<uint32_t>(lv_area_get_height(area));
}

void lv_area_move(lv_area_t* area, int32_t dx, int32_t dy) {
    area->x1 += dx;
    area->x2 += dx;
    area->y1 += dy;
    area->y2 += dy;
}

bool lv_area_intersect(lv_area_t* out, const lv_area_t* a, const lv_area_t* b) {
    lv_area_t r;
    r.x1 = LV_MAX(a->x1, b->x1);
    r.y1 = LV_MAX(a->y1, b->y1);
    r.x2 = LV_MIN(a->x2, b->x2);
    r.y2 = LV_MIN(a->y2, b->y2);
    *out = r;
    // The result is stored even when there is no overlap; it is then inverted, and only the return
    // value tells.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t* out, const lv_area_t* a, const lv_area_t* b) {
    lv_area_t r;
    r.x1 = LV_MIN(a->x1, b->x1);
    r.y1 = LV_MIN(a->y1, b->y1);
    r.x2 = LV_MAX(a->x2, b->x2);
    r.y2 = LV_MAX(a->y2, b->y2);
    *out = r;
}

bool lv_area_is_on(const lv_area_t* a, const lv_area_t* b) {
    // Sharing a single edge pixel counts: 0..9 overlaps 9..20 but not 10..20.
    return a->x1 <= b->x2 && a->x2 >= b->x1 && a->y1 <= b->y2 && a->y2 >= b->y1;
}

bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 && inner->y2 <= outer->y2;
}

bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* p) {
    return p->x >= area->x1 && p->x <= area->x2 && p->y >= area->y1 && p->y <= area->y2;
}

void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }

} // extern "C"
