/* Shared by the Zolt app's widgets: their class description and a short way to run the
 * graphics library's animations. */
#pragma once

#include <cstdint>
#include <initializer_list>

#include "graphics/graphics.h"
#include "graphics/label.h"
#include "module_class_i.h"

namespace zolt_widget {

struct Bezier {
    float x1, y1, x2, y2;
};

struct Anim {
    void* var = nullptr;
    lv_anim_exec_xcb_t exec = nullptr;
    lv_anim_custom_exec_cb_t custom_exec = nullptr;
    int32_t from = 0;
    int32_t to = 0;
    uint32_t duration_ms = 0;
    uint32_t delay_ms = 0;
    lv_anim_path_cb_t path = lv_anim_path_linear;
    const Bezier* bezier = nullptr;
    uint32_t playback_ms = 0;
    uint32_t repeat = 1;
    lv_anim_completed_cb_t completed = nullptr;
    lv_anim_start_cb_t started = nullptr;
    void* user_data = nullptr;
};

lv_anim_t* start(const Anim& anim);

/* w/255 of a plus the rest of b. */
lv_color_t mix(uint32_t a, uint32_t b, uint8_t w);

/* Exec callbacks on an lv_obj_t. */
void set_x(void* obj, int32_t value);
void set_y(void* obj, int32_t value);
void set_width(void* obj, int32_t value);
void set_opa(void* obj, int32_t value);
void set_translate_y(void* obj, int32_t value);

} // namespace zolt_widget
