/* Clock view: a calendar icon with the day of the month beside the time line (hour, colons,
 * minute, second and the meridian) and the date line. Every call needs the GUI lock; a NULL view
 * stops the system. After allocation: 12h, date, seconds and blinking colons all on. */
#pragma once

#include "clock.h"
#include "widget.h"

typedef struct ClockView ClockView;

ClockView* clock_view_alloc(Widget* parent);
void clock_view_free(ClockView* view);
Widget* clock_view_get_base(ClockView* view);

/* 24h hides the meridian, 12h shows it; any other value hides it. */
void clock_view_set_time_format(ClockView* view, TimeSettingTimeFormat format);
void clock_view_set_show_date(ClockView* view, bool show);
void clock_view_set_show_seconds(ClockView* view, bool show);
void clock_view_set_blink_colons(ClockView* view, bool blink);
void clock_view_set_date_time(ClockView* view, const DateTime* local);
/* The time line as shown ("1:07:05 PM" without the blanks of an empty part), for tests. */
void clock_view_get_time_text(ClockView* view, char* buf, size_t size);
