/*
 * Text: UTF-8 decoding, measurement and line breaking.
 *
 * Lines break at '\n' (also "\r\n" and a lone '\r'). Wrapping to a width breaks after the last
 * space or break character (LV_TXT_BREAK_CHARS) that fits; a word wider than the whole line is
 * broken between letters. The spaces at the end of a wrapped line stay on it but do not count in
 * its width, so centred and right-aligned lines line up on their letters.
 *
 * With LV_TEXT_FLAG_RECOLOR, "#RRGGBB " (a hash sign, six hexadecimal digits and a space) opens a
 * coloured span and the next '#' closes it; both commands take no space. A '#' outside a span that
 * does not open one is an ordinary letter.
 *
 * Width of a run of letters: the sum of their advances plus letter_space between two letters
 * (not after the last). letter_space may be negative.
 */
#pragma once

#include "graphics/color.h"
#include "graphics/font.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#define LV_TXT_ENC_UTF8 1

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,  /* never wrap: max_width is ignored */
    LV_TEXT_FLAG_FIT = 0x02,     /* reserved: the width of the object is the width of the text */
    LV_TEXT_FLAG_RECOLOR = 0x04, /* "#RRGGBB text#" spans, see above */
} lv_text_flag_t;

/* The code point at byte *i, and *i moved past it. A malformed byte decodes as itself (one byte),
 * so a broken string still advances. */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
/* The code point ending before byte *i, and *i moved to its first byte. */
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i);
/* Bytes of the UTF-8 sequence whose first byte is at txt. */
uint8_t lv_text_encoded_size(const char* txt);
/* Code points in the string. */
uint32_t lv_text_get_encoded_length(const char* txt);
/* Byte offset of the code point with index `letter_id`. */
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id);

/* Width of the first `length` bytes of txt as one line (line breaks count as letters without
 * glyphs). */
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
/* Same, skipping recolour commands when flag has LV_TEXT_FLAG_RECOLOR. */
int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                                     lv_text_flag_t flag);

/* Bytes of the line that starts at txt (len bytes at most), the line break included; the width
 * the line's letters take goes to *used_width (may be NULL). */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag);

/* The size of a text: the widest line and (lines x line height + (lines - 1) x line_space). An
 * empty text is one line high and 0 wide. */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);

/* Recolour parsing, one letter at a time (the label and the glyph renderer share it). */
typedef struct {
    bool in_span;
    lv_color_t span_color;
} lv_text_recolor_state_t;

/* Whether the code point at byte *i is a recolour command; if so *i moves past it and the state
 * changes. Call before decoding each letter. */
bool lv_text_recolor_take_command(const char* txt, uint32_t len, uint32_t* i, lv_text_recolor_state_t* state);

#ifdef __cplusplus
}
#endif
