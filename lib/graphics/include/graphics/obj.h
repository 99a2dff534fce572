/*
 * Objects: the retained tree that displays show.
 *
 * Every object has a class, a parent (none for screens and display layers), ordered children,
 * flags, a state, styles, event callbacks and user data. Coordinates are absolute display
 * pixels, valid after a layout update (lv_obj_update_layout, or the next refresh).
 */
#pragma once

#include "graphics/color.h"
#include "graphics/event.h"
#include "graphics/obj_class.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags are bits of an integer, so that they combine with | in C and C++ alike. */
typedef uint32_t lv_obj_flag_t;
enum {
    LV_OBJ_FLAG_HIDDEN = (1u << 0),          /* not drawn, not laid out, no input */
    LV_OBJ_FLAG_CLICKABLE = (1u << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1u << 2),
    LV_OBJ_FLAG_CHECKABLE = (1u << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1u << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1u << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1u << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1u << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1u << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1u << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (1u << 8) | (1u << 9),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1u << 10), /* focusing it scrolls it into view */
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1u << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1u << 12),       /* a snapping parent may snap to it */
    LV_OBJ_FLAG_PRESS_LOCK = (1u << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1u << 14),    /* events go on to the parent too */
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1u << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1u << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1u << 17),   /* the parent's layout does not place it */
    LV_OBJ_FLAG_FLOATING = (1u << 18),        /* ignores layout and scrolling, not in content size */
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1u << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1u << 20),/* children are not clipped to it */
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1u << 21),
    LV_OBJ_FLAG_LAYOUT_1 = (1u << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1u << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1u << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1u << 26),
    LV_OBJ_FLAG_USER_1 = (1u << 27),
    LV_OBJ_FLAG_USER_2 = (1u << 28),
    LV_OBJ_FLAG_USER_3 = (1u << 29),
    LV_OBJ_FLAG_USER_4 = (1u << 30),
};

typedef uint16_t lv_state_t;
#define LV_STATE_DEFAULT ((lv_state_t)0x0000)
#define LV_STATE_CHECKED ((lv_state_t)0x0001)
#define LV_STATE_FOCUSED ((lv_state_t)0x0002)
#define LV_STATE_FOCUS_KEY ((lv_state_t)0x0004)
#define LV_STATE_EDITED ((lv_state_t)0x0008)
#define LV_STATE_HOVERED ((lv_state_t)0x0010)
#define LV_STATE_PRESSED ((lv_state_t)0x0020)
#define LV_STATE_SCROLLED ((lv_state_t)0x0040)
#define LV_STATE_DISABLED ((lv_state_t)0x0080)
#define LV_STATE_USER_1 ((lv_state_t)0x1000)
#define LV_STATE_USER_2 ((lv_state_t)0x2000)
#define LV_STATE_USER_3 ((lv_state_t)0x4000)
#define LV_STATE_USER_4 ((lv_state_t)0x8000)
#define LV_STATE_ANY ((lv_state_t)0xFFFF)

typedef uint32_t lv_part_t;
#define LV_PART_MAIN ((lv_part_t)0x000000)
#define LV_PART_SCROLLBAR ((lv_part_t)0x010000)
#define LV_PART_INDICATOR ((lv_part_t)0x020000)
#define LV_PART_KNOB ((lv_part_t)0x030000)
#define LV_PART_SELECTED ((lv_part_t)0x040000)
#define LV_PART_ITEMS ((lv_part_t)0x050000)
#define LV_PART_CURSOR ((lv_part_t)0x060000)
#define LV_PART_CUSTOM_FIRST ((lv_part_t)0x080000)
#define LV_PART_ANY ((lv_part_t)0x0F0000)

/* A part or-ed with a state: where a style applies. */
typedef uint32_t lv_style_selector_t;

typedef enum {
    LV_SCROLLBAR_MODE_OFF = 0,
    LV_SCROLLBAR_MODE_ON = 1,
    LV_SCROLLBAR_MODE_ACTIVE = 2, /* while scrolling */
    LV_SCROLLBAR_MODE_AUTO = 3,   /* when the content is larger than the object */
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE = 0,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef struct lv_obj_style_t lv_obj_style_t;

/* The fields are the library's; read and change them only through the functions. They are
 * visible so that a derived class's record can begin with the object. */
struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    uint32_t child_cap;         /* slots of the allocation, which begins child_front slots before children */
    uint32_t child_front;       /* first children taken off in place, so deleting them in order stays linear */
    lv_event_dsc_t** event_dsc;
    uint32_t event_cnt;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    uint32_t style_props_gen;   /* the style generation style_props was taken at; 0: never */
    uint64_t style_props[2];    /* the properties any of the styles sets, whatever part or state */
    void* user_data;
    lv_area_t coords;
    lv_point_t scroll;          /* how far the content is scrolled: positive y moves it up */
    lv_group_t* group_p;
    lv_display_t* display;      /* screens and display layers only */
    int32_t layout_w;           /* size given by the parent's layout (grow), valid with w_layout */
    int32_t layout_h;
    uint32_t flags;
    lv_state_t state;
    uint8_t scroll_dir;         /* lv_dir_t */
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t w_layout : 1;       /* the width was set by the parent's layout */
    uint8_t h_layout : 1;
    uint8_t layout_inv : 1;     /* the geometry must be recomputed */
    uint8_t is_deleting : 1;
    uint8_t scrolling : 1;      /* between SCROLL_BEGIN and SCROLL_END */
};

/* Creation and deletion. */
lv_obj_t* lv_obj_create(lv_obj_t* parent);
/* Deletes the object with its children (deepest first): LV_EVENT_DELETE, destructors, its
 * animations (var == obj) and timers (user data == obj), its group membership and event
 * callbacks go with it. Safe from inside the object's own event and timer callbacks. */
void lv_obj_delete(lv_obj_t* obj);
/* Deletes the object at the next timer handler run. */
void lv_obj_delete_async(lv_obj_t* obj);
/* Deletes every child, first to last, each as lv_obj_delete does; linear in their number. */
void lv_obj_clean(lv_obj_t* obj);
/* Whether obj is a live object of any display. */
bool lv_obj_is_valid(const lv_obj_t* obj);

/* Tree. */
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
/* idx counts from 0; negative counts from the end (-1 is the last child); NULL when out of range. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
/* Index among the parent's children, -1 without a parent. */
int32_t lv_obj_get_index(const lv_obj_t* obj);
/* A negative idx counts from the end (-1: last); an index out of range changes nothing. */
void lv_obj_move_to_index(lv_obj_t* obj, int32_t idx);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);

/* Classes. */
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
/* Exactly this class. */
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* This class or one derived from it. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

/* Flags and states. Adding HIDDEN or changing a state invalidates the object. */
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);     /* all of f */
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f); /* any of f */
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(const lv_obj_t* obj);

/* Position and size (style values in the main part: px, LV_PCT(n), LV_SIZE_CONTENT). */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
/* Width or height such that the content area has this size. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
/* Alignment in the parent plus an offset. */
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Places obj against base (NULL: the parent) once, now: the result is a plain position. The
 * OUT_ codes put it outside base's edges. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);

/* Results of the last layout update. x and y are relative to the parent's content area
 * (scrolling included); widths and heights are outer sizes. */
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
/* The size the object's content asks for (LV_EVENT_GET_SELF_SIZE), e.g. a label's text. */
int32_t lv_obj_get_self_width(lv_obj_t* obj);
int32_t lv_obj_get_self_height(lv_obj_t* obj);
/* Call when the self size changed (new text); true when it did. */
bool lv_obj_refresh_self_size(lv_obj_t* obj);
/* Whether the width (height) was last set by the parent's layout rather than by the style. */
bool lv_obj_is_width_from_layout(const lv_obj_t* obj);
bool lv_obj_is_height_from_layout(const lv_obj_t* obj);
/* Whether the parent's layout places this object. */
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
/* Recomputes sizes and positions of the object's screen now, if anything changed. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);

/* Redrawing. */
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
/* Not hidden, on the active screen or a layer, and at least partly inside all its parents. */
bool lv_obj_is_visible(const lv_obj_t* obj);
/* Clips area to what of the object is visible; false when nothing is. */
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);

#ifdef __cplusplus
}
#endif
