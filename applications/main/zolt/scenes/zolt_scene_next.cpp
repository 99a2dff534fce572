/* Waiting for the start of the next interval phase: "Start" and the phase to come, the progress
 * with the next bar blinking, and the prompt that invites a press of Start. */
#include "anim_player.h"
#include "flex_box.h"
#include "label.h"
#include "progress_view.h"
#include "prompt_overlay.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Holds an interval run between two phases until the user presses Start. Entering reads the timer
// once and picks the texts, colours and progress for the phase that is due; that phase is also
// kept in the data block. Start arrives as a custom event from the input callback and leads to the
// timer scene with a transition matching the phase, while Back or a return request stops the timer
// and leaves. Everything on screen hangs off three pointers that the exit handler frees under the
// GUI lock.
typedef struct {
    const char* arrow_path;
    const char* label;
    Color color;
} NextPreset;

const NextPreset kWork = {ZOLT_ASSETS "animations/arrow_red_5x5.anim", "ZOLT", {74, 60, 255, 255}};
const NextPreset kRest = {ZOLT_ASSETS "animations/arrow_green_5x5.anim", "REST", {116, 233, 10, 255}};

typedef struct {
    FlexBox* row;
    ProgressView* view;
    PromptOverlay* prompt;
    // Phase read on entering, kept so that the transition chosen on Start matches the one shown on
    // screen.
    ZoltTimerState state;
} NextData;

NextData* data_of(ZoltApp* app) {
    return static_cast<NextData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdNext));
}

bool on_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    zolt_send_custom_event(static_cast<ZoltApp*>(context), ZoltCustomEventStartShortPressed);
    return true;
}

} // namespace

void zolt_scene_next_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    NextData* data = data_of(app);
    ZoltTimerRunInfo info;
    zolt_timer_get_run_info(app->zolt_timer, &info);
    // Only an interval run that is due to work or rest can be shown here. The second check also
    // lets the choice of preset below treat everything but work as rest.
    mivo_check(info.config.mode == ZoltTimerModeInterval);
    mivo_check(info.state == ZoltTimerStateWork || info.state == ZoltTimerStateRest);
    data->state = info.state;
    const NextPreset& preset = info.state == ZoltTimerStateWork ? kWork : kRest;

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    data->row = flex_box_alloc(app->front_window);
    flex_box_set_flow(data->row, FlexBoxFlowRow);
    flex_box_set_align(data->row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(data->row, 2);
    Widget* row = flex_box_get_base(data->row);
    widget_set_size_content(row);
    widget_set_align(row, AlignTopMid);
    widget_set_pos_y(row, 3);
    // The two labels and the arrow are children of the row and their pointers are not kept; on
    // exit just the row is freed.
    Label* start = label_alloc(row);
    label_set_text(start, "Start");
    AnimPlayer* arrow = anim_player_alloc(row);
    if(anim_player_set_source(arrow, preset.arrow_path)) {
        anim_player_set_section(arrow, AnimFilePlayFlagLoop, "default");
    }
    Label* phase = label_alloc(row);
    label_set_text(phase, preset.label);
    label_set_text_color(phase, preset.color);

    data->view = progress_view_alloc(app->front_window);
    widget_set_align(progress_view_get_base(data->view), AlignBottomMid);
    // The bar is given the index before the current one: index 3 passes 2. Index 0 stays 0, as the
    // unsigned subtraction would otherwise wrap to a huge value.
    progress_view_set_progress(data->view, info.current_interval_idx > 0 ? info.current_interval_idx - 1 : 0,
        info.config.interval.cycles_count, true);
    data->prompt = prompt_overlay_alloc(app->front_window);
    prompt_overlay_set_animation_target(data->prompt, row);
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

bool zolt_scene_next_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    NextData* data = data_of(app);
    const bool leave = event->type == SceneManagerEventTypeBack ||
                       (event->type == SceneManagerEventTypeCustom && event->event == ZoltCustomEventReturnToStart);
    if(leave) {
        zolt_timer_stop(app->zolt_timer);
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        zolt_return_to_start_or_exit(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == ZoltCustomEventStartShortPressed) {
        // Has to come before the scene switch below, since the scene entered there starts the
        // transition that was prepared.
        zolt_prepare_transition(app,
            data->state == ZoltTimerStateWork ? ZoltTransitionTypeWork : ZoltTransitionTypeRest);
        // Goes back to a timer scene already on the stack if there is one, and opens a new one
        // only when the search fails, so repeated phases don't pile up timer scenes.
        if(!scene_manager_search_and_switch_to_previous_scene(app->scene_manager, ZoltAppSceneIdTimer)) {
            scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdTimer);
        }
        return true;
    }
    return false;
}

void zolt_scene_next_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    NextData* data = data_of(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    // The prompt animates the row, so it is freed before the row.
    prompt_overlay_free(data->prompt);
    progress_view_free(data->view);
    flex_box_free(data->row);
    gui_unlock(app->gui);
    *data = {};
}

const Scene zolt_scene_next = {zolt_scene_next_on_enter, zolt_scene_next_on_exit, zolt_scene_next_on_event,
    sizeof(NextData)};
