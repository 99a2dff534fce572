/*
 * Holds the label's objects, text buffers and state; the widget stays first so that object and
 * label pointers can be cast to each other.
 */
#pragma once

#include "graphics/obj.h"

#include "label.h"
#include "timer_label.h"

#define TIMER_LABEL_FONT_REGULAR "/ext/apps_assets/shared/fonts/zolt_regular_7.font"
#define TIMER_LABEL_FONT_CONDENSED "/ext/apps_assets/shared/fonts/zolt_condensed_7.font"
#define TIMER_LABEL_FONT_SUPERSCRIPT "/ext/apps_assets/shared/fonts/zolt_superscript_7.font"

struct TimerLabel {
    Widget widget;
    lv_obj_t* background;
    lv_obj_t* column;
    lv_obj_t* row;
    Label* main_label;
    Label* seconds_label;
    Label* left_label;
    const char* main_font; /* the font path in use */
    /* The largest uint32_t gives "1193046:28", which fits. */
    char main_text[16];
    char seconds_text[4];
    TimerLabelPreset preset;
    /* While false, the countdown colours are white. */
    bool has_preset;
    bool hidden;
};
