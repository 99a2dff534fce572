/*
 * Covers its parent with a blurred, dimmed picture of the display, a "PAUSED" row and a mask
 * animation, and fades out again on request. The constructor builds all of it once and leaves it
 * hidden. pause_overlay_show(true) takes a new picture, starts the motions and reveals the widget;
 * pause_overlay_show(false) fades the whole widget and hides it when the fade ends. Showing must
 * first cancel what an earlier call left running, since both directions work on the same objects.
 */
#include "pause_overlay.h"

#include "anim_player.h"
#include "flex_box.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "image.h"
#include "label.h"
#include "mivo/core/check.h"
#include "snap_image.h"
#include "zolt_widget_i.h"

// The widget stays first, so a pointer to the overlay is also a pointer to its LVGL object. The
// constructor's cast and the animations on the overlay rely on this.
struct PauseOverlay {
    Widget widget;
    SnapImage* snapshot;
    FlexBox* row;
    Image* pause_image;
    AnimPlayer* mask;
};

namespace {

using zolt_widget::Anim;
// The last control value lies well above 1, so the curve swings past its end and comes back, which
// gives the drop a bounce.
constexpr zolt_widget::Bezier kDrop = {0.6f, 0.0f, 0.3f, 3.0f};

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<PauseOverlay*>(obj);
    overlay->snapshot = snap_image_alloc(obj);
    snap_image_set_effect(overlay->snapshot, SnapImageEffectBlur, 255);
    snap_image_set_effect(overlay->snapshot, SnapImageEffectDim, 160);
    overlay->row = flex_box_alloc(obj);
    flex_box_set_flow(overlay->row, FlexBoxFlowRow);
    flex_box_set_align(overlay->row, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(overlay->row, 4);
    Widget* row = flex_box_get_base(overlay->row);
    widget_set_size_content(row);
    widget_set_align(row, AlignCenter);
    widget_set_pos_y(row, -1);
    overlay->pause_image = image_alloc(row);
    image_set_source(overlay->pause_image, "/ext/apps_assets/zolt/images/pause_5x5.image");
    Label* label = label_alloc(row);
    label_set_text(label, "PAUSED");
    label_set_text_color(label, Color{255, 255, 255, 255});
    widget_set_size_content(label_get_base(label));
    overlay->mask = anim_player_alloc(obj);
    anim_player_set_source(overlay->mask, "/ext/apps_assets/zolt/animations/transition_pause_72x16.anim");
    // Held until pause_overlay_show starts it, so it doesn't play while hidden.
    anim_player_pause(overlay->mask);
    // With additive blending, black parts of the mask leave the picture below unchanged.
    widget_set_blend_mode(anim_player_get_base(overlay->mask), WidgetBlendModeAdditive);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

const lv_obj_class_t pause_overlay_class = module_class("widget-pause-overlay", &widget_lvgl_class,
    sizeof(PauseOverlay), LV_PCT(100), LV_PCT(100), constructor);

// Covers the three animated objects: the widget for the fade, the image for the blink and the row
// for the drop.
void stop_animations(PauseOverlay* overlay) {
    lv_anim_delete(overlay, nullptr);
    lv_anim_delete(image_get_base(overlay->pause_image), nullptr);
    lv_anim_delete(flex_box_get_base(overlay->row), nullptr);
}

// The row stays hidden during the drop's 83 ms delay and appears as it starts to move.
void on_row_start(lv_anim_t* a) {
    lv_obj_remove_flag(static_cast<lv_obj_t*>(lv_anim_get_var(a)), LV_OBJ_FLAG_HIDDEN);
}

// Hiding waits for the end of the fade, or the overlay would vanish at once.
void on_faded(lv_anim_t* a) {
    lv_obj_add_flag(static_cast<lv_obj_t*>(lv_anim_get_var(a)), LV_OBJ_FLAG_HIDDEN);
}

} // namespace

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<PauseOverlay*>(module_create(&pause_overlay_class, parent));
}

void pause_overlay_free(PauseOverlay* overlay) {
    mivo_check(overlay != nullptr);
    stop_animations(overlay);
    lv_obj_delete(&overlay->widget);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    mivo_check(overlay != nullptr);
    return &overlay->widget;
}

void pause_overlay_show(PauseOverlay* overlay, bool show) {
    mivo_check(overlay != nullptr);
    Widget* image = image_get_base(overlay->pause_image);
    Widget* row = flex_box_get_base(overlay->row);
    if(!show) {
        // Ends the endless blink and makes the icon opaque, so it fades evenly with the rest.
        lv_anim_delete(image, nullptr);
        lv_obj_set_style_opa(image, LV_OPA_COVER, LV_PART_MAIN);
        Anim fade;
        fade.var = overlay;
        fade.exec = zolt_widget::set_opa;
        fade.from = LV_OPA_COVER;
        fade.to = LV_OPA_TRANSP;
        fade.duration_ms = 200;
        fade.path = lv_anim_path_ease_in_out;
        fade.completed = on_faded;
        zolt_widget::start(fade);
        return;
    }
    // Also cancels a fade still running, whose on_faded would otherwise hide the overlay just
    // shown.
    stop_animations(overlay);
    // Taken before the widget is revealed, so coming from the hidden state the overlay isn't in
    // its own picture.
    snap_image_capture_display(overlay->snapshot);
    Anim blink;
    blink.var = image;
    blink.exec = zolt_widget::set_opa;
    blink.from = LV_OPA_COVER;
    blink.to = LV_OPA_TRANSP;
    blink.delay_ms = 416;
    blink.duration_ms = 666;
    blink.playback_ms = 666;
    blink.path = lv_anim_path_ease_in_out;
    blink.repeat = LV_ANIM_REPEAT_INFINITE;
    zolt_widget::start(blink);
    lv_obj_add_flag(row, LV_OBJ_FLAG_HIDDEN);
    Anim drop;
    drop.var = row;
    drop.exec = zolt_widget::set_y;
    drop.from = -4;
    // Ends at the resting offset set in the constructor, three pixels below the start.
    drop.to = -1;
    drop.delay_ms = 83;
    drop.duration_ms = 333;
    drop.bezier = &kDrop;
    drop.started = on_row_start;
    zolt_widget::start(drop);
    // An earlier fade leaves the widget transparent, so its opacity is restored before it is
    // revealed.
    lv_obj_set_style_opa(&overlay->widget, LV_OPA_COVER, LV_PART_MAIN);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    anim_player_start(overlay->mask);
    lv_obj_remove_flag(&overlay->widget, LV_OBJ_FLAG_HIDDEN);
}
