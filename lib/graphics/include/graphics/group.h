/*
 * Focus groups: an ordered list of objects of which one is focused. Focusing sends
 * LV_EVENT_DEFOCUSED to the old object and LV_EVENT_FOCUSED to the new one and moves the
 * FOCUSED state; an object with LV_OBJ_FLAG_SCROLL_ON_FOCUS is scrolled into view (and snapped,
 * where its parents snap). There are no input devices: the firmware moves the focus itself.
 */
#pragma once

#include "graphics/obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_group_focus_cb_t)(lv_group_t* group);

lv_group_t* lv_group_create(void);
/* Removes every object from the group (without focus events) and frees it. */
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
/* Appends obj (an object is in one group at most; it leaves its old one). The first object added
 * to an empty group is focused. */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
/* With wrap (the default) next on the last object focuses the first; without, it stays. */
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_focus_freeze(lv_group_t* group, bool en);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);
/* Index of the focused object, -1 when none. */
int32_t lv_group_get_focused_index(const lv_group_t* group);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);
void lv_group_set_user_data(lv_group_t* group, void* user_data);
void* lv_group_get_user_data(const lv_group_t* group);

#ifdef __cplusplus
}
#endif
