/*
 * What the parts of the library share inside it.
 */
#pragma once

#include "graphics/anim.h"
#include "graphics/display.h"
#include "graphics/event.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "graphics/timer.h"

#include <array>

namespace lvgfx {

/* Moves on whenever a style gains or loses a property, so that the objects' summaries of what
 * their styles set (lv_obj_t::style_props) are taken again before they are trusted. */
extern uint32_t style_generation;
inline void style_props_changed() {
    if(++style_generation == 0) style_generation = 1;
}

/* A property's default value and whether it is inherited (zero and false for ids that are no
 * property), read by every style lookup. */
struct StylePropBasics {
    lv_style_value_t def;
    bool inherited;
};
extern const std::array<StylePropBasics, LV_STYLE_LAST_BUILT_IN_PROP> style_prop_basics;
inline lv_style_value_t style_prop_default(lv_style_prop_t prop) {
    return prop < LV_STYLE_LAST_BUILT_IN_PROP ? style_prop_basics[prop].def : lv_style_value_t{};
}
inline bool style_prop_inherited(lv_style_prop_t prop) {
    return prop < LV_STYLE_LAST_BUILT_IN_PROP && style_prop_basics[prop].inherited;
}

/* Life of the engines, in lv_init / lv_deinit order. */
void timer_init();
void timer_deinit();
void anim_init();
void anim_deinit();
void display_deinit_all();
void group_deinit_all();

/* A registered callback. */
struct EventDsc {
    lv_event_cb_t cb;
    void* user_data;
    uint32_t filter;
    bool removed; /* removed while its list was being walked; dropped afterwards */
};

/* A list of callbacks (objects and displays have one). */
struct EventList {
    lv_event_dsc_t**& dsc;
    uint32_t& cnt;
};
lv_event_dsc_t* event_list_add(EventList list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
bool event_list_remove_at(EventList list, void* owner, uint32_t index);
uint32_t event_list_remove_matching(EventList list, void* owner, lv_event_cb_t cb, bool match_user_data, void* user_data,
                                    bool first_only);
void event_list_free(EventList list);
/* Runs the list's callbacks for e (preprocess ones or the others); false when the target died. */
bool event_list_run(EventList list, void* owner, lv_event_t* e, bool preprocess);
/* The event being dispatched now (innermost), or NULL. */
lv_event_t* event_current();
void event_push(lv_event_t* e);
void event_pop(lv_event_t* e);
/* Flags every event in dispatch whose target is obj (or a display owner) as deleted. */
void event_mark_deleted(void* target);
/* Drops the removed entries of a list once nothing walks it. */
void event_list_compact(EventList list, void* owner);

/* Objects. */
void obj_delete_root(lv_obj_t* obj); /* screens and display layers, by their display */
bool obj_is_in_tree(const lv_obj_t* root, const lv_obj_t* obj);
/* Calls fn on obj and every descendant, parents first. */
template <typename Fn>
void obj_tree_walk(lv_obj_t* obj, Fn&& fn) {
    fn(obj);
    for(uint32_t i = 0; i < obj->child_cnt; i++) obj_tree_walk(obj->children[i], fn);
}

/* Styles. */
void obj_styles_free(lv_obj_t* obj);
bool style_refresh_enabled();
void style_refresh_enable(bool en);

/* Layout (geometry.cpp). */
void layout_update_screen(lv_obj_t* screen);
bool layout_is_dirty(const lv_obj_t* screen);
/* The screen's layout must be run again. */
void layout_mark_screen_dirty(lv_obj_t* obj);

/* Displays. */
void display_add_screen(lv_display_t* disp, lv_obj_t* scr);
void display_remove_screen(lv_display_t* disp, lv_obj_t* scr);
/* Every root object (screens and layers) of every display. */
void display_for_each_root_cb(void (*fn)(lv_obj_t* root, void* ctx), void* ctx);
template <typename Fn>
void display_for_each_root(Fn&& fn) {
    display_for_each_root_cb([](lv_obj_t* root, void* ctx) { (*static_cast<Fn*>(ctx))(root); }, &fn);
}
/* Delivers the display's OBJ_CREATED notification. */
void display_notify_obj_created(lv_display_t* disp, lv_obj_t* obj);
/* The roots of a display, drawn bottom to top: bottom layer, screen, top layer, system layer. */
int display_get_roots(lv_display_t* disp, lv_obj_t* roots[4]);

/* Scrolling. */
void scroll_get_areas(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);

/* Groups: called when obj is deleted. */
void group_obj_deleted(lv_obj_t* obj);

/* The library's tick: initialised state. */
bool is_initialized();

} // namespace lvgfx
