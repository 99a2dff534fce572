/*
 * Displays. Each display has a resolution, a colour format, one frame buffer, a flush callback,
 * a theme and four layers of objects, drawn bottom to top: the bottom layer, the active screen,
 * the top layer and the system layer.
 *
 * Refresh: every display has a refresh timer (LV_DEF_REFR_PERIOD ms). When it runs it updates the
 * layouts, sends LV_EVENT_REFR_START, redraws the dirty areas (invalidated objects) into the
 * frame buffer, calls the flush callback once with the joined dirty area and the buffer, and
 * sends LV_EVENT_REFR_READY. The flush callback must call lv_display_flush_ready; until it does,
 * refreshes of that display are skipped (the single buffer is still being shown).
 *
 * Render mode DIRECT (the one the firmware uses): one full-size buffer holds the whole frame; only
 * dirty areas are redrawn, the rest keeps the previous frame. Before objects are drawn, a dirty
 * area is cleared to black (transparent in ARGB8888).
 */
#pragma once

#include "graphics/color.h"
#include "graphics/draw_buf.h"
#include "graphics/event.h"
#include "graphics/obj.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0, /* not supported: taken as DIRECT when the buffer fits */
    LV_DISPLAY_RENDER_MODE_DIRECT = 1,
    LV_DISPLAY_RENDER_MODE_FULL = 2,    /* like DIRECT, redrawing the whole screen every time */
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

/* A display of the size, RGB888, without buffer; the first one becomes the default display. */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
/* Deletes its objects and timers; the buffer stays the caller's. */
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
/* NULL gives the first display. */
lv_display_t* lv_display_get_next(lv_display_t* disp);

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
/* Set before the buffer: the stride follows the format. */
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf);
lv_color_format_t lv_display_get_color_format(const lv_display_t* disp);
/* buf1: width x height pixels of the colour format, at least buf_size bytes; buf2 must be NULL. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
lv_display_render_mode_t lv_display_get_render_mode(const lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_flush_ready(lv_display_t* disp);
/* Always true: one flush per refresh. */
bool lv_display_flush_is_last(lv_display_t* disp);
/* The buffer holding the current frame (its header gives size, format and stride). */
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);
/* Bytes of the display's draw buffer as given to lv_display_set_buffers (0 before): what a copy
 * of a whole frame needs. */
uint32_t lv_display_get_draw_buf_size(lv_display_t* disp);

void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
/* Sets the theme and applies it again to the display's screens and layers. */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
/* Makes scr (a screen: an object without parent) the active screen of its display. */
void lv_screen_load(lv_obj_t* scr);
/* The same on the default display. */
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);

/* Display events: LV_EVENT_REFR_START, LV_EVENT_REFR_READY, LV_EVENT_OBJ_CREATED,
 * LV_EVENT_INVALIDATE_AREA (param: the area), LV_EVENT_FLUSH_START ... The event's target is
 * the display. */
lv_event_dsc_t* lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                                        void* user_data);
uint32_t lv_display_get_event_count(lv_display_t* disp);
bool lv_display_delete_event(lv_display_t* disp, uint32_t index);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
/* Marks an area of the display dirty (NULL: all of it). */
void lv_display_invalidate_area(lv_display_t* disp, const lv_area_t* area);
void lv_display_enable_invalidation(lv_display_t* disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t* disp);
/* Whether the display has dirty areas waiting for the next refresh. */
bool lv_display_has_dirty_areas(lv_display_t* disp);
/* Refreshes disp (NULL: every display) now, whatever its timer says. */
void lv_refr_now(lv_display_t* disp);
/* Refreshes that drew something (and flushed) so far, for statistics. */
uint32_t lv_display_get_refresh_count(lv_display_t* disp);

#ifdef __cplusplus
}
#endif
