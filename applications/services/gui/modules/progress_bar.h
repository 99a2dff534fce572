/*
 * Progress bar: a fill that covers a percentage of the bar's width (styled by each display's
 * theme). Every call needs the GUI lock; a NULL bar stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct ProgressBar ProgressBar;

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* progress_bar);
Widget* progress_bar_get_base(ProgressBar* progress_bar);

/* percent of the bar's width. */
void progress_bar_set_value(ProgressBar* progress_bar, int32_t percent);
