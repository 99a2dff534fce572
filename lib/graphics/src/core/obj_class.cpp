/*
 * The base object class: it draws its background and border, its scroll bars, and reacts to
 * focus.
 */
#include "core/core_i.h"
#include "graphics/draw.h"
#include "graphics/group.h"
#include "graphics/scroll.h"

namespace {

// Gives objects their basic look and their response to focus, through one event handler hooked
// into the class table at the end. DRAW_MAIN paints the background and an ordinary border;
// DRAW_POST paints the scroll bars and then a border that is to lie above the children. FOCUSED
// and DEFOCUSED become state bits, which in turn decide which styles apply.
void draw_scrollbars(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t hor, ver;
    lvgfx::scroll_get_areas(obj, &hor, &ver);
    // An area with x1 beyond x2 means no bar in that direction; when both are so, the descriptor
    // is not resolved at all.
    if(hor.x1 > hor.x2 && ver.x1 > ver.x2) return;
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    if(hor.x1 <= hor.x2) lv_draw_rect(layer, &dsc, &hor);
    if(ver.x1 <= ver.x2) lv_draw_rect(layer, &dsc, &ver);
}

void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_DRAW_MAIN: {
            /* Most containers draw nothing of their own: two properties tell, before the whole
             * descriptor is resolved. */
            if(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) < LV_OPA_MIN &&
               (lv_obj_get_style_border_width(obj, LV_PART_MAIN) <= 0 || lv_obj_get_style_border_post(obj, LV_PART_MAIN)))
                break;
            lv_draw_rect_dsc_t dsc;
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            /* A border drawn after the children is left to DRAW_POST. */
            if(dsc.border_post) dsc.border_width = 0;
            lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
            break;
        }
        case LV_EVENT_DRAW_POST: {
            lv_layer_t* layer = lv_event_get_layer(e);
            // The bars come before the late border, which is thus drawn over them, and do not
            // depend on there being one.
            draw_scrollbars(obj, layer);
            if(!lv_obj_get_style_border_post(obj, LV_PART_MAIN) || lv_obj_get_style_border_width(obj, LV_PART_MAIN) <= 0)
                break;
            lv_draw_rect_dsc_t dsc;
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            if(dsc.border_post && dsc.border_width > 0) lv_draw_rect_border(layer, &dsc, &obj->coords);
            break;
        }
        case LV_EVENT_FOCUSED: {
            lv_group_t* g = lv_obj_get_group(obj);
            lv_obj_add_state(obj, LV_STATE_FOCUSED);
            // In editing mode the newly focused object takes on the edited state as well;
            // DEFOCUSED clears both, so the pair follows the focus.
            if(g != nullptr && lv_group_get_editing(g)) lv_obj_add_state(obj, LV_STATE_EDITED);
            if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            break;
        }
        case LV_EVENT_DEFOCUSED: lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED); break;
        default: break;
    }
}

} // namespace

extern "C" {

// The null base_class ends walks up a class chain. The size of 130 by 130 also serves derived
// classes whose own default is 0, as lv_obj_get_style_prop then looks on to the base.
const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = obj_event,
    .user_data = nullptr,
    .name = "obj",
    .width_def = 130,
    .height_def = 130,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

} // extern "C"
