/* The transition overlay: a frozen copy of the display, a colour layer and a mask animation over
 * it, and their animations. */
#include "transition_overlay.h"

#include <cstdlib>
#include <cstring>

#include "anim_player.h"
#include "graphics/anim.h"
#include "graphics/canvas.h"
#include "graphics/display.h"
#include "graphics/draw_buf.h"
#include "graphics/event.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct TransitionOverlay {
    lv_obj_t base;
    lv_obj_t* snap;        /* the frozen copy: a canvas over snap_buf */
    uint8_t* snap_buf;     /* one frame of the overlay's display */
    // Fixed at construction and used for every copy, so the display's frame has to keep its size
    // and format while the overlay lives.
    uint32_t snap_size;
    lv_obj_t* color;       /* the colour layer, 100% x 100% */
    AnimPlayer* mask;      /* the mask animation, on top */
    lv_obj_t* press_widget; /* or NULL */
    TransitionOverlayPreset preset;
};

namespace {

// How far the press effect moves things down, in pixels.
constexpr int32_t kPressDepth = 3;

// Takes animation variables, callback contexts and the object itself alike, because base is the
// first member and all of them are the same address.
TransitionOverlay* overlay_of(void* var) {
    return static_cast<TransitionOverlay*>(var);
}

void set_visible(lv_obj_t* obj, bool visible) {
    lv_obj_update_flag(obj, LV_OBJ_FLAG_HIDDEN, !visible);
}

/* The colour's way in and out: at full cover the copy is no longer needed. */
void color_opa_exec(void* var, int32_t value) {
    TransitionOverlay* overlay = overlay_of(var);
    lv_obj_set_style_bg_opa(overlay->color, lv_opa_t(value), 0);
    // Cover is reached once, at the turning point. From then on the fading colour uncovers the
    // live screen beneath the overlay instead of the old copy.
    if(value >= LV_OPA_COVER) set_visible(overlay->snap, false);
}

void mask_peak_exec(void* var, int32_t value) {
    // The animation runs from 0 to 1 in whole numbers, rounded down, so the value stays 0 until
    // in_ms has passed. It acts as a timer for the moment the copy gives way to the live screen.
    if(value >= 1) set_visible(overlay_of(var)->snap, false);
}

// The copy and the live widget move together, so the press carries on without a jump when the copy
// is hidden halfway through.
void press_exec(void* var, int32_t value) {
    TransitionOverlay* overlay = overlay_of(var);
    lv_obj_set_style_translate_y(overlay->snap, value, 0);
    if(overlay->press_widget != nullptr) lv_obj_set_style_translate_y(overlay->press_widget, value, 0);
}

// Called once the way back has ended too, not at the peak. The copy's flag is restored and the
// whole overlay hidden; nothing is drawn between the two calls.
void transition_completed(lv_anim_t* a) {
    TransitionOverlay* overlay = overlay_of(lv_anim_get_var(a));
    set_visible(overlay->snap, true);
    set_visible(&overlay->base, false);
}

/* The mask comes into view with its first frame: until the player has drawn one its buffer holds
 * black or the last run's end, which a multiply mask would flash over the copy. */
void mask_frame_cb(AnimPlayer* player, AnimFileFrameInfo, void* context) {
    // A frame that arrives after the overlay was hidden must not bring the mask back into view.
    if(lv_obj_has_flag(&overlay_of(context)->base, LV_OBJ_FLAG_HIDDEN)) return;
    set_visible(anim_player_get_base(player), true);
}

void press_widget_deleted_cb(lv_event_t* e) {
    // The widget may be deleted before the overlay; press_exec would otherwise move an object that
    // no longer exists.
    static_cast<TransitionOverlay*>(lv_event_get_user_data(e))->press_widget = nullptr;
}

void overlay_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TransitionOverlay* overlay = overlay_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_display_t* display = lv_obj_get_display(obj);
    const lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    mivo_check(frame != nullptr);
    // Taken from the frame's stride, which may include padding at the end of each row. A frame 80
    // rows high with a stride of 480 bytes needs 38400.
    overlay->snap_size = frame->header.stride * frame->header.h;
    overlay->snap_buf = static_cast<uint8_t*>(calloc(1, overlay->snap_size));
    overlay->snap = lv_canvas_create(obj);
    lv_canvas_set_buffer(overlay->snap, overlay->snap_buf, frame->header.w, frame->header.h,
                         lv_color_format_t(frame->header.cf));
    // Later children are drawn on top, so the order of creation gives the stacking: copy, colour,
    // mask.
    overlay->color = lv_obj_create(obj);
    // Drops the theme's border, padding and background, so the layer shows nothing but the colour
    // and opacity set on it.
    lv_obj_remove_style_all(overlay->color);
    lv_obj_set_size(overlay->color, LV_PCT(100), LV_PCT(100));
    overlay->mask = anim_player_alloc(obj);
    set_visible(anim_player_get_base(overlay->mask), false);
    anim_player_set_frame_callback(overlay->mask, mask_frame_cb, overlay);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void overlay_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TransitionOverlay* overlay = overlay_of(obj);
    // The pressed widget may outlive the overlay, and its delete event would then write into freed
    // memory.
    if(overlay->press_widget != nullptr) {
        lv_obj_remove_event_cb_with_user_data(overlay->press_widget, press_widget_deleted_cb, overlay);
    }
    free(overlay->snap_buf);
}

/* Stops what runs and puts everything back where a transition starts from. */
void reset(TransitionOverlay* overlay) {
    // NULL matches every exec callback, so all animations on the overlay stop. This comes first,
    // or a running one would move things again after the reset. Their completed callback is not
    // called.
    lv_anim_delete(overlay, nullptr);
    /* Back to the first frame, to be played once when the transition starts. */
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    anim_player_pause(overlay->mask);
    // A press stopped midway leaves the copy and the live widget shifted; this moves both back.
    press_exec(overlay, 0);
    lv_obj_set_pos(overlay->snap, 0, 0);
}

void capture(TransitionOverlay* overlay) {
    const lv_draw_buf_t* frame = lv_display_get_buf_active(lv_obj_get_display(&overlay->base));
    // Copies the pixels last drawn, without rendering anything. The canvas cannot notice the
    // write, so it is invalidated.
    memcpy(overlay->snap_buf, frame->data, overlay->snap_size);
    lv_obj_invalidate(overlay->snap);
}

lv_blend_mode_t color_blend_mode(TransitionOverlayBlendMode mode) {
    switch(mode) {
        case TransitionOverlayBlendModeNormal: return LV_BLEND_MODE_NORMAL;
        case TransitionOverlayBlendModeMultiply: return LV_BLEND_MODE_MULTIPLY;
        case TransitionOverlayBlendModeAdd: return LV_BLEND_MODE_ADDITIVE;
        default: mivo_crash("TransitionOverlay: unknown blend mode");
    }
}

// Normal is refused here, unlike for the colour layer, and stops the system.
lv_blend_mode_t mask_blend_mode(TransitionOverlayBlendMode mode) {
    switch(mode) {
        case TransitionOverlayBlendModeMultiply: return LV_BLEND_MODE_MULTIPLY;
        case TransitionOverlayBlendModeAdd: return LV_BLEND_MODE_ADDITIVE;
        default: mivo_crash("TransitionOverlay: a mask blends by multiply or add");
    }
}

// Runs exec from 0 to peak in in_ms and back to 0 in out_ms. With 200 and 300, a colour is opaque
// after 200 ms and gone after 500 ms, when completed is called.
void start_there_and_back(TransitionOverlay* overlay, lv_anim_exec_xcb_t exec, int32_t peak, lv_anim_path_cb_t path,
                          uint32_t in_ms, uint32_t out_ms, lv_anim_completed_cb_t completed) {
    lv_anim_t a;
    lv_anim_init(&a);
    // The overlay is the variable of every animation, which lets reset stop them all with one
    // call.
    lv_anim_set_var(&a, overlay);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, 0, peak);
    lv_anim_set_duration(&a, in_ms);
    lv_anim_set_playback_duration(&a, out_ms);
    lv_anim_set_path_cb(&a, path);
    if(completed != nullptr) lv_anim_set_completed_cb(&a, completed);
    // The library copies the description, so the local variable may go.
    lv_anim_start(&a);
}

const lv_obj_class_t transition_overlay_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = overlay_constructor,
    .destructor_cb = overlay_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-transition-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TransitionOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

} // namespace

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<TransitionOverlay*>(module_create(&transition_overlay_class, parent));
}

void transition_overlay_free(TransitionOverlay* overlay) {
    mivo_check(overlay != nullptr);
    lv_obj_delete(&overlay->base);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    mivo_check(overlay != nullptr);
    return &overlay->base;
}

// Keeps a copy of the preset and prepares the layer its type needs; the type decides which member
// of mask is read. An unknown type passes here and stops the system only in
// transition_overlay_start.
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    mivo_check(overlay != nullptr);
    mivo_check(preset != nullptr);
    overlay->preset = *preset;
    if(preset->type == TransitionOverlayTypeColor) {
        const Color& c = preset->mask.color;
        lv_obj_set_style_bg_color(overlay->color, lv_color_make(c.r, c.g, c.b), 0);
    } else if(preset->type == TransitionOverlayTypeMask) {
        anim_player_set_source(overlay->mask, preset->mask.file_path);
        // The mask is loaded ahead of time but held until transition_overlay_start plays it.
        anim_player_pause(overlay->mask);
    }
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    mivo_check(overlay != nullptr);
    // The old widget is released first, so it holds no callback for this overlay. NULL as the new
    // widget just ends the link.
    if(overlay->press_widget != nullptr) {
        lv_obj_remove_event_cb_with_user_data(overlay->press_widget, press_widget_deleted_cb, overlay);
    }
    overlay->press_widget = widget;
    if(widget != nullptr) lv_obj_add_event_cb(widget, press_widget_deleted_cb, LV_EVENT_DELETE, overlay);
}

// Freezes the screen: from here on the live screen beneath can change unseen. The copy is taken
// before the overlay comes into view, and it stays until transition_overlay_start has run its
// course.
void transition_overlay_show(TransitionOverlay* overlay) {
    mivo_check(overlay != nullptr);
    reset(overlay);
    capture(overlay);
    set_visible(overlay->snap, true);
    set_visible(overlay->color, false);
    set_visible(anim_player_get_base(overlay->mask), false);
    set_visible(&overlay->base, true);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    mivo_check(overlay != nullptr);
    // Without transition_overlay_show first there is no copy to move away from, so nothing
    // happens.
    if(lv_obj_has_flag(&overlay->base, LV_OBJ_FLAG_HIDDEN)) return;
    const TransitionOverlayPreset& preset = overlay->preset;
    const TransitionOverlayTimings& t = preset.timings;
    switch(preset.type) {
        case TransitionOverlayTypeColor:
            lv_obj_set_style_blend_mode(overlay->color, color_blend_mode(preset.blend_mode), 0);
            // The last run may have been cut off at any opacity; cleared before the layer is
            // shown, it cannot flash.
            lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, 0);
            start_there_and_back(overlay, color_opa_exec, LV_OPA_COVER, lv_anim_path_ease_in_out, t.in_ms, t.out_ms,
                                 transition_completed);
            set_visible(overlay->color, true);
            break;
        case TransitionOverlayTypeMask: {
            Widget* mask = anim_player_get_base(overlay->mask);
            lv_obj_set_style_blend_mode(mask, mask_blend_mode(preset.blend_mode), 0);
            // Only times the swap and the end: the copy goes after in_ms and the overlay after
            // in_ms + out_ms. The mask's frames run at the player's own pace.
            start_there_and_back(overlay, mask_peak_exec, 1, lv_anim_path_linear, t.in_ms, t.out_ms,
                                 transition_completed);
            /* Shown by its first frame (mask_frame_cb). */
            anim_player_start(overlay->mask);
            break;
        }
        default: mivo_crash("TransitionOverlay: unknown type");
    }
    if(preset.effect == TransitionOverlayEffectPress) {
        // Uses in_ms both ways, so with 200 the press is 3 pixels deep at 200 ms and back at 400
        // ms, whatever out_ms is. It has no completed callback, as the main animation alone ends
        // the transition.
        start_there_and_back(overlay, press_exec, kPressDepth, lv_anim_path_ease_in, t.in_ms, t.in_ms, nullptr);
    }
}
