/* Failure: what went wrong, for 4 s or until Back. */
#include "update_ui_i.h"

namespace {

/* The detail line wraps inside the back display's width less a margin on each side. */
constexpr int32_t kBackDetailWidth = 156;

// The cast holds only for the Failure index, whose data block has this type.
UpdateUiSceneFailure* scene_of(UpdateUi* ui) {
    return static_cast<UpdateUiSceneFailure*>(scene_manager_get_scene_data(ui->scene_manager, UpdateUiSceneIdxFailure));
}

// Called by the screen's own event loop, which update_ui_close then stops.
void on_close_timer(void* context) {
    update_ui_close(static_cast<UpdateUi*>(context));
}

} // namespace

// The texts must be set with update_ui_set_failure before the switch to this scene, as Download
// and Prepare do; they are read once, here.
void update_ui_scene_failure_on_enter(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    UpdateUiSceneFailure* scene = scene_of(ui);
    *scene = {};
    gui_lock(ui->gui);
    scene->front_row = update_ui_front_row(ui->front_window);
    Widget* row = flex_box_get_base(scene->front_row);
    scene->front_icon = image_alloc(row);
    image_set_source(scene->front_icon, UPDATE_UI_ERROR_FRONT_IMAGE);
    scene->front_text = update_ui_front_text(row, mivo_string_get_cstr(ui->failure.front_text));

    scene->back_column = update_ui_back_column(ui->back_window);
    Widget* column = flex_box_get_base(scene->back_column);
    scene->back_icon = image_alloc(column);
    image_set_source(scene->back_icon, UPDATE_UI_ERROR_BACK_IMAGE);
    widget_set_padding(image_get_base(scene->back_icon), 2, 3, 2, 3);
    scene->back_primary = update_ui_label(column, UPDATE_UI_FONT_9, mivo_string_get_cstr(ui->failure.back_primary_text));
    label_set_text_align(scene->back_primary, TextAlignCenter);
    widget_set_margin(label_get_base(scene->back_primary), 0, 0, 6, 0);
    scene->back_detail = update_ui_label(column, UPDATE_UI_FONT_7, mivo_string_get_cstr(ui->failure.back_detail_text));
    label_set_text_color(scene->back_detail, UPDATE_UI_GREY);
    label_set_text_align(scene->back_detail, TextAlignCenter);
    /* Status texts are longer than the display is wide. */
    label_set_long_content_mode(scene->back_detail, LabelLongContentModeWrap, 0);
    Widget* detail = label_get_base(scene->back_detail);
    // Wrap mode needs a fixed width to break lines at.
    widget_set_width(detail, kBackDetailWidth);
    widget_set_margin(detail, 0, 0, 2, 0);
    gui_unlock(ui->gui);
    // Started once the view is built, so the 4000 ms do not include building it. The timer fires a
    // single time.
    scene->close_timer = mivo_event_loop_timer_alloc(ui->event_loop, on_close_timer, MivoEventLoopTimerTypeOnce, ui);
    mivo_event_loop_timer_start(scene->close_timer, UPDATE_UI_FAILURE_TIMEOUT_MS);
}

bool update_ui_scene_failure_on_event(SceneManagerEvent* event, void* context) {
    (void)context;
    /* Back is not consumed: the scene is left, and with it the screen. */
    (void)event;
    // State changes are left unhandled as well: this scene has no subscription, and an event still
    // queued from the scene before must not alter the message.
    return false;
}

void update_ui_scene_failure_on_exit(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    UpdateUiSceneFailure* scene = scene_of(ui);
    // Back can leave the scene before the 4 s are over, with the timer still running. Freeing it
    // first keeps it from firing during the teardown.
    mivo_event_loop_timer_free(scene->close_timer);
    gui_lock(ui->gui);
    // The row and the column own their pictures and labels, which are therefore not freed one by
    // one.
    flex_box_free(scene->front_row);
    flex_box_free(scene->back_column);
    gui_unlock(ui->gui);
    *scene = {};
}
