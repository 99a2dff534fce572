/*
 * What the three lists (menu, submenu, var item list) share: the widget is a column of entries in
 * a focus group that does not wrap around; every scroll is applied at once; an entry is a row,
 * not scrollable, centred across, that scrolls into view when it gets the focus.
 */
#pragma once

#include "graphics/group.h"
#include "widget.h"

/* Sets up a list widget and returns its new focus group (the list's destructor deletes it). */
lv_group_t* module_list_setup(Widget* list);
/* Sets up an entry of the list and adds it to the group, after the entries added before. */
void module_list_item_setup(lv_obj_t* item, lv_group_t* group);
/* Moves the focus one entry on (next) or back, without wrapping, once the list is laid out (so
 * that the entry scrolls to where it really is). */
void module_list_focus_step(Widget* list, lv_group_t* group, bool next);
