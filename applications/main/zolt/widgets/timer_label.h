/* The time left, at the right of the timer screen: minutes and seconds below an hour, hours and
 * minutes with the seconds raised beside them from an hour on; "LEFT" below. In the last
 * seconds the texts take the phase's countdown colours. */
#pragma once

#include <cstdint>

#include "toolbox/color/color.h"
#include "widget.h"

typedef struct {
    struct {
        Color base;
        Color blink;
    } countdown_colors;
} TimerLabelPreset;

typedef struct TimerLabel TimerLabel;

TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);
void timer_label_set_time(TimerLabel* label, uint32_t seconds);
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_enable_background(TimerLabel* label, bool enabled);
void timer_label_show(TimerLabel* label, bool animated);
void timer_label_hide(TimerLabel* label, bool animated);
