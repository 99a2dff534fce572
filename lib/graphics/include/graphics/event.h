/*
 * Events of objects and displays.
 *
 * Sending an event to an object runs, in order: the callbacks added with LV_EVENT_PREPROCESS in
 * their filter, the class event chain (the object's class first; each class passes the event on
 * to its base with lv_obj_event_base), then the other callbacks in the order they were added. An
 * object deleted by any of them stops the rest: lv_obj_send_event returns LV_RESULT_INVALID and
 * the caller must not touch the object again.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_EVENT_ALL = 0,

    /* Input-like events, sent by the library's own scrolling and groups. */
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN, /* param: the scroll animation (lv_anim_t*), NULL when not animated */
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,

    /* Drawing; param: the lv_layer_t* to draw into (lv_event_get_layer). */
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,

    /* Special events. */
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,

    /* Object life and geometry. */
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,          /* before the object's destructors run: clean up here */
    LV_EVENT_CHILD_CHANGED,   /* param: the child (NULL when it was deleted) */
    LV_EVENT_CHILD_CREATED,   /* sent to the parent; param: the new child */
    LV_EVENT_CHILD_DELETED,   /* sent to the parent; param: the child */
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,    /* param: the old coordinates (lv_area_t*) */
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,  /* sent to a container after its layout placed the children */
    LV_EVENT_GET_SELF_SIZE,   /* param: lv_point_t*; raise x and y to the content's own size */

    /* Display events. */
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,      /* after every refresh of the display */
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,
    /* An object was created on the display; param: the object. Sent after the theme was applied
     * and the constructors ran, before the object's styles are refreshed. */
    LV_EVENT_OBJ_CREATED,

    LV_EVENT_LAST,

    /* Filter flag: the callback runs before the class chain. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

/* The event being dispatched. Read it through the accessors below. */
struct lv_event_t {
    void* current_target;  /* the object (or display) whose callbacks are running */
    void* original_target; /* the object (or display) the event was sent to */
    lv_event_code_t code;
    void* user_data;       /* of the callback being run */
    void* param;
    lv_event_t* prev;      /* the event this one was sent from (dispatch stack) */
    uint8_t deleted : 1;   /* the target was deleted while dispatching */
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

/* One registered callback. */
typedef struct lv_event_dsc_t lv_event_dsc_t;

lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
/* The remaining callbacks of this event are not run. */
void lv_event_stop_processing(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
/* Draw events: the layer to draw into. */
lv_layer_t* lv_event_get_layer(lv_event_t* e);
/* LV_EVENT_SCROLL_BEGIN: the scroll animation, NULL when the scroll is not animated. */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
/* LV_EVENT_GET_SELF_SIZE: the size to raise. */
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);

/* Object callbacks; filter is an event code (LV_EVENT_ALL for every event), optionally or-ed with
 * LV_EVENT_PREPROCESS. */
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
/* Removes the first callback with this function; true when one was found. */
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
/* Removes every callback with this function and user data; returns how many. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);
lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc);
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc);

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
/* From a class event callback: runs the event callback of the next base class that has one
 * above class_p (NULL: start at the object's own class). */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

#ifdef __cplusplus
}
#endif
