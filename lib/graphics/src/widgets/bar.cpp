/*
 * The bar widget.
 */
#include "graphics/bar.h"

#include "graphics/draw.h"
#include "graphics/log.h"
#include "graphics/style.h"

namespace {

// Draws a value within a range as a filled rectangle inside the widget's padding. The record
// starts with lv_obj_t, so one pointer serves as object and as bar. The setters keep the value
// between min and max and invalidate the object; the draw event then has indicator_area work out
// the rectangle from the current coordinates, padding and value. Nothing of that geometry is
// stored, so lv_bar_get_indicator_area gives the same result as drawing does.
struct lv_bar_t {
    lv_obj_t obj;
    int32_t value;
    int32_t min;
    int32_t max;
};

// Checks the class before the cast, and drops const so that getters and setters can share it.
lv_bar_t* as_bar(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_bar_class), "lv_bar: not a bar");
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

/* Empty (x2 < x1 or y2 < y1) when the value is at the minimum. */
lv_area_t indicator_area(const lv_bar_t* bar) {
    const lv_obj_t* obj = &bar->obj;
    lv_area_t area = obj->coords;
    area.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    area.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    area.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    area.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    // Computed in 64 bits because the span of two int32_t can overflow: from -2000000000 to
    // 2000000000 it is 4000000000.
    const int64_t range = static_cast<int64_t>(bar->max) - bar->min;
    const int64_t filled = static_cast<int64_t>(bar->value) - bar->min;
    // Decided on the outer box, before padding. A square bar counts as horizontal.
    const bool horizontal = lv_area_get_width(&obj->coords) >= lv_area_get_height(&obj->coords);
    if(horizontal) {
        int64_t w = lv_area_get_width(&area);
        // Coordinates are inclusive, hence the -1. With x1 = 0, a width of 200 and 50 in a range
        // of 0 to 100, 200 * 50 / 100 = 100 pixels, so x2 = 99. At the minimum x2 lands on x1 - 1,
        // the empty area. A range with min equal to max fills the whole width instead of dividing
        // by zero.
        area.x2 = area.x1 + static_cast<int32_t>(range > 0 ? w * filled / range : w) - 1;
    } else {
        int64_t h = lv_area_get_height(&area);
        // A vertical bar grows upwards from its bottom edge. With y2 = 99, a height of 100 and a
        // value of 25 in 0 to 100, y1 = 99 - 25 + 1 = 75, which leaves rows 75 to 99.
        area.y1 = area.y2 - static_cast<int32_t>(range > 0 ? h * filled / range : h) + 1;
    }
    return area;
}

void bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* bar = reinterpret_cast<lv_bar_t*>(obj);
    bar->min = 0;
    bar->max = 100;
    bar->value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    // The base class goes first, so whatever it draws lies under the indicator.
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_DRAW_MAIN) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* bar = reinterpret_cast<lv_bar_t*>(obj);
    lv_area_t area = indicator_area(bar);
    if(area.x2 < area.x1 || area.y2 < area.y1) return;
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(lv_event_get_layer(e), &dsc, &area);
}

} // namespace

extern "C" {

// instance_size must cover the whole lv_bar_t, because the constructor writes fields that lie
// behind the lv_obj_t.
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "bar",
    .width_def = 200,
    .height_def = 10,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The change is immediate, anim has no effect. Clamping comes before the comparison, so asking for
// 150 on a bar already at its maximum of 100 causes no redraw.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    LV_UNUSED(anim);
    lv_bar_t* bar = as_bar(obj);
    value = LV_CLAMP(bar->min, value, bar->max);
    if(value == bar->value) return;
    bar->value = value;
    lv_obj_invalidate(obj);
}

// The value keeps its number and is only clamped, not rescaled: 80 in 0 to 100 becomes 50 when the
// range turns into 0 to 50. Equal limits are allowed.
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    LV_ASSERT_MSG(min <= max, "lv_bar: range minimum above its maximum");
    bar->min = min;
    bar->max = max;
    bar->value = LV_CLAMP(min, bar->value, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return as_bar(obj)->value;
}

int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return as_bar(obj)->min;
}

int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return as_bar(obj)->max;
}

// The area uses the same coordinates as the object and may come back empty, with x2 below x1 or y2
// below y1.
void lv_bar_get_indicator_area(lv_obj_t* obj, lv_area_t* area) {
    LV_ASSERT_NULL(area);
    *area = indicator_area(as_bar(obj));
}

} // extern "C"
