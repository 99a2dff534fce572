/* Slider view: a bar over a value between a minimum and a maximum, moved by Up and Down in steps,
 * with the value and its suffix between two arrows and an image chosen by the value's level.
 * Every call needs the GUI lock; a NULL view stops the system. */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct SliderView SliderView;
/* The new value after a step (GUI thread, under the lock). */
typedef void (*SliderViewCallback)(int32_t value, void* context);

SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* view);
Widget* slider_view_get_base(SliderView* view);

/* pre: min <= max. The value is clamped into the new range. */
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
/* pre: step > 0. */
void slider_view_set_step(SliderView* view, int32_t step);
/* Clamped into the range; the callback is not called. */
void slider_view_set_value(SliderView* view, int32_t value);
int32_t slider_view_get_value(SliderView* view);
/* Shown after the value; NULL for none. */
void slider_view_set_suffix(SliderView* view, const char* suffix);
/* The image shown while the value is at `level` or above, unless an image added earlier already
 * matches. pre: path not NULL. */
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path);
void slider_view_set_bar_gradient(SliderView* view, uint32_t start_color, uint32_t end_color);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);

/* What the view shows, for tests: the value text, the image's path (NULL when hidden) and whether
 * each arrow is disabled. */
const char* slider_view_get_text(SliderView* view);
const char* slider_view_get_image_path(SliderView* view);
bool slider_view_is_left_arrow_disabled(SliderView* view);
bool slider_view_is_right_arrow_disabled(SliderView* view);
