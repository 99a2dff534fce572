/* Between interval phases that wait for a start: how far the run has come. */
#include "progress_counter.h"
#include "progress_view.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Shows for two seconds which step of an interval run has been reached, then opens the Next scene,
// where the run waits for Start. Entering turns the timer's interval index into a counter and a
// progress bar. The delayed callback and a short press of Start both move on through go_on and
// differ in the transition alone; Back and return requests leave instead. The handle of the
// delayed call is kept so that the exit handler can cancel it.
constexpr uint32_t kAutoNextMs = 2000;

typedef struct {
    ProgressCounter* counter;
    ProgressView* view;
    RunLater* next;
} ProgressData;

ProgressData* data_of(ZoltApp* app) {
    return static_cast<ProgressData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdProgress));
}

bool on_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    zolt_send_custom_event(static_cast<ZoltApp*>(context), ZoltCustomEventStartShortPressed);
    return true;
}

void go_on(ZoltApp* app, ZoltTransitionType transition) {
    zolt_prepare_transition(app, transition);
    scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdNext);
}

void on_auto_next(void* context) {
    go_on(static_cast<ZoltApp*>(context), ZoltTransitionTypeAutomatic);
}

} // namespace

void zolt_scene_progress_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    ProgressData* data = data_of(app);
    ZoltTimerRunInfo info;
    zolt_timer_get_run_info(app->zolt_timer, &info);
    mivo_check(info.config.mode == ZoltTimerModeInterval);
    const uint32_t index = info.current_interval_idx;
    const uint32_t cycles = info.config.interval.cycles_count;
    // Before a rest, the work phases count: with 3 cycles, index 3 gives (3 + 1) / 2 = 2 of 3.
    uint32_t done = (index + 1) / 2;
    uint32_t total = cycles;
    // Before work, the rests count, one fewer than the cycles because they lie between work
    // phases: with 3 cycles, index 4 gives 4 / 2 = 2 of 2.
    if(info.state == ZoltTimerStateWork) {
        done = index / 2;
        total = cycles - 1;
    }
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    data->counter = progress_counter_alloc(app->front_window);
    Widget* counter = progress_counter_get_base(data->counter);
    widget_set_align(counter, AlignTopMid);
    widget_set_pos_y(counter, 3);
    // The counter starts at 1, so a result of 0 is raised.
    progress_counter_set_values(data->counter, done > 0 ? done : 1, total);
    data->view = progress_view_alloc(app->front_window);
    Widget* view = progress_view_get_base(data->view);
    widget_set_align(view, AlignBottomMid);
    // Passes the index of the interval before the current one; the test keeps index 0 from
    // wrapping below zero.
    progress_view_set_progress(data->view, index > 0 ? index - 1 : 0, cycles, false);
    animate_pos_y(view, -6, 0, 300);
    gui_unlock(app->gui);
    data->next = run_later(app->event_loop, on_auto_next, app, kAutoNextMs);
    zolt_start_transition(app);
}

bool zolt_scene_progress_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    const bool leave = event->type == SceneManagerEventTypeBack ||
                       (event->type == SceneManagerEventTypeCustom && event->event == ZoltCustomEventReturnToStart);
    if(leave) {
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        zolt_return_to_start_or_exit(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == ZoltCustomEventStartShortPressed) {
        go_on(app, ZoltTransitionTypeSkip);
        return true;
    }
    return false;
}

void zolt_scene_progress_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    ProgressData* data = data_of(app);
    // Stops the delayed call, which would otherwise open the Next scene from whatever scene has
    // followed this one.
    run_later_cancel(data->next);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    progress_counter_free(data->counter);
    progress_view_free(data->view);
    gui_unlock(app->gui);
    *data = {};
}

const Scene zolt_scene_progress = {zolt_scene_progress_on_enter, zolt_scene_progress_on_exit,
    zolt_scene_progress_on_event, sizeof(ProgressData)};
