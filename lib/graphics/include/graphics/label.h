/*
 * Label: text in the object's content area, drawn with the main part's text styles (font,
 * colour, opacity, letter and line spacing, alignment), which a label inherits from its parents.
 *
 * Size: a content-sized label takes the size of its text (lv_text_get_size); a label of fixed
 * width breaks its lines at that width (WRAP and DOTS).
 *
 * Long modes, for text larger than the label:
 *   WRAP             lines break at the width; a content-sized height grows with them.
 *   DOTS             lines break at the width; what does not fit in the height is cut after the
 *                    last whole line, which ends in "..." (letters taken off until it fits). A
 *                    content-sized height is one line: the text shows as one line with dots.
 *   SCROLL           one line (no breaking); when wider than the label, it moves left until its
 *                    end shows, then back, for ever (when taller instead: up and back).
 *   SCROLL_CIRCULAR  one line moving left for ever, followed by a copy of itself after a gap of
 *                    three space widths; one period is the text width plus the gap.
 *   CLIP             one line (no breaking), cut at the label's edges.
 * A scroll pass takes the main part's anim_duration (ms): SCROLL one way, SCROLL_CIRCULAR one
 * period; with anim_duration 0 the text moves LV_LABEL_DEF_SCROLL_SPEED pixels a second. Text that
 * fits does not move.
 *
 * Recolour (lv_label_set_recolor): "#RRGGBB text#" spans, see graphics/text.h.
 */
#pragma once

#include "graphics/obj.h"
#include "graphics/text.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LV_LABEL_DEF_SCROLL_SPEED
#define LV_LABEL_DEF_SCROLL_SPEED 25 /* pixels a second */
#endif
/* Spaces between the end of a circular-scrolling text and its copy. */
#define LV_LABEL_WAIT_CHAR_COUNT 3
#define LV_LABEL_DOT_NUM 3

typedef enum {
    LV_LABEL_LONG_WRAP = 0,
    LV_LABEL_LONG_DOT = 1,
    LV_LABEL_LONG_SCROLL = 2,
    LV_LABEL_LONG_SCROLL_CIRCULAR = 3,
    LV_LABEL_LONG_CLIP = 4,
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);

/* Copies the text (NULL: lays out the current text again). */
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Shows the text by reference: it must live as long as the label shows it. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
char* lv_label_get_text(const lv_obj_t* obj);

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
void lv_label_set_recolor(lv_obj_t* obj, bool en);
bool lv_label_get_recolor(const lv_obj_t* obj);

/* The scroll offset the label draws with now (tests and animations). */
lv_point_t lv_label_get_scroll_offset(const lv_obj_t* obj);
/* The text as drawn: with DOTS, the cut text with its dots. */
const char* lv_label_get_drawn_text(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
