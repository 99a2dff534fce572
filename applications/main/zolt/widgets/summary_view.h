/* The cycles of a completed interval run, lit one after the other (at most 10 shown). */
#pragma once

#include <cstdint>

#include "widget.h"

#define SUMMARY_VIEW_ELEMENTS_MAX 10

typedef void (*SummaryViewCompletedCallback)(void* context);
typedef struct SummaryView SummaryView;

SummaryView* summary_view_alloc(Widget* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);
void summary_view_set_cycles_count(SummaryView* view, uint32_t count);
/* Called on the GUI thread, lock held, when the last element has lit. */
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context);
