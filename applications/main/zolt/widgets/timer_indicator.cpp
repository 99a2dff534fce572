/*
 * Shows a timer phase through up to three child widgets, which are built afresh from a stored
 * preset. Setting a preset without a transition swaps the children at once. With one, the old
 * children go, the transition animation borrows the background slot while the width changes, and
 * the completion callback builds the preset's own children. Progress updates then rewrite one slot
 * of the Lottie file and have no effect while that child is absent. The width animation is keyed
 * by the indicator's own pointer, which is how a new preset or the free call cancels it.
 */
#include "timer_indicator_i.h"

#include <cstdio>

#include "graphics/obj.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

namespace {

constexpr zolt_widget::Bezier kWidthPath = {0.3f, 0.0f, 0.3f, 1.0f};

const lv_obj_class_t timer_indicator_class = module_class("widget-timer-indicator", &widget_lvgl_class,
    sizeof(TimerIndicator), LV_SIZE_CONTENT, LV_SIZE_CONTENT);

// Requires each pointer to be null or a live child. Clearing them afterwards lets this run again
// without a double free and tells timer_indicator_set_progress that there is nothing to draw on.
void remove_parts(TimerIndicator* indicator) {
    if(indicator->background) anim_player_free(indicator->background);
    if(indicator->progress) lottie_animation_free(indicator->progress);
    if(indicator->foreground) image_free(indicator->foreground);
    indicator->background = nullptr;
    indicator->progress = nullptr;
    indicator->foreground = nullptr;
}

// The player is returned even if its source could not be set; it then has no section started, and
// the caller still owns it.
AnimPlayer* play(Widget* parent, const char* path) {
    AnimPlayer* player = anim_player_alloc(parent);
    if(anim_player_set_source(player, path)) {
        anim_player_set_section(player, AnimFilePlayFlagLoop, "default");
    }
    return player;
}

// Children are created from back to front, because later siblings are drawn over earlier ones. A
// null path leaves its pointer null.
void apply_preset(TimerIndicator* indicator) {
    remove_parts(indicator);
    const TimerIndicatorPreset& preset = indicator->preset;
    if(preset.background_config.anim_path) indicator->background = play(&indicator->widget, preset.background_config.anim_path);
    if(preset.progress_config.lottie_path) {
        indicator->progress = lottie_animation_alloc(&indicator->widget);
        lottie_animation_set_source(indicator->progress, preset.progress_config.lottie_path);
    }
    if(preset.foreground_config.image_path) {
        indicator->foreground = image_alloc(&indicator->widget);
        image_set_source(indicator->foreground, preset.foreground_config.image_path);
    }
}

// Runs when the width animation reaches its end, not when it is deleted. apply_preset frees the
// transition's player along with the other parts, then the width goes back to following the
// content instead of the last animated pixel value.
void on_transition_done(lv_anim_t* a) {
    auto* indicator = static_cast<TimerIndicator*>(lv_anim_get_var(a));
    apply_preset(indicator);
    lv_obj_set_width(&indicator->widget, LV_SIZE_CONTENT);
}

} // namespace

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<TimerIndicator*>(module_create(&timer_indicator_class, parent));
}

void timer_indicator_free(TimerIndicator* indicator) {
    mivo_check(indicator != nullptr);
    // The animation holds a bare pointer to the indicator, so it has to end before the parts and
    // the object go.
    lv_anim_delete(indicator, nullptr);
    remove_parts(indicator);
    lv_obj_delete(&indicator->widget);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    mivo_check(indicator != nullptr);
    return &indicator->widget;
}

void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
    const TimerIndicatorTransition* transition) {
    mivo_check(indicator && preset);
    // Copied before anything else because a transition reads the preset only when it completes,
    // long after the caller's struct may be gone.
    indicator->preset = *preset;
    // Without this, an earlier transition could complete during the new one and replace its
    // animation too soon.
    lv_anim_delete(indicator, nullptr);
    if(transition == nullptr) {
        apply_preset(indicator);
        return;
    }
    remove_parts(indicator);
    // Kept in the background slot so that remove_parts frees it like an ordinary background.
    indicator->background = play(&indicator->widget, transition->anim_path);
    zolt_widget::Anim width;
    width.var = indicator;
    width.exec = zolt_widget::set_width;
    width.from = int32_t(transition->start_width_px);
    width.to = int32_t(transition->end_width_px);
    width.duration_ms = transition->duration_ms;
    width.bezier = &kWidthPath;
    width.completed = on_transition_done;
    zolt_widget::start(width);
}

void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    mivo_check(indicator != nullptr);
    // The value is dropped, not remembered: after a transition the new Lottie child has no offset
    // from here until the next call.
    if(indicator->progress == nullptr) return;
    const auto& config = indicator->preset.progress_config;
    // Linear between the two offsets, and progress is not clamped. The bytes are subtracted as
    // int, so the end may lie below the start: start 20, end 5 and progress 0.5 give 20 - 15 * 0.5
    // = 12.5.
    const float offset = float(config.start_offset_px) + float(config.end_offset_px - config.start_offset_px) * progress;
    const char* slot;
    float x, y;
    switch(config.direction) {
    case TimerIndicatorProgressDirectionHorizontal:
        slot = "hor_offset";
        x = offset;
        y = 0;
        break;
    case TimerIndicatorProgressDirectionVertical:
        slot = "ver_offset";
        x = 0;
        y = offset;
        break;
    default: mivo_crash("Invalid TimerIndicatorProgressDirection value");
    }
    // With progress in 0..1 the longest text is 52 fixed characters plus "255.00" and "0.00", 62
    // in all, so it fits with its terminator. The buffer belongs to the indicator, so the text
    // stays in place until the next call.
    snprintf(indicator->slot, sizeof(indicator->slot),
        "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}", slot, double(x), double(y));
    lottie_animation_override_slot(indicator->progress, indicator->slot);
}

void timer_indicator_enable_animations(TimerIndicator* indicator, bool enabled) {
    (void)indicator;
    (void)enabled;
}
