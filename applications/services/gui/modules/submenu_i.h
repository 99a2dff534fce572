/*
 * Holds the memory layout of the submenu and its entries: base comes first, so object pointers
 * cast both ways.
 */
#pragma once

#include "graphics/group.h"
#include "submenu.h"

struct Submenu {
    lv_obj_t base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor; /* "submenu-cursor" */
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

extern const lv_obj_class_t submenu_class;
extern const lv_obj_class_t submenu_item_class;
