/*
 * Stacks the previous number over the new one in a column one line high, with the total beside it,
 * and scrolls the column by one line so that the old number leaves at the top. Setting values
 * fills the labels, measures the line and starts the roll. The column is the animation's key as
 * well as its target, so a later call or a free can end a roll still running.
 */
#include "progress_counter.h"

#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "label.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

struct ProgressCounter {
    Widget widget;
    lv_obj_t* roller;
    Label* before;
    Label* done;
    Label* total;
};

namespace {

constexpr uint32_t kRollDelayMs = 500;

Label* white_label(lv_obj_t* parent) {
    Label* label = label_alloc(parent);
    widget_set_size_content(label_get_base(label));
    label_set_text_color(label, Color{255, 255, 255, 255});
    return label;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* counter = reinterpret_cast<ProgressCounter*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    counter->roller = lv_obj_create(obj);
    lv_obj_set_size(counter->roller, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(counter->roller, LV_FLEX_FLOW_COLUMN);
    counter->before = white_label(counter->roller);
    counter->done = white_label(counter->roller);
    counter->total = white_label(obj);
}

const lv_obj_class_t progress_counter_class = module_class("widget-progress-counter", &widget_lvgl_class,
    sizeof(ProgressCounter), LV_SIZE_CONTENT, LV_SIZE_CONTENT, constructor);

void roll(void* var, int32_t value) {
    lv_obj_scroll_to_y(static_cast<lv_obj_t*>(var), value, LV_ANIM_OFF);
}

} // namespace

ProgressCounter* progress_counter_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<ProgressCounter*>(module_create(&progress_counter_class, parent));
}

void progress_counter_free(ProgressCounter* counter) {
    mivo_check(counter != nullptr);
    // The animation writes to the roller, so it goes before the tree that owns the roller.
    lv_anim_delete(counter->roller, nullptr);
    lv_obj_delete(&counter->widget);
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    mivo_check(counter != nullptr);
    return &counter->widget;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total) {
    mivo_check(counter != nullptr);
    mivo_check(done > 0);
    label_set_text_fmt(counter->before, "%lu", (unsigned long)(done - 1));
    label_set_text_fmt(counter->done, "%lu", (unsigned long)done);
    label_set_text_fmt(counter->total, "/%lu", (unsigned long)total);
    // The labels size to their content, so the layout has to run before the height of the new text
    // can be read.
    lv_obj_update_layout(&counter->widget);
    const int32_t height = lv_obj_get_height(label_get_base(counter->done));
    // At this height one number shows at a time: with a line of 10 px, offset 0 shows the old
    // number and offset 10 the new one.
    lv_obj_set_height(counter->roller, height);
    roll(counter->roller, 0);
    lv_anim_delete(counter->roller, nullptr);
    zolt_widget::Anim up;
    up.var = counter->roller;
    up.exec = roll;
    up.from = 0;
    up.to = height;
    up.delay_ms = kRollDelayMs;
    up.duration_ms = 200;
    up.path = lv_anim_path_ease_out;
    zolt_widget::start(up);
}
