/*
 * Object classes. A class names its base class; creating an object of a class runs, in order:
 * the theme of the object's display (its apply callback), the constructors from the base class
 * down to the class itself, the display's LV_EVENT_OBJ_CREATED, the refresh of the object's
 * styles, LV_EVENT_CREATE to the object and LV_EVENT_CHILD_CREATED to its parent. Deleting runs
 * the destructors from the class up to the base.
 *
 * A derived class's record must begin with its base's record (ultimately with lv_obj_t), and
 * instance_size is the size of the whole record; the library allocates it zeroed.
 */
#pragma once

#include "graphics/event.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT = 0,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT = 0,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE = 0,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;  /* px, LV_PCT(n) or LV_SIZE_CONTENT; 0 takes the base class's */
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

/* Allocates an object of the class under parent (NULL: a screen of the default display) and
 * links it into the tree. Finish it with lv_obj_class_init_obj. */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
/* Applies the theme, runs the constructors and sends the creation events (see above). */
void lv_obj_class_init_obj(lv_obj_t* obj);

/* The base object class. */
extern const lv_obj_class_t lv_obj_class;

#ifdef __cplusplus
}
#endif
