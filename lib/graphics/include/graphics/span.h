/*
 * Span group: one line of text made of spans, each with its own style (text colour, opacity,
 * font, letter spacing; a property a span's style does not set comes from the group). The spans
 * sit side by side on a common base line, the whole line aligned in the group by text_align. A
 * content-sized group takes the line's size: the widths of the spans, with letter spacing between
 * every two letters, by the tallest ascent plus the deepest descent of their fonts.
 *
 * Only one line is laid out: line breaks in span texts and the BREAK mode are not supported
 * (BREAK is taken as FIXED); text beyond the group's width is cut off.
 */
#pragma once

#include "graphics/obj.h"
#include "graphics/style.h"
#include "graphics/text.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_SPAN_OVERFLOW_CLIP = 0,
    LV_SPAN_OVERFLOW_ELLIPSIS, /* taken as CLIP */
} lv_span_overflow_t;

typedef enum {
    LV_SPAN_MODE_FIXED = 0, /* the group keeps its size */
    LV_SPAN_MODE_EXPAND,    /* the group's width follows its text */
    LV_SPAN_MODE_BREAK,     /* taken as FIXED */
} lv_span_mode_t;

typedef struct lv_span_t {
    char* txt;
    lv_obj_t* spangroup;
    lv_style_t style;
    uint32_t static_flag : 1;
} lv_span_t;

extern const lv_obj_class_t lv_spangroup_class;

lv_obj_t* lv_spangroup_create(lv_obj_t* parent);
/* A new empty span at the end. */
lv_span_t* lv_spangroup_add_span(lv_obj_t* obj);
lv_span_t* lv_spangroup_new_span(lv_obj_t* obj);
void lv_spangroup_delete_span(lv_obj_t* obj, lv_span_t* span);
uint32_t lv_spangroup_get_span_count(const lv_obj_t* obj);
/* id counts from 0; negative from the end; NULL out of range. */
lv_span_t* lv_spangroup_get_child(const lv_obj_t* obj, int32_t id);

/* Copies the text; the group lays itself out again. */
void lv_span_set_text(lv_span_t* span, const char* text);
void lv_span_set_text_static(lv_span_t* span, const char* text);
const char* lv_span_get_text(const lv_span_t* span);
lv_style_t* lv_span_get_style(lv_span_t* span);

void lv_spangroup_set_align(lv_obj_t* obj, lv_text_align_t align);
void lv_spangroup_set_overflow(lv_obj_t* obj, lv_span_overflow_t overflow);
void lv_spangroup_set_mode(lv_obj_t* obj, lv_span_mode_t mode);
lv_span_mode_t lv_spangroup_get_mode(const lv_obj_t* obj);
/* Lays the group out again after span styles changed. */
void lv_spangroup_refresh(lv_obj_t* obj);
void lv_spangroup_refr_mode(lv_obj_t* obj);
/* Width of the line. */
int32_t lv_spangroup_get_expand_width(lv_obj_t* obj, uint32_t max_width);

#ifdef __cplusplus
}
#endif
