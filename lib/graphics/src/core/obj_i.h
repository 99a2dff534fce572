/*
 * Object internals shared by the object, theme and display code.
 */
#pragma once

#include "graphics/obj.h"

namespace lvgfx {

/* Allocates and links an object. A root (no parent) belongs to disp (NULL: the default display)
 * and is one of its screens unless is_layer. */
lv_obj_t* obj_create_raw(const lv_obj_class_t* class_p, lv_obj_t* parent, lv_display_t* disp, bool is_layer);
/* Theme, constructors, display notification and style refresh (no parent events). */
void obj_init_raw(lv_obj_t* obj);
/* Applies the display's theme to an object that has no theme styles yet. */
void theme_apply_new(lv_obj_t* obj);

} // namespace lvgfx

namespace lvgfx {
/* Removes the styles added with lv_obj_add_style (theme styles), keeping the local ones. */
void obj_remove_added_styles(lv_obj_t* obj);
} // namespace lvgfx
