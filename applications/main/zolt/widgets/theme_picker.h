/* Picks a theme: shows the current theme's picture or animation between "<" and ">" edges. Up
 * goes to the next theme, Down to the previous one (both wrap); Ok, Back and Start choose. */
#pragma once

#include <cstddef>

#include "widget.h"
#include "zolt_theme.h"

typedef void (*ThemePickerCallback)(size_t index, void* context);
typedef struct ThemePicker ThemePicker;

ThemePicker* theme_picker_alloc(Widget* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);
/* The model must outlive the picker; shows its first theme. */
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model);
void theme_picker_set_current_item(ThemePicker* picker, size_t index);
size_t theme_picker_get_current_item(ThemePicker* picker);
/* Called on the GUI thread, lock held. */
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);
