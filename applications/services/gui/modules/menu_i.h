#pragma once

#include "anim_player.h"
#include "graphics/group.h"
#include "menu.h"

struct Menu {
    lv_obj_t base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;          /* "menu-icon", the still icon */
    AnimPlayer* icon_animated; /* "menu-icon-animated", an ".anim" icon; hidden for a still one */
    lv_obj_t* label;
    lv_obj_t* sub_label;     /* "menu-sublabel" */
    lv_obj_t* arrow;         /* "menu-arrow" */
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

extern const lv_obj_class_t menu_class;
extern const lv_obj_class_t menu_item_class;
