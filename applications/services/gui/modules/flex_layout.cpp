/*
 * Builds a row or column that fills its parent and sizes its children across the flow as they are
 * created. The flow is fixed at allocation and kept in the object's style, where both the event
 * handler and the spacing setter look it up. The handler acts on the library's child-created
 * event, so callers add widgets in the usual way, with the layout's base widget as their parent.
 */
#include "flex_layout.h"

#include "graphics/flex.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct FlexLayout {
    Widget widget;
};

namespace {

// Declared ahead because the class names the handler and the handler names the class.
void flex_layout_event(const lv_obj_class_t*, lv_event_t* e);

const lv_obj_class_t flex_layout_class = module_class("widget-flex-layout", &widget_lvgl_class, sizeof(FlexLayout),
                                                      LV_PCT(100), LV_PCT(100), nullptr, nullptr, flex_layout_event);

bool is_column(lv_obj_t* layout) {
    return lv_obj_get_style_flex_flow(layout, LV_PART_MAIN) == LV_FLEX_FLOW_COLUMN;
}

void flex_layout_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first. Any other result means the object may already be
    // deleted, so nothing of it is touched afterwards.
    if(lv_obj_event_base(&flex_layout_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* layout = lv_event_get_current_target_obj(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    /* Only the layout's own children: creations deeper down are reported to their parents. */
    if(child == nullptr || lv_obj_get_parent(child) != layout) return;
    // Sets the size across the flow and leaves the length along it to the child or its grow value.
    // It happens once, at creation, so a size the caller sets later wins.
    if(is_column(layout)) {
        lv_obj_set_width(child, LV_PCT(100));
    } else {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

} // namespace

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    mivo_check(parent != nullptr);
    mivo_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = module_create(&flex_layout_class, parent);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* flex_layout) {
    mivo_check(flex_layout != nullptr);
    lv_obj_delete(&flex_layout->widget);
}

Widget* flex_layout_get_base(FlexLayout* flex_layout) {
    mivo_check(flex_layout != nullptr);
    return &flex_layout->widget;
}

void flex_layout_set_spacing(FlexLayout* flex_layout, int32_t spacing) {
    mivo_check(flex_layout != nullptr);
    if(is_column(&flex_layout->widget)) {
        lv_obj_set_style_pad_row(&flex_layout->widget, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(&flex_layout->widget, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* flex_layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track) {
    mivo_check(flex_layout != nullptr);
    mivo_check(main <= FlexLayoutAlignSpaceBetween && track <= FlexLayoutAlignSpaceBetween);
    // Tighter than the other two: the space-sharing codes 3 to 5 divide free room among several
    // items or tracks, while cross places a single item within its track.
    mivo_check(cross <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(&flex_layout->widget, lv_flex_align_t(main), lv_flex_align_t(cross), lv_flex_align_t(track));
}

void flex_layout_set_child_widget_grow(FlexLayout* flex_layout, Widget* child, uint8_t grow) {
    mivo_check(flex_layout != nullptr);
    mivo_check(child != nullptr);
    if(lv_obj_get_parent(child) != &flex_layout->widget) return;
    // Growing children share the free length in proportion: with 90 pixels free, grow values 1 and
    // 2 get 30 and 60.
    lv_obj_set_flex_grow(child, grow);
}
