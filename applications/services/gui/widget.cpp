/* The widget class, its layout setters and its per-class style hook. */
#include "widget.h"

#include "graphics/display.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "graphics/style.h"
#include "mivo/core/check.h"

namespace {

// Defines the base class of the GUI's widgets and puts argument checks in front of the graphics
// library's layout and style setters. An object is created and then initialised, which runs the
// class constructors; the setters then write flags and styles onto the object, and nothing is
// stored beside it. Enum arguments are range-checked and cast, which ties their numbering to the
// library's. The class test accepts derived classes, while the style hook reads the object's own
// class alone.
void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // With the mode Off the default scroll handler in widget_input declines the event, so a plain
    // container consumes no Up or Down of its own.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

} // namespace

// A class derived from this one runs widget_constructor before its own constructor. user_data
// stays NULL, so widget_input and widget_style find no callbacks on a plain widget.
const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// NULL is answered with false here. widget_input relies on this test to pass over children that
// are bare library objects.
bool widget_is_widget(const lv_obj_t* obj) {
    return obj != nullptr && lv_obj_has_class(obj, &widget_lvgl_class);
}

// Creation attaches the object to its parent; the init call then runs the constructors, so both
// are needed, in this order. The library would take a NULL parent as a request for a new screen,
// hence the check.
Widget* widget_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The deletion is immediate and takes the whole subtree, so pointers to children are dead
// afterwards too.
void widget_free(Widget* widget) {
    mivo_check(widget != nullptr);
    lv_obj_delete(widget);
}

void widget_set_visible(Widget* widget, bool visible) {
    mivo_check(widget != nullptr);
    if(visible) {
        lv_obj_remove_flag(widget, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(widget, LV_OBJ_FLAG_HIDDEN);
    }
}

// Reads the widget's own flag: a child of a hidden parent still reports true.
bool widget_is_visible(Widget* widget) {
    mivo_check(widget != nullptr);
    return !lv_obj_has_flag(widget, LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    mivo_check(widget != nullptr);
    if(ignore) {
        lv_obj_add_flag(widget, LV_OBJ_FLAG_IGNORE_LAYOUT);
    } else {
        lv_obj_remove_flag(widget, LV_OBJ_FLAG_IGNORE_LAYOUT);
    }
}

void widget_set_width(Widget* widget, int32_t width) {
    mivo_check(widget != nullptr);
    lv_obj_set_width(widget, width);
}

void widget_set_height(Widget* widget, int32_t height) {
    mivo_check(widget != nullptr);
    lv_obj_set_height(widget, height);
}

// The library lays out lazily: a width set just before may not show here until the next layout
// pass.
int32_t widget_get_width(Widget* widget) {
    mivo_check(widget != nullptr);
    return lv_obj_get_width(widget);
}

int32_t widget_get_height(Widget* widget) {
    mivo_check(widget != nullptr);
    return lv_obj_get_height(widget);
}

void widget_set_size_content(Widget* widget) {
    mivo_check(widget != nullptr);
    lv_obj_set_size(widget, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

// The NULL check is the one in widget_set_width.
void widget_set_width_content(Widget* widget) {
    widget_set_width(widget, LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    widget_set_height(widget, LV_SIZE_CONTENT);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    mivo_check(widget != nullptr);
    lv_obj_set_pos(widget, x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    mivo_check(widget != nullptr);
    lv_obj_set_y(widget, y);
}

void widget_set_align(Widget* widget, Align align) {
    mivo_check(widget != nullptr);
    // Values 0 to 9 equal the library's alignments. AlignMax (10) must be refused, because the
    // library's numbering goes on there with positions outside the parent.
    mivo_check(align <= AlignCenter);
    lv_obj_set_align(widget, lv_align_t(align));
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    mivo_check(widget != nullptr);
    mivo_check(mode <= WidgetScrollBarModeAuto);
    lv_obj_set_scrollbar_mode(widget, lv_scrollbar_mode_t(mode));
    lv_obj_set_style_width(widget, 1, LV_PART_SCROLLBAR);
    // In the library the bar's mode and the scroll direction are independent: hiding the bar alone
    // would leave the content scrollable.
    lv_obj_set_scroll_dir(widget, mode == WidgetScrollBarModeOff ? LV_DIR_NONE : LV_DIR_VER);
    /* Scene windows are shared by the scenes of an app: the next one must not open where the
     * last one was scrolled to, with no way back once scrolling is off. */
    if(mode == WidgetScrollBarModeOff) lv_obj_scroll_to(widget, 0, 0, LV_ANIM_OFF);
}

void widget_set_background_color(Widget* widget, Color color) {
    mivo_check(widget != nullptr);
    lv_obj_set_style_bg_color(widget, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(widget, color.a, LV_PART_MAIN);
}

// Padding shrinks the area children are laid out in: in a borderless widget 100 pixels wide, 2
// left and 2 right leave 96 for a child of 100% width.
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    mivo_check(widget != nullptr);
    lv_obj_set_style_pad_left(widget, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(widget, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(widget, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(widget, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    mivo_check(widget != nullptr);
    lv_obj_set_style_margin_left(widget, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(widget, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(widget, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(widget, bottom, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    mivo_check(widget != nullptr);
    mivo_check(mode <= WidgetBlendModeDifference);
    lv_obj_set_style_blend_mode(widget, lv_blend_mode_t(mode), LV_PART_MAIN);
}

// Yields one vertical and one horizontal bit, so a caller can test an edge with a single AND:
// AlignTopRight gives 8 | 4 = 12, AlignCenter 16 | 2 = 18. AlignDefault counts as top left, 8 | 1
// = 9.
uint8_t widget_align_to_bitmask(Align align) {
    switch(align) {
    case AlignDefault:
    case AlignTopLeft: return AlignBitmaskTop | AlignBitmaskLeft;
    case AlignTopMid: return AlignBitmaskTop | AlignBitmaskHorCenter;
    case AlignTopRight: return AlignBitmaskTop | AlignBitmaskRight;
    case AlignBottomLeft: return AlignBitmaskBottom | AlignBitmaskLeft;
    case AlignBottomMid: return AlignBitmaskBottom | AlignBitmaskHorCenter;
    case AlignBottomRight: return AlignBitmaskBottom | AlignBitmaskRight;
    case AlignLeftMid: return AlignBitmaskVerCenter | AlignBitmaskLeft;
    case AlignRightMid: return AlignBitmaskVerCenter | AlignBitmaskRight;
    case AlignCenter: return AlignBitmaskVerCenter | AlignBitmaskHorCenter;
    default: break;
    }
    mivo_crash("Widget: alignment out of range");
}

void widget_style(Widget* widget, GuiDisplayId display) {
    mivo_check(widget != nullptr);
    // The display id indexes style_callbacks below, so this check also keeps the read inside the
    // array.
    mivo_check(display < GuiDisplayIdMax);
    const auto* data = static_cast<const WidgetClassData*>(lv_obj_get_class(widget)->user_data);
    if(data != nullptr && data->style_callbacks[display] != nullptr) data->style_callbacks[display](widget);
}
