/* What an interval run will do: work and rest minutes, then on to the timer by itself. */
#include "anim_player.h"
#include "overview_label.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Shows the work and rest minutes of the chosen preset for 2250 ms and then moves on to the timer
// scene. Two paths lead there through go_on: the delayed callback, with the automatic transition,
// and a short press of Ok or Start, sent as a custom event, with the skip transition. Whichever
// way the scene is left, its exit handler cancels the pending callback before it frees the
// widgets.
constexpr uint32_t kAutoNextMs = 2250;

typedef struct {
    AnimPlayer* animation;
    OverviewLabel* label;
    RunLater* next;
} OverviewData;

OverviewData* data_of(ZoltApp* app) {
    return static_cast<OverviewData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdOverview));
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyOk) {
        zolt_send_custom_event(app, ZoltCustomEventOkShortPressed);
        return true;
    }
    if(event->key == InputKeyStart) {
        zolt_send_custom_event(app, ZoltCustomEventStartShortPressed);
        return true;
    }
    return false;
}

// The transition is prepared first because changing the scene makes use of it.
void go_on(ZoltApp* app, ZoltTransitionType transition) {
    zolt_prepare_transition(app, transition);
    scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdTimer);
}

void on_auto_next(void* context) {
    go_on(static_cast<ZoltApp*>(context), ZoltTransitionTypeAutomatic);
}

} // namespace

void zolt_scene_overview_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    OverviewData* data = data_of(app);
    ZoltTimerPreset preset;
    zolt_get_timer_preset(app, &preset);
    // The interval times are read below, so a preset of another mode must not get this far.
    mivo_check(preset.timer_config.mode == ZoltTimerModeInterval);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    data->animation = anim_player_alloc(app->front_window);
    if(anim_player_set_source(data->animation, ZOLT_ASSETS "animations/overview_72x16.anim")) {
        anim_player_set_section(data->animation, AnimFilePlayFlagNone, "default");
    }
    data->label = overview_label_alloc(app->front_window);
    // Whole minutes, with the rest cut off: 1500000 ms gives 25, and 90000 ms gives 1.
    overview_label_set_intervals(data->label, preset.timer_config.interval.work_time_ms / 60000,
        preset.timer_config.interval.rest_time_ms / 60000);
    gui_unlock(app->gui);
    data->next = run_later(app->event_loop, on_auto_next, app, kAutoNextMs);
    zolt_start_transition(app);
}

bool zolt_scene_overview_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        // Back is reported as not handled: this scene prepares the transition but does not change
        // the scene itself.
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case ZoltCustomEventOkShortPressed:
    case ZoltCustomEventStartShortPressed: go_on(app, ZoltTransitionTypeSkip); return true;
    case ZoltCustomEventReturnToStart:
        zolt_prepare_transition(app, ZoltTransitionTypeAutomatic);
        zolt_return_to_start_or_exit(app);
        return true;
    default: return false;
    }
}

void zolt_scene_overview_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    OverviewData* data = data_of(app);
    // Must be cancelled on leaving: after a press of Start at one second, the callback would
    // otherwise still come due at 2250 ms and open the timer scene again.
    run_later_cancel(data->next);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    anim_player_free(data->animation);
    overview_label_free(data->label);
    gui_unlock(app->gui);
    *data = {};
}

const Scene zolt_scene_overview = {zolt_scene_overview_on_enter, zolt_scene_overview_on_exit,
    zolt_scene_overview_on_event, sizeof(OverviewData)};
