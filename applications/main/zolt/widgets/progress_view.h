/* One bar per phase of an interval run: done bars in their phase's colours, the current one
 * filling or, while the next phase waits for its start, the next one blinking. */
#pragma once

#include <cstdint>

#include "widget.h"

#define PROGRESS_VIEW_BARS_MAX 69

typedef struct ProgressView ProgressView;

ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);
/* pre: cycles 1..35, index below 2 x cycles - 1. */
void progress_view_set_progress(ProgressView* view, uint32_t index, uint32_t cycles, bool waiting);

/* Widths of a work and a rest bar for a run of `cycles`. */
typedef struct {
    int32_t work;
    int32_t rest;
} ProgressViewBarWidths;
ProgressViewBarWidths progress_view_bar_widths(uint32_t cycles);
