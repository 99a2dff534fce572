/*
 * Scrolling. An object with LV_OBJ_FLAG_SCROLLABLE and a scroll direction moves its children by
 * its scroll offset. Scrolling is programmatic only: no input devices, momentum or elasticity.
 *
 * Conventions: lv_obj_get_scroll_y is how far the content is scrolled up (0 at the top).
 * lv_obj_scroll_by(dy > 0) moves the content down (towards the top of the content), so it lowers
 * scroll_y by dy. lv_obj_scroll_to_y sets scroll_y.
 *
 * Every scroll first sends LV_EVENT_SCROLL_BEGIN with the scroll animation as its parameter
 * (NULL when not animated); a handler may change the animation, e.g. set its duration to 0,
 * which applies the end position at once. LV_EVENT_SCROLL follows every move, LV_EVENT_SCROLL_END
 * the last one.
 */
#pragma once

#include "graphics/obj.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
/* Snapping of SNAPPABLE children when focus moves (see lv_obj_scroll_to_view). */
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* How far the content reaches beyond the visible area above (the scroll offset), below, left and
 * right (the children with their margins, the content's own size). Below and right are negative
 * when the content ends before the visible area does. */
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end);

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Like scroll_by, limited so the content never moves beyond its ends. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
/* Scrolls the parent so obj is visible; a parent that snaps on that axis puts obj at its snap
 * place (start, end or centre) instead. */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* The same for every scrollable ancestor. */
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* Scrolls obj so its nearest SNAPPABLE child sits at the snap place. */
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t* obj);
/* The areas of the scroll bars as drawn now (an empty area has x1 > x2). */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);

#ifdef __cplusplus
}
#endif
