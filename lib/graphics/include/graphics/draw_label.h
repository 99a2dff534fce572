/*
 * Drawing text into a layer.
 *
 * Lines break as graphics/text.h says (at the width of `coords`, unless LV_TEXT_FLAG_EXPAND);
 * each line is aligned inside coords and the whole text moved by (ofs_x, ofs_y). Line i's top is
 * coords.y1 + ofs_y + i x (line height + line_space). A glyph's box has its top-left corner at
 * (pen + glyph ofs_x, line top + line height - base line - glyph ofs_y - box height); the pen
 * starts at the line's aligned start and moves by advance + letter_space. With
 * LV_TEXT_FLAG_RECOLOR, "#RRGGBB text#" spans draw in their colour at the same opacity.
 *
 * A glyph pixel of coverage v out of the largest value m (1, 3, 15) has alpha v x 255 / m, then
 * x opa / 255, blended in the blend mode (graphics/draw_sw.h).
 */
#pragma once

#include "graphics/draw.h"
#include "graphics/font.h"
#include "graphics/text.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;  /* NULL: LV_FONT_DEFAULT */
    lv_color_t color;
    lv_opa_t opa;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor;  /* accepted and ignored */
    lv_blend_mode_t blend_mode;
} lv_draw_label_dsc_t;

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
/* Fills dsc from the part's text styles (colour, opa with the whole-object opacity, font, letter
 * and line spacing, alignment, blend mode). */
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc);

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
/* One letter with the top of its line at point; returns its advance (0 without a glyph). */
int32_t lv_draw_character(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_point_t* point,
                          uint32_t unicode_letter);

#ifdef __cplusplus
}
#endif
