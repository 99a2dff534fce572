/*
 * Label: a text with its own copy of the string, a font from the card, colours, alignment, line
 * spacing and a mode for text longer than the label (wrap, dots, scroll, clip).
 *
 * A sized label fills its size with the text; a content-sized one takes the text's size. Every
 * call needs the GUI lock; a NULL label or argument stops the system.
 */
#pragma once

#include <cstdint>

#include "toolbox/color/color.h"
#include "widget.h"

typedef struct Label Label;

typedef enum : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

typedef enum : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Colour from b, g and r; text opacity from a. */
void label_set_text_color(Label* label, Color color);
/* "#RRGGBB text#" draws "text" in that colour. */
void label_set_inline_text_color_formatting(Label* label, bool enabled);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, TextAlign align);
/* duration: ms of one scroll pass (0: the library's default speed). */
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration);
/* The duration of one circular pass at `rate` pixels a minute, for
 * label_set_long_content_mode; 0 when the rate is 0. */
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate);
/* A file the registry cannot load gives the built-in 5-pixel font. */
void label_set_font(Label* label, const char* path);
