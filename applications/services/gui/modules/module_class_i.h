/* Shared by the modules: how a module's graphics-library class is described. */
#pragma once

#include <cstdint>

#include "graphics/obj.h"
#include "graphics/obj_class.h"
#include "widget.h"

/* A class derived from `base` whose objects are `instance_size` bytes (the module's record, which
 * begins with its Widget), `width` x `height` by default (px, LV_PCT(n) or LV_SIZE_CONTENT). */
constexpr lv_obj_class_t module_class(const char* name, const lv_obj_class_t* base, uint32_t instance_size,
                                      int32_t width, int32_t height,
                                      void (*constructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr,
                                      void (*destructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr,
                                      void (*event)(const lv_obj_class_t*, lv_event_t*) = nullptr,
                                      const WidgetClassData* data = nullptr) {
    return lv_obj_class_t{
        .base_class = base,
        .constructor_cb = constructor,
        .destructor_cb = destructor,
        .event_cb = event,
        .user_data = const_cast<WidgetClassData*>(data),
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = instance_size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    };
}

/* Creates and initialises an object of a class under parent (the theme, the constructors and the
 * GUI's styling hook run). */
inline lv_obj_t* module_create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

/* An inner part of a module (a library label, image or object under its own class name, which
 * the themes style): derived from base, of its record size and default size. */
constexpr lv_obj_class_t module_part_class(const char* name, const lv_obj_class_t* base, int32_t width,
                                           int32_t height) {
    return module_class(name, base, 0, width, height);
}

/* An app's view: a plain widget under the view's own class name, by which themes and tests find
 * it, `width` x `height` by default; the view is laid out inside it. */
constexpr lv_obj_class_t module_view_class(const char* name, int32_t width, int32_t height) {
    return module_class(name, &widget_lvgl_class, 0, width, height);
}
