/* Input into a widget tree and the default scroll. */
#include "graphics/display.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "mivo/core/check.h"
#include "widget.h"

namespace {

/* One eighth of the display's height: 10 pixels on the back display, 2 on the front. */
bool default_scroll(Widget* widget, const InputEvent* event) {
    if(lv_obj_get_scrollbar_mode(widget) == LV_SCROLLBAR_MODE_OFF) return false;
    if(event->type != InputTypeShort) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(widget)) / 8;
    /* Up moves the content up, to what follows; Down back towards the start. */
    lv_obj_scroll_by_bounded(widget, 0, event->key == InputKeyUp ? -step : step, LV_ANIM_OFF);
    return true;
}

} // namespace

bool widget_input(Widget* widget, const InputEvent* event) {
    mivo_check(widget != nullptr);
    mivo_check(event != nullptr);
    if(lv_obj_has_flag(widget, LV_OBJ_FLAG_HIDDEN)) return false;
    const auto* data = static_cast<const WidgetClassData*>(lv_obj_get_class(widget)->user_data);
    if(data != nullptr && data->input_callback != nullptr && data->input_callback(widget, event)) return true;
    bool consumed = false;
    for(uint32_t i = 0; i < lv_obj_get_child_count(widget); i++) {
        lv_obj_t* child = lv_obj_get_child(widget, int32_t(i));
        if(widget_is_widget(child)) consumed |= widget_input(child, event);
    }
    if(consumed) return true;
    return default_scroll(widget, event);
}
