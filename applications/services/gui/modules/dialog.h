/*
 * The two-option dialog: a main text, an optional sub text and two options, walked with the
 * encoder (Up: the next option, Down: the previous one, no wrap); Ok or Start reports the focused
 * option's index (0 or 1) to the callback. Its layout follows the display's theme: text above the
 * options on the back display, text beside them on the front.
 *
 * All calls need the GUI lock; a NULL dialog stops the system.
 */
#pragma once

#include <cstdint>

#include "toolbox/color/color.h"
#include "widget.h"

typedef struct Dialog Dialog;
typedef void (*DialogCallback)(uint8_t option, void* context);

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);

void dialog_set_text(Dialog* dialog, const char* text);
/* NULL hides the sub text. */
void dialog_set_text_sub(Dialog* dialog, const char* text);
void dialog_set_options(Dialog* dialog, const char* option0, const char* option1);
/* The colour of each option's text and cursor while it is focused (for destructive choices). */
void dialog_set_option_colors(Dialog* dialog, Color color0, Color color1);
/* Focuses option 0 or 1; 2 or more stops the system. */
void dialog_select_option(Dialog* dialog, uint8_t option);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);
