/*
 * Lays out the indicator's memory; the widget must stay first, because casts and animation
 * callbacks use one address for both.
 */
#pragma once

#include "graphics/obj.h"

#include "anim_player.h"
#include "image.h"
#include "lottie_animation.h"
#include "timer_indicator.h"

#define TIMER_INDICATOR_SLOT_SIZE 73

struct TimerIndicator {
    Widget widget;
    AnimPlayer* background;     /* or NULL */
    LottieAnimation* progress;  /* or NULL */
    Image* foreground;          /* or NULL */
    TimerIndicatorPreset preset;
    char slot[TIMER_INDICATOR_SLOT_SIZE];
};
