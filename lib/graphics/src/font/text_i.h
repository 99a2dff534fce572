/*
 * Line breaking that carries the recolour state from one line to the next, so that a coloured
 * span may cross a line break. The public lv_text_get_next_line starts every line afresh.
 */
#pragma once

#include "graphics/text.h"

uint32_t text_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                        int32_t* used_width, lv_text_flag_t flag, lv_text_recolor_state_t* recolor);
