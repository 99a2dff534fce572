/*
 * Basic types of the graphics library: results, coordinates, areas and the special size codes.
 *
 * Coordinates are int32_t pixels. A coordinate may instead carry a special value (a percentage
 * or "size to content"): such values have bit 29 set and are made only with LV_PCT() and
 * LV_SIZE_CONTENT. Areas are inclusive on both ends: x1..x2, y1..y2.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "graphics/config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0, /* the object was deleted, or the operation failed */
    LV_RESULT_OK = 1,
} lv_result_t;

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

/* Special coordinates. */
#define LV_COORD_TYPE_SHIFT 29
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX 0
#define LV_COORD_IS_SPEC(x) ((((int32_t)(x)) & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC)
#define LV_COORD_IS_PX(x) (!LV_COORD_IS_SPEC(x))
#define LV_COORD_SET_SPEC(x) ((int32_t)(x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_PLAIN(x) ((int32_t)(x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)

/* Percent of the parent's content area; -1000..1000 percent. */
#define LV_PCT_STORED_MAX 1000
#define LV_PCT(x) (LV_COORD_SET_SPEC(((x) < 0) ? (LV_PCT_STORED_MAX - (x)) : (x)))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= 2000)
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
/* The children's bounding box plus padding (and, for text, the text's size). */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)

#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
#define LV_CLAMP(lo, v, hi) (LV_MIN(LV_MAX(lo, v), hi))
#define LV_UNUSED(x) ((void)(x))

/* Directions, also used as bit sets. */
typedef uint8_t lv_dir_t;
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
};

/* Alignment codes; the OUT_ ones place an object beside its base, outside it. */
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

/* Animation switch of the scroll functions. */
typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

/* Forward declarations of the library's records. */
typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_timer_t lv_timer_t;
typedef struct lv_anim_t lv_anim_t;
typedef struct lv_group_t lv_group_t;
typedef struct lv_theme_t lv_theme_t;
typedef struct lv_style_t lv_style_t;
typedef struct lv_layer_t lv_layer_t;
typedef struct lv_draw_buf_t lv_draw_buf_t;
typedef struct lv_font_t lv_font_t;
typedef struct lv_grad_dsc_t lv_grad_dsc_t;

/* Area helpers. */
void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
static inline int32_t lv_area_get_width(const lv_area_t* area) { return area->x2 - area->x1 + 1; }
static inline int32_t lv_area_get_height(const lv_area_t* area) { return area->y2 - area->y1 + 1; }
uint32_t lv_area_get_size(const lv_area_t* area);
void lv_area_move(lv_area_t* area, int32_t dx, int32_t dy);
/* Writes the overlap of a and b into out; false (out undefined) when they do not overlap. */
bool lv_area_intersect(lv_area_t* out, const lv_area_t* a, const lv_area_t* b);
/* The smallest area holding both. */
void lv_area_join(lv_area_t* out, const lv_area_t* a, const lv_area_t* b);
bool lv_area_is_on(const lv_area_t* a, const lv_area_t* b);
/* Whether inner lies wholly inside outer. */
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer);
bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point);
void lv_area_copy(lv_area_t* dest, const lv_area_t* src);

#ifdef __cplusplus
}
#endif
