/* "done/total" between interval phases; the done number rolls up from the one before. */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct ProgressCounter ProgressCounter;

ProgressCounter* progress_counter_alloc(Widget* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);
/* pre: done above 0. */
void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total);
