/* What an interval run will do: "WORK" and "REST" with their minutes, each lighting up once. */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct OverviewLabel OverviewLabel;

OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes);
/* "%lum" below an hour, "%luh" for whole hours, "%lu:%02lu" otherwise. */
void overview_label_format_minutes(char* out, size_t size, uint32_t minutes);
