/*
 * Styles: records of property values that objects use under a selector (part | state), and the
 * resolution of an object's properties.
 *
 * Resolving property P of an object's part with the object in state S: among the object's styles
 * for that part whose state is contained in S, the one with the highest state value that sets P
 * wins; between equal states the local style (lv_obj_set_style_*) beats added styles, and a style
 * added later beats one added earlier. An inherited property that no style of the object sets is
 * resolved on the parent's main part; anything else falls back to the property's default.
 */
#pragma once

#include "graphics/color.h"
#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1, /* main colour at the top, gradient colour at the bottom */
    LV_GRAD_DIR_HOR = 2, /* main colour at the left */
} lv_grad_dir_t;

typedef uint8_t lv_border_side_t;
enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
};

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef uint8_t lv_text_decor_t;
enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
};

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
} lv_base_dir_t;

/* A radius this large makes the shortest side round. */
#define LV_RADIUS_CIRCLE 0x7FFF

typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* Property ids: LV_STYLE_WIDTH, LV_STYLE_BG_COLOR ... */
typedef uint8_t lv_style_prop_t;
enum {
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP_ENUM_(name, NAME, T, KIND, INH, DEF) LV_STYLE_##NAME,
    LV_STYLE_PROP_LIST(LV_STYLE_PROP_ENUM_)
#undef LV_STYLE_PROP_ENUM_
    LV_STYLE_LAST_BUILT_IN_PROP,
    LV_STYLE_PROP_ANY = 0xFF,
};

typedef enum {
    LV_STYLE_RES_NOT_FOUND = 0,
    LV_STYLE_RES_FOUND = 1,
} lv_style_res_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/* Initialise with lv_style_init before use; lv_style_reset frees what it holds. */
struct lv_style_t {
    uint32_t sentinel;
    lv_style_const_prop_t* props;
    uint16_t prop_cnt;
    uint16_t prop_cap;
    uint64_t prop_bits[2]; /* the properties in props, one bit each */
};

void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
/* Whether a change of the property moves or resizes objects. */
bool lv_style_prop_affects_layout(lv_style_prop_t prop);

/* Selector helpers. */
static inline lv_part_t lv_style_selector_get_part(lv_style_selector_t selector) { return selector & 0xFF0000u; }
static inline lv_state_t lv_style_selector_get_state(lv_style_selector_t selector) { return (lv_state_t)(selector & 0xFFFFu); }

/* Styles of objects. The object keeps a pointer: the style must outlive its use, and after
 * changing a style record that objects use call lv_obj_report_style_change. */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
/* Removes style (NULL: every style) under selector; LV_PART_ANY and LV_STATE_ANY match all. */
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
/* Removes every style, local ones included. */
void lv_obj_remove_style_all(lv_obj_t* obj);
/* style (NULL: every style) changed: refresh every object that uses it. */
void lv_obj_report_style_change(const lv_style_t* style);
/* Redraws and re-lays out after a change of prop (LV_STYLE_PROP_ANY: of anything) in part. */
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_style_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop,
                                           lv_style_value_t* value, lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* The object's opa multiplied by every parent's. */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

/* The typed accessors of every property. */
#define LV_STYLE_VALUE_NUM_(T, v) ((T)(v).num)
#define LV_STYLE_VALUE_COLOR_(T, v) ((v).color)
#define LV_STYLE_VALUE_PTR_(T, v) ((T)(v).ptr)
#define LV_STYLE_MAKE_NUM_(x, v) ((x).num = (int32_t)(v))
#define LV_STYLE_MAKE_COLOR_(x, v) ((x).color = (v))
#define LV_STYLE_MAKE_PTR_(x, v) ((x).ptr = (const void*)(v))
#define LV_STYLE_ACCESSORS_(name, NAME, T, KIND, INH, DEF)                                          \
    static inline void lv_style_set_##name(lv_style_t* style, T value) {                            \
        lv_style_value_t v;                                                                         \
        LV_STYLE_MAKE_##KIND##_(v, value);                                                          \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                                               \
    }                                                                                               \
    static inline void lv_obj_set_style_##name(lv_obj_t* obj, T value, lv_style_selector_t sel) {   \
        lv_style_value_t v;                                                                         \
        LV_STYLE_MAKE_##KIND##_(v, value);                                                          \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, sel);                                  \
    }                                                                                               \
    static inline T lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                 \
        lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME);                     \
        return LV_STYLE_VALUE_##KIND##_(T, v);                                                      \
    }
LV_STYLE_PROP_LIST(LV_STYLE_ACCESSORS_)
#undef LV_STYLE_ACCESSORS_

/* Shorthands. */
static inline void lv_style_set_size(lv_style_t* s, int32_t w, int32_t h) { lv_style_set_width(s, w); lv_style_set_height(s, h); }
static inline void lv_style_set_pad_all(lv_style_t* s, int32_t v) {
    lv_style_set_pad_left(s, v); lv_style_set_pad_right(s, v); lv_style_set_pad_top(s, v); lv_style_set_pad_bottom(s, v);
}
static inline void lv_style_set_pad_hor(lv_style_t* s, int32_t v) { lv_style_set_pad_left(s, v); lv_style_set_pad_right(s, v); }
static inline void lv_style_set_pad_ver(lv_style_t* s, int32_t v) { lv_style_set_pad_top(s, v); lv_style_set_pad_bottom(s, v); }
static inline void lv_style_set_pad_gap(lv_style_t* s, int32_t v) { lv_style_set_pad_row(s, v); lv_style_set_pad_column(s, v); }
static inline void lv_style_set_margin_all(lv_style_t* s, int32_t v) {
    lv_style_set_margin_left(s, v); lv_style_set_margin_right(s, v); lv_style_set_margin_top(s, v); lv_style_set_margin_bottom(s, v);
}
static inline void lv_style_set_margin_hor(lv_style_t* s, int32_t v) { lv_style_set_margin_left(s, v); lv_style_set_margin_right(s, v); }
static inline void lv_style_set_margin_ver(lv_style_t* s, int32_t v) { lv_style_set_margin_top(s, v); lv_style_set_margin_bottom(s, v); }

static inline void lv_obj_set_style_size(lv_obj_t* o, int32_t w, int32_t h, lv_style_selector_t sel) {
    lv_obj_set_style_width(o, w, sel); lv_obj_set_style_height(o, h, sel);
}
static inline void lv_obj_set_style_pad_all(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_left(o, v, sel); lv_obj_set_style_pad_right(o, v, sel);
    lv_obj_set_style_pad_top(o, v, sel); lv_obj_set_style_pad_bottom(o, v, sel);
}
static inline void lv_obj_set_style_pad_hor(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_left(o, v, sel); lv_obj_set_style_pad_right(o, v, sel);
}
static inline void lv_obj_set_style_pad_ver(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_top(o, v, sel); lv_obj_set_style_pad_bottom(o, v, sel);
}
static inline void lv_obj_set_style_pad_gap(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_row(o, v, sel); lv_obj_set_style_pad_column(o, v, sel);
}
static inline void lv_obj_set_style_margin_all(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_left(o, v, sel); lv_obj_set_style_margin_right(o, v, sel);
    lv_obj_set_style_margin_top(o, v, sel); lv_obj_set_style_margin_bottom(o, v, sel);
}
static inline void lv_obj_set_style_margin_hor(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_left(o, v, sel); lv_obj_set_style_margin_right(o, v, sel);
}
static inline void lv_obj_set_style_margin_ver(lv_obj_t* o, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_top(o, v, sel); lv_obj_set_style_margin_bottom(o, v, sel);
}

/* Border width plus padding: the offsets of the content area inside the object. */
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part);

#ifdef __cplusplus
}
#endif
