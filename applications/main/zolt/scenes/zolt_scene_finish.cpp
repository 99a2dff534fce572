/* Every completed run: confetti, the summary, the completion sound. */
#include "anim_player.h"
#include "prompt_overlay.h"
#include "summary_label.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Shows the result of a finished run on the front display and leads back out of it. On entering,
// it reads the run info from the timer, builds confetti, summary and prompt under the GUI lock,
// then starts the sound once the lock is released. A press of Start is not acted on in the input
// callback but sent on as a custom event, so zolt_scene_finish_on_event ends the run in one place
// for Start, Back and return requests alike. The widgets stay in the scene's data block until
// zolt_scene_finish_on_exit frees them.
typedef struct {
    AnimPlayer* confetti;
    SummaryLabel* summary;
    PromptOverlay* prompt;
} FinishData;

FinishData* data_of(ZoltApp* app) {
    return static_cast<FinishData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdFinish));
}

bool on_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    zolt_send_custom_event(static_cast<ZoltApp*>(context), ZoltCustomEventStartShortPressed);
    return true;
}

/* GUI thread, lock held. */
void on_prompt(void* context) {
    summary_label_switch_display(static_cast<SummaryLabel*>(context));
}

} // namespace

void zolt_scene_finish_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    FinishData* data = data_of(app);
    ZoltTimerRunInfo info;
    zolt_timer_get_run_info(app->zolt_timer, &info);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    data->confetti = anim_player_alloc(app->front_window);
    // When the source cannot be set, the section is left alone and the scene carries on with its
    // other widgets.
    if(anim_player_set_source(data->confetti, ZOLT_ASSETS "animations/finished_confetti_72x16.anim")) {
        anim_player_set_section(data->confetti, AnimFilePlayFlagNone, "default");
    }
    data->summary = summary_label_alloc(app->front_window);
    Widget* summary = summary_label_get_base(data->summary);
    widget_set_align(summary, AlignTopMid);
    widget_set_pos_y(summary, 5);
    data->prompt = prompt_overlay_alloc(app->front_window);
    prompt_overlay_set_animation_target(data->prompt, summary);
    // The interval settings count in this mode alone, so just here the summary gets a number of
    // cycles and the prompt a callback that switches what the summary displays.
    if(info.config.mode == ZoltTimerModeInterval) {
        summary_label_set_cycles_count(data->summary, info.config.interval.cycles_count);
        prompt_overlay_set_callback(data->prompt, on_prompt, data->summary);
    }
    gui_unlock(app->gui);
    audio_play_file(app->audio, ZOLT_ASSETS "sounds/session_completed.snd");
    zolt_start_transition(app);
}

bool zolt_scene_finish_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    const bool leave = event->type == SceneManagerEventTypeBack ||
                       (event->type == SceneManagerEventTypeCustom &&
                           (event->event == ZoltCustomEventReturnToStart ||
                               event->event == ZoltCustomEventStartShortPressed));
    if(!leave) return false;
    zolt_prepare_transition(app, ZoltTransitionTypeDefault);
    zolt_timer_finalize(app->zolt_timer);
    zolt_return_to_start_or_exit(app);
    return true;
}

void zolt_scene_finish_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    FinishData* data = data_of(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    // The prompt goes before the summary: it was given the summary's widget as animation target
    // and, after an interval run, the label itself as callback context.
    prompt_overlay_free(data->prompt);
    summary_label_free(data->summary);
    anim_player_free(data->confetti);
    gui_unlock(app->gui);
    *data = {};
}

const Scene zolt_scene_finish = {zolt_scene_finish_on_enter, zolt_scene_finish_on_exit, zolt_scene_finish_on_event,
    sizeof(FinishData)};
