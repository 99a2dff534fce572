/* An interval run is complete: the summary of its cycles, then the closing animation. */
#include "anim_player.h"
#include "summary_view.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// The scene's state from enter to exit, kept in the memory the scene manager provides for it. The
// GUI callbacks for the summary and the animation get this struct as context, so app is stored in
// it for on_frame to send events.
typedef struct {
    ZoltApp* app;
    SummaryView* summary;
    AnimPlayer* animation;
} EndingData;

EndingData* data_of(ZoltApp* app) {
    return static_cast<EndingData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdEnding));
}

// Runs on the GUI side and only sends an event; the scene change itself follows in
// zolt_scene_ending_on_event. Everything but a short press of Start is left unclaimed.
bool on_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    zolt_send_custom_event(static_cast<ZoltApp*>(context), ZoltCustomEventStartShortPressed);
    return true;
}

/* GUI thread, lock held. */
void on_summary_completed(void* context) {
    auto* data = static_cast<EndingData*>(context);
    widget_set_visible(anim_player_get_base(data->animation), true);
    anim_player_start(data->animation);
}

void on_frame(AnimPlayer* player, AnimFileFrameInfo info, void* context) {
    (void)player;
    auto* data = static_cast<EndingData*>(context);
    // Only a finish without the error flag moves on to the next scene. After one with the flag
    // nothing is sent, and the scene stays until Start, Back or a return to the start.
    if((info.flags & AnimFileFrameFlagFinished) && !(info.flags & AnimFileFrameFlagError)) {
        zolt_send_custom_event(data->app, ZoltCustomEventAnimationCompleted);
    }
}

} // namespace

void zolt_scene_ending_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    EndingData* data = data_of(app);
    data->app = app;
    ZoltTimerRunInfo info;
    zolt_timer_get_run_info(app->zolt_timer, &info);
    // cycles_count is read from the interval part of the configuration below, which is only
    // meaningful in this mode.
    mivo_check(info.config.mode == ZoltTimerModeInterval);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    data->summary = summary_view_alloc(app->front_window);
    Widget* summary = summary_view_get_base(data->summary);
    widget_set_align(summary, AlignCenter);
    summary_view_set_cycles_count(data->summary, info.config.interval.cycles_count);
    // Starts the chain of this scene: the completed summary shows and starts the animation, its
    // last frame sends ZoltCustomEventAnimationCompleted, and that event leads to the Finish
    // scene.
    summary_view_set_completed_callback(data->summary, on_summary_completed, data);
    // The summary slides down into place from 6 pixels above.
    animate_pos_y(summary, -6, 0, 500);
    data->animation = anim_player_alloc(app->front_window);
    if(anim_player_set_source(data->animation, ZOLT_ASSETS "animations/zolt_ending_72x16.anim")) {
        anim_player_set_section(data->animation, AnimFilePlayFlagNone, "default");
    }
    // The player is made ready but kept paused and hidden, so nothing of it is seen until
    // on_summary_completed runs.
    anim_player_pause(data->animation);
    anim_player_set_frame_callback(data->animation, on_frame, data);
    widget_set_visible(anim_player_get_base(data->animation), false);
    gui_unlock(app->gui);
    // Called after the lock is released, once all widgets of the scene are in place.
    zolt_start_transition(app);
}

bool zolt_scene_ending_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    // Back and a return to the start take the same way out, whether the summary or the animation
    // is showing.
    const bool leave = event->type == SceneManagerEventTypeBack ||
                       (event->type == SceneManagerEventTypeCustom && event->event == ZoltCustomEventReturnToStart);
    if(leave) {
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        zolt_return_to_start_or_exit(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == ZoltCustomEventStartShortPressed || event->event == ZoltCustomEventAnimationCompleted) {
        // Start cuts the ending short, so it gets a different transition from an animation that
        // ran to its end. The transition is prepared before the scene changes.
        zolt_prepare_transition(app, event->event == ZoltCustomEventStartShortPressed ? ZoltTransitionTypeSkip :
                                                                                        ZoltTransitionTypeEnding);
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdFinish);
    }
    // Custom events with no meaning here are also reported as handled.
    return true;
}

void zolt_scene_ending_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    EndingData* data = data_of(app);
    // The callback is removed and both widgets are freed under one lock, so the GUI thread cannot
    // run a callback on half-freed data. The struct is cleared afterwards, so no old pointers
    // remain.
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    summary_view_free(data->summary);
    anim_player_free(data->animation);
    gui_unlock(app->gui);
    *data = {};
}

// The size tells the scene manager how much memory to keep for the EndingData that data_of
// returns.
const Scene zolt_scene_ending = {zolt_scene_ending_on_enter, zolt_scene_ending_on_exit, zolt_scene_ending_on_event,
    sizeof(EndingData)};
