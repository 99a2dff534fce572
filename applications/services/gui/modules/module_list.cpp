/*
 * Gives a list widget its focus group and moves the focus through it. The list is set up first,
 * because the group returned is the one that entries join and focus steps work on. A focus change
 * makes LVGL scroll the entry into view, and the handler put on the list cuts that scroll's
 * duration to 0.
 */
#include "module_list_i.h"

#include "graphics/anim.h"
#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "mivo/core/check.h"

namespace {

/* Lists jump to their entry: no scroll is animated. */
void scroll_begin_at_once(lv_event_t* e) {
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    // LVGL passes no animation when the scroll is immediate anyway.
    if(anim != nullptr) lv_anim_set_duration(anim, 0);
}

} // namespace

lv_group_t* module_list_setup(Widget* list) {
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(list, scroll_begin_at_once, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* group = lv_group_create();
    lv_group_set_wrap(group, false);
    return group;
}

void module_list_item_setup(lv_obj_t* item, lv_group_t* group) {
    lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(item, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(item, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // Joining comes last because the first entry of an empty group is focused at once, and should
    // have its flags by then.
    lv_group_add_obj(group, item);
}

void module_list_focus_step(Widget* list, lv_group_t* group, bool next) {
    lv_obj_update_layout(list);
    if(next) {
        lv_group_focus_next(group);
    } else {
        lv_group_focus_prev(group);
    }
}
