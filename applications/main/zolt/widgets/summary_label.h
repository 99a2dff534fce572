/* The end of a run: "Well done!", or for interval runs the cycles done with a tick; each switch
 * fades and slides one out and the other in. */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct SummaryLabel SummaryLabel;

SummaryLabel* summary_label_alloc(Widget* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t count);
void summary_label_switch_display(SummaryLabel* label);
