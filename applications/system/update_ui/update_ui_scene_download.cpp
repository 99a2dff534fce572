/* Download: the progress of the bundle's download on both displays; Back cancels it. */
#include "mivo/core/check.h"
#include "update_ui_i.h"

namespace {

// The cast holds only for the Download index, whose data block has this type.
UpdateUiSceneDownload* scene_of(UpdateUi* ui) {
    return static_cast<UpdateUiSceneDownload*>(scene_manager_get_scene_data(ui->scene_manager, UpdateUiSceneIdxDownload));
}

/* The updater's thread or a download thread. */
void on_state(const void* value, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    const auto* state = static_cast<const UpdaterUpdateState*>(value);
    // The sizes are read only from a progress report of the download, so other events leave the
    // last percentage standing. With 300 of 1200 bytes received it becomes 25.
    if(state->event == UpdaterUpdateEventActionProgress && state->action == UpdaterUpdateActionDownload) {
        ui->download_percent = update_ui_download_percent(state->as_download.received_size, state->as_download.total_size);
    }
    // Posted after the store, so the screen thread finds this percentage or a newer one when it
    // handles the event. No widget is touched here, hence no GUI lock.
    update_ui_post_state_change(ui);
}

// Fills the front display; the caller holds the GUI lock. The title row of 9, the spacing of 1 and
// the bar of 4 make 14 pixels in height.
void build_front(UpdateUiSceneDownload* scene, Widget* window) {
    scene->front_column = flex_layout_alloc(window, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->front_column, 1);
    Widget* column = flex_layout_get_base(scene->front_column);
    scene->front_row = flex_layout_alloc(column, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(scene->front_row);
    widget_set_height(row, 9);
    scene->front_title = update_ui_label(row, UPDATE_UI_FONT_5, "Downloading");
    // Only the title grows: it takes the row's spare width and pushes the percentage to the right
    // edge.
    flex_layout_set_child_widget_grow(scene->front_row, label_get_base(scene->front_title), 1);
    scene->front_percent = update_ui_label(row, UPDATE_UI_FONT_5, "0%");
    scene->front_bar = progress_bar_alloc(column);
    widget_set_height(progress_bar_get_base(scene->front_bar), 4);
}

// Fills the back display with the title row, the bar and the cancel hint, under the caller's GUI
// lock.
void build_back(UpdateUiSceneDownload* scene, Widget* window) {
    scene->back_column = flex_layout_alloc(window, FlexLayoutTypeColumn);
    flex_layout_set_align(scene->back_column, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignStart);
    Widget* column = flex_layout_get_base(scene->back_column);
    widget_set_padding(column, 2, 2, 0, 0);

    scene->back_row = flex_box_alloc(column);
    flex_box_set_flow(scene->back_row, FlexBoxFlowRow);
    flex_box_set_align(scene->back_row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->back_row, 4);
    Widget* row = flex_box_get_base(scene->back_row);
    widget_set_margin(row, 0, 0, 0, 7);
    scene->back_icon = image_alloc(row);
    image_set_source(scene->back_icon, UPDATE_UI_DOWNLOAD_IMAGE);
    widget_set_padding(image_get_base(scene->back_icon), 0, 0, 0, 1);
    scene->back_title = update_ui_label(row, UPDATE_UI_FONT_9, "Downloading");
    scene->back_percent = update_ui_label(row, UPDATE_UI_FONT_9, "0%");
    // Taken out of the row's flow and pinned to its right, the percentage can go from "9%" to
    // "10%" without moving the icon or the title.
    widget_set_ignore_layout(label_get_base(scene->back_percent), true);
    widget_set_align(label_get_base(scene->back_percent), AlignRightMid);

    scene->back_bar = progress_bar_alloc(column);
    Widget* bar = progress_bar_get_base(scene->back_bar);
    widget_set_height(bar, 6);
    widget_set_margin(bar, 0, 0, 0, 14);

    scene->back_hint_row = flex_box_alloc(column);
    flex_box_set_flow(scene->back_hint_row, FlexBoxFlowRow);
    flex_box_set_align(scene->back_hint_row, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->back_hint_row, 3);
    Widget* hint_row = flex_box_get_base(scene->back_hint_row);
    widget_set_padding(hint_row, 0, 0, 0, 8);
    scene->back_hint = update_ui_label(hint_row, UPDATE_UI_FONT_7, "To cancel update press");
    label_set_text_color(scene->back_hint, UPDATE_UI_GREY);
    scene->back_arrow = image_alloc(hint_row);
    image_set_source(scene->back_arrow, UPDATE_UI_BACK_ARROW_IMAGE);
}

// Takes the GUI lock itself, so it must not be called with the lock held. `percent` has to be 0 to
// 100: the -1 of a download without a report would be printed as 255%.
void show_percent(UpdateUi* ui, UpdateUiSceneDownload* scene, int32_t percent) {
    gui_lock(ui->gui);
    for(Label* label : {scene->front_percent, scene->back_percent}) {
        label_set_text_fmt(label, "%hhu%%", uint8_t(percent));
    }
    progress_bar_set_value(scene->front_bar, percent);
    progress_bar_set_value(scene->back_bar, percent);
    gui_unlock(ui->gui);
    // Remembered so that handle_state skips the redraw when a later event brings the same
    // percentage.
    scene->shown_percent = percent;
}

// Acts on the latest state, not on the change that posted the event, so several changes may be
// handled as one. After a scene replacement it returns at once, because `scene` belongs to the
// scene being left.
bool handle_state(UpdateUi* ui, UpdateUiSceneDownload* scene) {
    const UpdaterUpdateState state = update_ui_get_state(ui);
    if(state.action == UpdaterUpdateActionDownload) {
        // Tested before the general failure below, which would otherwise catch a cancelled
        // download and show it as an error.
        if(state.status == UpdaterStatusDownloadAbort) {
            update_ui_close(ui);
            return true;
        }
        /* Any other failure of the step too: the fetch that could not start, an address that
         * is refused. */
        if(state.status != UpdaterStatusOk && state.status != UpdaterStatusBusy) {
            update_ui_set_failure(ui, "Download failed", "Download failed", "Cannot download file");
            scene_manager_replace_current_scene(ui->scene_manager, UpdateUiSceneIdxFailure);
            return true;
        }
    } else {
        // Any other action means the download step is over. The status is not looked at here:
        // Prepare subscribes to the same state and shows a failure itself.
        scene_manager_replace_current_scene(ui->scene_manager, UpdateUiSceneIdxPrepare);
        return true;
    }
    /* A session that ends after its download shows nothing more. */
    if(state.event == UpdaterUpdateEventSessionStop) {
        update_ui_close(ui);
        return true;
    }
    // Read once, so the value compared is also the value shown. A negative one means no report
    // yet, and the "0%" from the build stays.
    const int32_t percent = ui->download_percent;
    if(percent >= 0 && percent != scene->shown_percent) show_percent(ui, scene, percent);
    return true;
}

} // namespace

void update_ui_scene_download_on_enter(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    UpdateUiSceneDownload* scene = scene_of(ui);
    *scene = {};
    // Matches the "0%" the labels are built with, so a first report of 0 draws nothing.
    scene->shown_percent = 0;
    gui_lock(ui->gui);
    build_front(scene, ui->front_window);
    build_back(scene, ui->back_window);
    gui_unlock(ui->gui);
    // Subscribed last, when the widgets that the resulting events update are in place.
    scene->subscription = mivo_state_subscribe(ui->startup->update_state, on_state, ui);
}

bool update_ui_scene_download_on_event(SceneManagerEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Only asks the updater to stop. The screen stays until the abort status comes back
        // through the update state and handle_state closes it; consuming Back keeps the scene from
        // being left before that.
        updater_abort_download(ui->updater);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != UpdateUiCustomEventUpdateStateChange) return false;
    return handle_state(ui, scene_of(ui));
}

void update_ui_scene_download_on_exit(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    UpdateUiSceneDownload* scene = scene_of(ui);
    // Ends the callbacks before the scene is torn down. An event already queued carries no data of
    // this scene, so the next one can receive it.
    mivo_state_unsubscribe(scene->subscription);
    gui_lock(ui->gui);
    /* Each column takes what it holds with it. */
    flex_layout_free(scene->front_column);
    flex_layout_free(scene->back_column);
    gui_unlock(ui->gui);
    *scene = {};
}
