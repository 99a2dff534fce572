/* Helpers the scenes share: custom events, transitions, breadcrumbs, priority, blanking, the
 * slot's preset and configuration, and small timing aids. */
#include <cstring>

#include "graphics/anim.h"
#include "graphics/obj.h"
#include "image.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "zolt_app_i.h"

namespace {

// Indexed by preset id, so the rows must keep the order of the ids.
const ZoltAppGlobalPreset kGlobalPresets[ZoltAppPresetIdMax] = {
    {ZOLT_ASSETS "images/header_zolt_41x16.image", ZOLT_ASSETS "animations/start_logo_zolt_41x16.anim",
        ZoltTimerProfileIdZolt},
    {ZOLT_ASSETS "images/header_custom_41x16.image", ZOLT_ASSETS "animations/start_logo_custom_41x16.anim",
        ZoltTimerProfileIdCustom},
};

// Starts from a zeroed preset, so fields not set here stay zero.
TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms, uint32_t out_ms,
    TransitionOverlayEffect effect, const char* path) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend;
    preset.timings = {in_ms, out_ms};
    preset.effect = effect;
    preset.mask.file_path = path;
    return preset;
}

// Builds the preset by value; the two timings are milliseconds for the way in and the way out.
// Work, for example, takes 100 in and 1000 out, 1100 together: a fast cover with a slow reveal.
TransitionOverlayPreset make_transition(ZoltTransitionType type) {
    switch(type) {
    case ZoltTransitionTypeDefault: {
        TransitionOverlayPreset preset = {};
        preset.type = TransitionOverlayTypeColor;
        preset.blend_mode = TransitionOverlayBlendModeNormal;
        preset.timings = {200, 200};
        preset.effect = TransitionOverlayEffectNone;
        preset.mask.color = Color{0, 0, 0, 255};
        return preset;
    }
    case ZoltTransitionTypeAutomatic:
        // The one mask that multiplies, so its dark parts darken the picture. The other masks add,
        // so their bright parts light it up.
        return mask(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
            ZOLT_ASSETS "animations/transition_oval_72x16.anim");
    case ZoltTransitionTypeSkip:
        return mask(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
            ZOLT_ASSETS "animations/transition_skip_72x16.anim");
    case ZoltTransitionTypeSelect:
        return mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
            ZOLT_SHARED_ASSETS "animations/transition_select_72x16.anim");
    case ZoltTransitionTypeWork:
        return mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
            ZOLT_ASSETS "animations/transition_select_red_72x16.anim");
    case ZoltTransitionTypeRest:
        return mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
            ZOLT_ASSETS "animations/transition_select_green_72x16.anim");
    case ZoltTransitionTypeWorkDone:
        return mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
            ZOLT_ASSETS "animations/transition_done_zolt_72x16.anim");
    case ZoltTransitionTypeRestDone:
        return mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
            ZOLT_ASSETS "animations/transition_done_rest_72x16.anim");
    case ZoltTransitionTypeEnding:
        return mask(TransitionOverlayBlendModeAdd, 125, 125, TransitionOverlayEffectNone,
            ZOLT_ASSETS "animations/transition_flash_72x16.anim");
    default: mivo_crash("Invalid ZoltTransitionType value");
    }
}

} // namespace

// Never waits. False means the event was lost, so a caller that depends on it has to try again.
bool zolt_post_custom_event(ZoltApp* app, uint32_t event) {
    mivo_check(app != nullptr);
    if(mivo_message_queue_put(app->event_queue, &event, 0) == MivoStatusOk) return true;
    MIVO_LOG_W(ZOLT_TAG, "Event queue full, event %lu dropped", (unsigned long)event);
    return false;
}

void zolt_send_custom_event(ZoltApp* app, uint32_t event) {
    /* The senders are the app thread itself and GUI callbacks under the GUI lock, which the app
     * thread may be waiting for: a full queue drops rather than waits. */
    zolt_post_custom_event(app, event);
}

// Puts the overlay up without running it; zolt_start_transition does that afterwards. The type is
// checked first, and the preset is built before locking to hold the GUI lock briefly.
void zolt_prepare_transition(ZoltApp* app, ZoltTransitionType type) {
    mivo_check(app != nullptr);
    mivo_check(type < ZoltTransitionTypeCount);
    const TransitionOverlayPreset preset = make_transition(type);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &preset);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void zolt_start_transition(ZoltApp* app) {
    mivo_check(app != nullptr);
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void zolt_push_location(ZoltApp* app, const char* text) {
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, text);
    gui_unlock(app->gui);
}

void zolt_pop_location(ZoltApp* app) {
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

// False when the start scene is not on the stack, as in timer mode, where the app does not open it
// at launch.
bool zolt_return_to_start_scene(ZoltApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(app->scene_manager, ZoltAppSceneIdStart);
}

void zolt_return_to_start_or_exit(ZoltApp* app) {
    if(!zolt_return_to_start_scene(app)) zolt_exit(app);
}

// Only asks the loop to stop. The cleanup follows in zolt_app after the loop returns, so the app
// is still valid when this comes back.
void zolt_exit(ZoltApp* app) {
    mivo_event_loop_stop(app->event_loop);
}

void zolt_set_priority(ZoltApp* app, bool active) {
    loader_set_priority(app->loader, active ? ZOLT_PRIORITY_ACTIVE : ZOLT_PRIORITY_IDLE);
}

void zolt_set_front_display_blanking(ZoltApp* app, bool blanked) {
    // With the option off this passes false even for a request to blank, so any call then also
    // lifts an earlier blanking.
    front_display_set_blanked(app->front_display, app->config.is_show_work_only_enabled ? blanked : false);
}

const ZoltAppGlobalPreset* zolt_get_global_preset(const ZoltApp* app) {
    // The id is used as an index, so the count itself is already out of range.
    mivo_check(app->preset_id < ZoltAppPresetIdMax);
    return &kGlobalPresets[app->preset_id];
}

ZoltTimerProfileId zolt_get_profile_id(const ZoltApp* app) {
    return zolt_get_global_preset(app)->timer_profile_id;
}

void zolt_get_timer_preset(ZoltApp* app, ZoltTimerPreset* preset) {
    zolt_timer_get_preset(app->zolt_timer, zolt_get_profile_id(app), preset);
}

void zolt_set_timer_preset(ZoltApp* app, const ZoltTimerPreset* preset) {
    zolt_timer_set_preset(app->zolt_timer, zolt_get_profile_id(app), preset);
}

// Takes just the app's part of the slot's stored preset. The theme does not change until
// zolt_apply_app_config runs.
void zolt_load_app_config(ZoltApp* app) {
    ZoltTimerPreset preset;
    zolt_get_timer_preset(app, &preset);
    app->config = preset.app_config;
}

// Falls back to the default theme if the named one cannot be read or its picture does not fit.
// Takes the GUI lock itself, so the caller must not depend on holding it.
void zolt_apply_app_config(ZoltApp* app) {
    bool usable = zolt_theme_read(app->theme, app->config.theme_name);
    // Only picture backgrounds are tested; a readable theme of another type is accepted as it is.
    if(usable && app->theme->bg_type == ZoltThemeFileTypeImage) {
        /* A run restored at boot shows the theme at once: a picture that cannot be shown must not
         * get that far. */
        gui_lock(app->gui);
        usable = image_source_fits(zolt_front_root(app), mivo_string_get_cstr(app->theme->bg_path));
        gui_unlock(app->gui);
    }
    if(!usable) {
        MIVO_LOG_W(ZOLT_TAG, "Setting default theme");
        zolt_theme_set_default(app->theme);
    }
    // Sent for the fallback as well, since the theme may have changed either way.
    zolt_send_custom_event(app, ZoltCustomEventAppConfigChanged);
}

Widget* zolt_front_root(ZoltApp* app) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdFront);
}

// Ties a one-shot timer to its callback. The caller owns it from run_later until run_later_cancel.
struct RunLater {
    MivoEventLoopTimer* timer;
    RunLaterCallback callback;
    void* context;
};

namespace {

// Firing does not free the record, so the owner still has to cancel it afterwards.
void on_run_later(void* context) {
    auto* record = static_cast<RunLater*>(context);
    record->callback(record->context);
}

void set_y(void* var, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), value);
}

} // namespace

RunLater* run_later(MivoEventLoop* loop, RunLaterCallback callback, void* context, uint32_t delay_ms) {
    mivo_check(loop && callback);
    // Created with an empty timer first, because the timer needs the record's address as its
    // context.
    auto* record = new RunLater{nullptr, callback, context};
    record->timer = mivo_event_loop_timer_alloc(loop, on_run_later, MivoEventLoopTimerTypeOnce, record);
    mivo_event_loop_timer_start(record->timer, delay_ms);
    return record;
}

void run_later_cancel(RunLater* record) {
    mivo_check(record != nullptr);
    // The timer is stopped and freed before the record it points to.
    mivo_event_loop_timer_stop(record->timer);
    mivo_event_loop_timer_free(record->timer);
    delete record;
}

void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, widget);
    lv_anim_set_exec_cb(&a, set_y);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_delay(&a, 10);
    lv_anim_set_duration(&a, duration_ms);
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    // The last value lies above 1, so the move overshoots by nearly half its distance and comes
    // back: from 0 to 10 it passes 14 before it settles at 10.
    lv_anim_set_bezier3_param(&a, LV_BEZIER_VAL_FLOAT(0.5), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.5),
        LV_BEZIER_VAL_FLOAT(2.5));
    // Places the widget at `from` at once instead of after the 10 ms delay, so it is not seen at
    // its old position first.
    lv_anim_set_early_apply(&a, true);
    lv_anim_start(&a);
}
