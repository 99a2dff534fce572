/*
 * Countdown: the time left until a moment, or the time since it, as "hh:mm:ss" (or "mm:ss"
 * while the hours are 0, when asked), read from the real-time clock ten times a second and
 * redrawn when the second changes. Counting down, it calls its callback every second it stands
 * at zero. Every call needs the GUI lock; NULL arguments stop the system.
 */
#pragma once

#include <cstdint>
#include <ctime>

#include "toolbox/color/color.h"
#include "widget.h"

typedef struct Countdown Countdown;

typedef enum : uint8_t {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
    CountdownDirectionMAX = 2,
} CountdownDirection;

typedef enum : uint8_t {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
    CountdownShowHourMAX = 2,
} CountdownShowHour;

/* On the GUI thread with the GUI lock held. */
typedef void (*CountdownCallback)(void* context);

Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);

/* timestamp: UNIX seconds. Shows the time at once and keeps it up to date until stopped. */
void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction, CountdownShowHour hours);
void countdown_stop(Countdown* countdown);
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context);
void countdown_set_text_color(Countdown* countdown, Color color);
void countdown_set_text_font(Countdown* countdown, const char* path);
