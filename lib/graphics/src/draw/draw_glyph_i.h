/*
 * One glyph into a layer (see graphics/draw_label.h for the placement and the coverage rule).
 */
#pragma once

#include "graphics/draw.h"
#include "graphics/font.h"

/* Draws the glyph of `letter` with the pen at x and the top of its line at line_top; returns the
 * advance in pixels (0 when no font of the chain has the letter). */
int32_t draw_glyph(lv_layer_t* layer, const lv_font_t* font, uint32_t letter, uint32_t next, int32_t x,
                   int32_t line_top, lv_color_t color, lv_opa_t opa, lv_blend_mode_t blend_mode);
