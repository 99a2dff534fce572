/*
 * Turns a filled Anim into a running LVGL animation, and provides exec callbacks that apply the
 * animated value to one property of the object passed as its target.
 */
#include "zolt_widget_i.h"

#include "graphics/obj.h"
#include "graphics/style_props.h"

namespace zolt_widget {

// LVGL copies the descriptor, so the Anim and its curve may be locals of the caller. The result
// points to LVGL's copy, which is gone once the animation ends or is deleted.
lv_anim_t* start(const Anim& anim) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, anim.var);
    if(anim.exec) lv_anim_set_exec_cb(&a, anim.exec);
    if(anim.custom_exec) lv_anim_set_custom_exec_cb(&a, anim.custom_exec);
    lv_anim_set_values(&a, anim.from, anim.to);
    lv_anim_set_duration(&a, anim.duration_ms);
    lv_anim_set_delay(&a, anim.delay_ms);
    // A curve takes precedence over `path`. Its points are converted to fixed point with 1024 as
    // one, so 0.3 becomes 307.
    if(anim.bezier) {
        lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
        lv_anim_set_bezier3_param(&a, int16_t(LV_BEZIER_VAL_FLOAT(anim.bezier->x1)),
            int16_t(LV_BEZIER_VAL_FLOAT(anim.bezier->y1)), int16_t(LV_BEZIER_VAL_FLOAT(anim.bezier->x2)),
            int16_t(LV_BEZIER_VAL_FLOAT(anim.bezier->y2)));
    } else {
        lv_anim_set_path_cb(&a, anim.path);
    }
    if(anim.playback_ms) lv_anim_set_playback_duration(&a, anim.playback_ms);
    lv_anim_set_repeat_count(&a, anim.repeat);
    if(anim.completed) lv_anim_set_completed_cb(&a, anim.completed);
    if(anim.started) lv_anim_set_start_cb(&a, anim.started);
    lv_anim_set_user_data(&a, anim.user_data);
    return lv_anim_start(&a);
}

lv_color_t mix(uint32_t a, uint32_t b, uint8_t w) {
    return lv_color_mix(lv_color_hex(a), lv_color_hex(b), w);
}

void set_x(void* obj, int32_t value) {
    lv_obj_set_x(static_cast<lv_obj_t*>(obj), value);
}

void set_y(void* obj, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(obj), value);
}

void set_width(void* obj, int32_t value) {
    lv_obj_set_width(static_cast<lv_obj_t*>(obj), value);
}

void set_opa(void* obj, int32_t value) {
    // The cast keeps eight bits, so values have to stay within 0..255.
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(obj), lv_opa_t(value), LV_PART_MAIN);
}

void set_translate_y(void* obj, int32_t value) {
    lv_obj_set_style_translate_y(static_cast<lv_obj_t*>(obj), value, LV_PART_MAIN);
}

} // namespace zolt_widget
