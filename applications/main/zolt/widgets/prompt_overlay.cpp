/*
 * Uses a repeating animation as a clock whose whole steps start the wave and call the owner back,
 * while the wave's own frame numbers set the vertical offset of the target. Pressing Start stops
 * the clock, puts the wave on its idle section and holds the target down; the release puts the
 * target back and starts the clock afresh. The pressed flag keeps wave frames from moving a target
 * that is held down.
 */
#include "prompt_overlay.h"

#include "anim_player.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

struct PromptOverlay {
    Widget widget;
    AnimPlayer* wave;
    Widget* target;
    bool pressed;
    uint32_t frame_index;
    // The clock value last acted on, set to -1 at each start so that 0 counts as new.
    int32_t last_step;
    PromptOverlayCallback callback;
    void* context;
};

namespace {

// Downward offset in pixels by wave frame: frame 6 gives 2, frame 24 gives 1, and frames from 30
// on give 0. The bound check can use sizeof because an entry is one byte.
constexpr int8_t kNudge[] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
    1, 1};
constexpr int32_t kPressDepth = 2;

void nudge(PromptOverlay* overlay) {
    if(overlay->target == nullptr || overlay->pressed) return;
    const uint32_t i = overlay->frame_index;
    lv_obj_set_style_translate_y(overlay->target, i < sizeof(kNudge) ? kNudge[i] : 0, LV_PART_MAIN);
}

void on_frame(AnimPlayer* player, AnimFileFrameInfo info, void* context) {
    (void)player;
    auto* overlay = static_cast<PromptOverlay*>(context);
    overlay->frame_index = info.index;
    nudge(overlay);
}

// Many ticks can fall on one whole value, so repeats are dropped. With 0 to 3 spread over 3 s, the
// wave starts at 1 and the callback follows about a second later at 2; 0 and 3 do nothing.
void step_exec(lv_anim_t* a, int32_t value) {
    auto* overlay = static_cast<PromptOverlay*>(lv_anim_get_var(a));
    if(value == overlay->last_step) return;
    overlay->last_step = value;
    if(value == 1) {
        anim_player_set_section(overlay->wave, AnimFilePlayFlagNone, "default");
        anim_player_start(overlay->wave);
    } else if(value == 2 && overlay->callback) {
        overlay->callback(overlay->context);
    }
}

void start_steps(PromptOverlay* overlay) {
    overlay->last_step = -1;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, overlay);
    lv_anim_set_custom_exec_cb(&a, step_exec);
    lv_anim_set_values(&a, 0, 3);
    lv_anim_set_duration(&a, 3000);
    // With this delay the first wave comes about 2 s after the clock starts, so a release is not
    // followed by a wave at once.
    lv_anim_set_delay(&a, 1000);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
}

void stop_steps(PromptOverlay* overlay) {
    lv_anim_delete(overlay, nullptr);
}

bool input(Widget* widget, const InputEvent* event) {
    auto* overlay = reinterpret_cast<PromptOverlay*>(widget);
    if(event->key != InputKeyStart) return false;
    if(event->type == InputTypePress) {
        // Set before the section changes, so that frames reported from here on leave the target
        // alone.
        overlay->pressed = true;
        anim_player_set_section(overlay->wave, AnimFilePlayFlagNone, "idle");
        stop_steps(overlay);
        if(overlay->target) lv_obj_set_style_translate_y(overlay->target, kPressDepth, LV_PART_MAIN);
        return true;
    }
    if(event->type == InputTypeRelease) {
        overlay->pressed = false;
        if(overlay->target) lv_obj_set_style_translate_y(overlay->target, 0, LV_PART_MAIN);
        start_steps(overlay);
        return true;
    }
    return false;
}

const WidgetClassData class_data = {input, {nullptr, nullptr}};

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<PromptOverlay*>(obj);
    overlay->wave = anim_player_alloc(obj);
    anim_player_set_source(overlay->wave, "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim");
    widget_set_blend_mode(anim_player_get_base(overlay->wave), WidgetBlendModeAdditive);
    anim_player_set_frame_callback(overlay->wave, on_frame, overlay);
    start_steps(overlay);
}

const lv_obj_class_t prompt_overlay_class = module_class("widget-prompt-overlay", &widget_lvgl_class,
    sizeof(PromptOverlay), LV_SIZE_CONTENT, LV_SIZE_CONTENT, constructor, nullptr, nullptr, &class_data);

} // namespace

PromptOverlay* prompt_overlay_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<PromptOverlay*>(module_create(&prompt_overlay_class, parent));
}

void prompt_overlay_free(PromptOverlay* overlay) {
    mivo_check(overlay != nullptr);
    // The clock is keyed by the overlay and would call back into it, so it stops first.
    stop_steps(overlay);
    lv_obj_delete(&overlay->widget);
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    mivo_check(overlay != nullptr);
    return &overlay->widget;
}

// The pointer is kept but not owned, and styles are written through it on wave frames and Start
// events, so the target has to stay alive that long.
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* target) {
    mivo_check(overlay && target);
    overlay->target = target;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context) {
    mivo_check(overlay != nullptr);
    overlay->callback = callback;
    overlay->context = context;
}
