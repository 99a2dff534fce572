/*
 * Shows the work and rest lengths of an interval run in two columns and lights them one after the
 * other. The constructor builds both columns in grey with empty values.
 * overview_label_set_intervals then writes the values and starts one animation per column, and
 * light_exec turns its progress into text colours. The animations point into the widget, so they
 * have to be deleted before it is.
 */
#include "overview_label.h"

#include <cstdio>

#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "label.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

namespace {

constexpr uint32_t kGrey = 0x3F444D;
constexpr uint32_t kWorkColour = 0xFF0000;
constexpr uint32_t kRestColour = 0x13F562;
constexpr const char* kTinyFont = "/ext/apps_assets/shared/fonts/zolt_tiny.font";
constexpr const char* kLargeFont = "/ext/apps_assets/shared/fonts/zolt_bold_7.font";

// The box holds both labels and also serves as the key under which the column's animation is
// started and deleted. The colour is that of the lit heading.
struct Column {
    lv_obj_t* box;
    Label* heading;
    Label* value;
    uint32_t colour;
};

} // namespace

// The widget must stay the first member, as the code casts between the LVGL object and this
// struct.
struct OverviewLabel {
    Widget widget;
    Column columns[2];
};

namespace {

Color to_color(lv_color_t c) {
    return Color{c.blue, c.green, c.red, 255};
}

// The value runs from 0 to 255 and weighs the lit colour against grey. The heading lights in its
// column's colour, the value in white.
void light_exec(lv_anim_t* a, int32_t value) {
    auto* column = static_cast<Column*>(lv_anim_get_user_data(a));
    label_set_text_color(column->heading, to_color(zolt_widget::mix(column->colour, kGrey, uint8_t(value))));
    label_set_text_color(column->value, to_color(zolt_widget::mix(0xFFFFFF, kGrey, uint8_t(value))));
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<OverviewLabel*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    const char* headings[2] = {"WORK", "REST"};
    const uint32_t colours[2] = {kWorkColour, kRestColour};
    for(int i = 0; i < 2; i++) {
        Column& column = label->columns[i];
        column.colour = colours[i];
        column.box = lv_obj_create(obj);
        lv_obj_set_size(column.box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(column.box, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(column.box, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        // Equal grow factors share the free width evenly between the two columns.
        lv_obj_set_flex_grow(column.box, 1);
        lv_obj_set_style_pad_top(column.box, 1, LV_PART_MAIN);
        column.heading = label_alloc(column.box);
        label_set_font(column.heading, kTinyFont);
        label_set_text(column.heading, headings[i]);
        widget_set_size_content(label_get_base(column.heading));
        widget_set_height(label_get_base(column.heading), 5);
        column.value = label_alloc(column.box);
        label_set_font(column.value, kLargeFont);
        widget_set_size_content(label_get_base(column.value));
        // Grey is the resting colour, from which the animation starts and to which it returns.
        label_set_text_color(column.heading, to_color(lv_color_hex(kGrey)));
        label_set_text_color(column.value, to_color(lv_color_hex(kGrey)));
    }
}

// The instance size covers the whole struct, so the object LVGL allocates has room for the columns
// too.
const lv_obj_class_t overview_label_class = module_class("widget-overview-label", &widget_lvgl_class,
    sizeof(OverviewLabel), LV_PCT(100), LV_PCT(100), constructor);

} // namespace

OverviewLabel* overview_label_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<OverviewLabel*>(module_create(&overview_label_class, parent));
}

void overview_label_free(OverviewLabel* label) {
    mivo_check(label != nullptr);
    // A null callback matches every animation of the box. Their user data points to a column in
    // this object, so none may outlive it.
    for(Column& column : label->columns) lv_anim_delete(column.box, nullptr);
    lv_obj_delete(&label->widget);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    mivo_check(label != nullptr);
    return &label->widget;
}

void overview_label_format_minutes(char* out, size_t size, uint32_t minutes) {
    // 0 gives "0m", 45 gives "45m", 120 gives "2h" and 90 gives "1:30".
    if(minutes < 60) {
        snprintf(out, size, "%lum", (unsigned long)minutes);
    } else if(minutes % 60 == 0) {
        snprintf(out, size, "%luh", (unsigned long)(minutes / 60));
    } else {
        snprintf(out, size, "%lu:%02lu", (unsigned long)(minutes / 60), (unsigned long)(minutes % 60));
    }
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes) {
    mivo_check(label != nullptr);
    const uint32_t minutes[2] = {work_minutes, rest_minutes};
    // A column rises for 250 ms, holds for 750 and falls for 250. Work therefore begins to fade at
    // 1000 ms, just as rest begins to light, and rest is grey again at 2250 ms.
    const uint32_t delays[2] = {0, 1000};
    for(int i = 0; i < 2; i++) {
        Column& column = label->columns[i];
        char text[16];
        overview_label_format_minutes(text, sizeof(text), minutes[i]);
        label_set_text(column.value, text);
        // A second call restarts the sequence and doesn't run two animations on one column.
        lv_anim_delete(column.box, nullptr);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, column.box);
        lv_anim_set_custom_exec_cb(&a, light_exec);
        lv_anim_set_user_data(&a, &column);
        lv_anim_set_values(&a, 0, 255);
        lv_anim_set_duration(&a, 250);
        lv_anim_set_delay(&a, delays[i]);
        lv_anim_set_playback_delay(&a, 750);
        lv_anim_set_playback_duration(&a, 250);
        lv_anim_start(&a);
    }
}
