/* Prepare: a spinner while the bundle is checked, unpacked and prepared. Back does nothing. */
#include "update_ui_i.h"

namespace {

UpdateUiScenePrepare* scene_of(UpdateUi* ui) {
    return static_cast<UpdateUiScenePrepare*>(scene_manager_get_scene_data(ui->scene_manager, UpdateUiSceneIdxPrepare));
}

/* The updater's thread. */
void on_state(const void* value, void* context) {
    (void)value;
    update_ui_post_state_change(static_cast<UpdateUi*>(context));
}

AnimPlayer* spinner(Widget* parent, const char* path) {
    AnimPlayer* player = anim_player_alloc(parent);
    anim_player_set_source(player, path);
    return player;
}

} // namespace

void update_ui_scene_prepare_on_enter(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    UpdateUiScenePrepare* scene = scene_of(ui);
    *scene = {};
    gui_lock(ui->gui);
    scene->front_row = update_ui_front_row(ui->front_window);
    Widget* row = flex_box_get_base(scene->front_row);
    scene->front_spinner = spinner(row, UPDATE_UI_SPINNER_FRONT);
    scene->front_text = update_ui_front_text(row, "Preparing update");

    scene->back_column = update_ui_back_column(ui->back_window);
    flex_box_set_spacing(scene->back_column, 7);
    Widget* column = flex_box_get_base(scene->back_column);
    scene->back_spinner = spinner(column, UPDATE_UI_SPINNER_BACK);
    scene->back_text = update_ui_label(column, UPDATE_UI_FONT_9, "Preparing update...");
    gui_unlock(ui->gui);
    /* Its first call brings the state as it is now: a step that failed before this scene came
     * up is shown too. */
    scene->subscription = mivo_state_subscribe(ui->startup->update_state, on_state, ui);
}

bool update_ui_scene_prepare_on_event(SceneManagerEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(event->type == SceneManagerEventTypeBack) return true;
    if(event->type != SceneManagerEventTypeCustom || event->event != UpdateUiCustomEventUpdateStateChange) return false;
    const UpdaterUpdateState state = update_ui_get_state(ui);
    if(state.status != UpdaterStatusOk && state.status != UpdaterStatusBusy) {
        update_ui_set_failure(ui, "Update failed", "Update failed", updater_get_status_string(state.status));
        scene_manager_replace_current_scene(ui->scene_manager, UpdateUiSceneIdxFailure);
    } else if(state.event == UpdaterUpdateEventSessionStop) {
        /* The session ended without applying the update (an automatic one that was paused
         * meanwhile): nothing more will come for this screen. */
        update_ui_close(ui);
    }
    return true;
}

void update_ui_scene_prepare_on_exit(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    UpdateUiScenePrepare* scene = scene_of(ui);
    mivo_state_unsubscribe(scene->subscription);
    gui_lock(ui->gui);
    flex_box_free(scene->front_row);
    flex_box_free(scene->back_column);
    gui_unlock(ui->gui);
    *scene = {};
}
