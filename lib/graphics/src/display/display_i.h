/*
 * The display record, shared by the display, invalidation and refresh code.
 */
#pragma once

#include "graphics/display.h"
#include "graphics/draw_buf.h"
#include "misc/lv_allocator_i.h"

struct lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_display_render_mode_t render_mode;
    lv_draw_buf_t buf;
    bool has_buf;
    lv_display_flush_cb_t flush_cb;
    bool flushing;
    void* user_data;
    lv_theme_t* theme;
    lvgfx::Vector<lv_obj_t*> screens;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_event_dsc_t** event_dsc;
    uint32_t event_cnt;
    lv_timer_t* refr_timer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_cnt;
    bool inv_enabled;
    bool rendering;
    bool deleting;
    uint32_t refresh_count;
};

namespace lvgfx {

lv_display_t* display_list_head();
/* Renders the display's dirty areas and flushes; the refresh timer's work. */
void display_refresh(lv_display_t* disp);

} // namespace lvgfx
