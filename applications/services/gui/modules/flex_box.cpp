/*
 * Turns a plain library object into a box that lines up its children in a row or a column. Setting
 * the flow switches the flex layout on; placement and spacing check for that layout and stop the
 * system without it. The box has no fields of its own: its settings live in the object's main-part
 * styles, and spacing reads the flow back from there.
 */
#include "flex_box.h"

#include "graphics/flex.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct FlexBox {
    Widget widget;
};

namespace {

const lv_obj_class_t flex_box_class =
    module_class("widget-flex-box", &widget_lvgl_class, sizeof(FlexBox), LV_SIZE_CONTENT, LV_SIZE_CONTENT);

void check_has_flex(FlexBox* flex_box) {
    mivo_check(lv_obj_get_style_layout(&flex_box->widget, LV_PART_MAIN) == LV_LAYOUT_FLEX);
}

} // namespace

FlexBox* flex_box_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<FlexBox*>(module_create(&flex_box_class, parent));
}

void flex_box_free(FlexBox* flex_box) {
    mivo_check(flex_box != nullptr);
    lv_obj_delete(&flex_box->widget);
}

Widget* flex_box_get_base(FlexBox* flex_box) {
    mivo_check(flex_box != nullptr);
    return &flex_box->widget;
}

void flex_box_set_flow(FlexBox* flex_box, FlexBoxFlow flow) {
    mivo_check(flex_box != nullptr);
    mivo_check(flow < FlexBoxFlowMax);
    lv_obj_set_layout(&flex_box->widget, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(&flex_box->widget, flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* flex_box, FlexBoxAlign main, FlexBoxAlign cross) {
    mivo_check(flex_box != nullptr);
    // Stops at Center: the next code, 3, would reach the library as its space-evenly placement.
    mivo_check(main <= FlexBoxAlignCenter && cross <= FlexBoxAlignCenter);
    check_has_flex(flex_box);
    /* The codes are the library's start, end and centre. */
    lv_obj_set_style_flex_main_place(&flex_box->widget, lv_flex_align_t(main), LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(&flex_box->widget, lv_flex_align_t(cross), LV_PART_MAIN);
}

void flex_box_set_spacing(FlexBox* flex_box, int32_t spacing) {
    mivo_check(flex_box != nullptr);
    check_has_flex(flex_box);
    // Neighbours in a column are separated by row padding, those in a row by column padding. The
    // choice is made at the time of the call, so after a change of flow the spacing has to be set
    // again.
    if(lv_obj_get_style_flex_flow(&flex_box->widget, LV_PART_MAIN) == LV_FLEX_FLOW_COLUMN) {
        lv_obj_set_style_pad_row(&flex_box->widget, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(&flex_box->widget, spacing, LV_PART_MAIN);
    }
}
