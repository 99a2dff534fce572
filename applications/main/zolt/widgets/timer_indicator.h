/* The timer's picture at the left of the front: a background animation, a progress drawn by a
 * Lottie file whose offset slot follows the phase's progress, and a foreground image, each only
 * when its preset names a file. A transition plays an animation while the indicator's width
 * changes, then applies the preset. */
#pragma once

#include <cstdint>

#include "widget.h"

typedef enum : uint8_t {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
} TimerIndicatorProgressDirection;

typedef struct {
    struct {
        const char* anim_path;
    } background_config;
    struct {
        const char* lottie_path;
        TimerIndicatorProgressDirection direction;
        uint8_t start_offset_px;
        uint8_t end_offset_px;
    } progress_config;
    struct {
        const char* image_path;
    } foreground_config;
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
    uint32_t start_width_px;
    uint32_t end_width_px;
} TimerIndicatorTransition;

typedef struct TimerIndicator TimerIndicator;

TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);
/* The preset is copied; its paths must outlive the indicator. transition may be NULL. */
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
    const TimerIndicatorTransition* transition);
/* 0..1 of the phase. */
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);
void timer_indicator_enable_animations(TimerIndicator* indicator, bool enabled);
