/* Factory reset: a confirmation, then the reset once the updater is free. The waits run on loop
 * timers so that the app thread keeps serving its queues (the desktop can still switch apps). */
#include <cstdio>

#include "factory_reset.h"
#include "image.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "system_settings_i.h"

namespace {

/* ---- FactoryResetConfirm ---- */

SceneSystemFactoryResetConfirm* confirm_data(SystemSettings* app) {
    // The scene's data is the dialog pair itself, not a struct around it, so the pointer goes
    // straight to the pair's alloc and free helpers.
    return system_settings_scene_data<SceneSystemFactoryResetConfirm>(app, SceneIdFactoryResetConfirm);
}

void confirm_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SceneSystemFactoryResetConfirm* scene = confirm_data(app);
    gui_lock(app->frame.gui);
    settings_icon_dialog_pair_alloc(scene, &app->frame, FlexLayoutAlignCenter, SHARED_IMAGES "error_front_8x8.image",
        "Reset\ndevice?", "Reset the device? All user\ndata will be erased", "Reset", "Cancel",
        SETTINGS_COLOR_DESTRUCTIVE, SETTINGS_COLOR_NEUTRAL, system_settings_dialog_callback, app);
    gui_unlock(app->frame.gui);
}

// Cancel and Back both drop the "FACTORY RESET" location that Main pushed. Confirm leaves it in
// place for the next screen, and reset_event pops it if the reset fails.
bool confirm_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return system_settings_back(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventConfirm) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdFactoryReset);
        return true;
    }
    if(event->event == kSceneEventCancel) return system_settings_back(app);
    return false;
}

void confirm_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SceneSystemFactoryResetConfirm* scene = confirm_data(app);
    gui_lock(app->frame.gui);
    settings_icon_dialog_pair_free(scene);
    gui_unlock(app->frame.gui);
}

/* ---- FactoryReset ---- */

SettingsSceneReboot* reset_data(SystemSettings* app) {
    return system_settings_scene_data<SettingsSceneReboot>(app, SceneIdFactoryReset);
}

// Turns the waiting screen into the failure screen by rewriting the existing status views, 0 on
// the front and 1 on the back. The phase change is what lets reset_event accept Back from now on.
void show_failure(SystemSettings* app, SettingsSceneReboot* scene) {
    scene->phase = FactoryResetFailed;
    gui_lock(app->frame.gui);
    status_view_set_icon(scene->statuses.views[0], SHARED_IMAGES "error_front_8x8.image");
    status_view_set_icon(scene->statuses.views[1], SHARED_IMAGES "error_back_11x11.image");
    status_view_set_primary_text(scene->statuses.views[0], "Reset failed");
    status_view_set_primary_text(scene->statuses.views[1], "Factory reset failed");
    status_view_set_auxiliary_text(scene->statuses.views[1], "Restart and try again");
    gui_unlock(app->frame.gui);
}

/* App thread, from the loop's timer. The reset opens the updater's session itself: the app only
 * waits until no other update holds it. */
void on_attempt(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneReboot* scene = reset_data(app);
    auto* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    // Starting a session serves only as a test of whether the updater is free; the session is
    // given back below before the reset begins.
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        // The record is not kept open between attempts; each attempt opens it again and closes it
        // on either way out.
        mivo_record_close(RECORD_UPDATER);
        MIVO_LOG_I(SYSTEM_SETTINGS_TAG, "Updater busy (%s), factory reset waits", updater_get_status_string(status));
        // The timer is of the once type, so each busy attempt has to start it again. With the
        // updater busy, attempts come about 2.5 s, 7.5 s and 12.5 s after the screen opens, with
        // no upper limit on their number.
        mivo_event_loop_timer_start(scene->timer, SYSTEM_SETTINGS_SESSION_RETRY_MS);
        return;
    }
    // The test session must end first, since factory_reset_perform needs to open its own.
    updater_session_stop(updater);
    /* Returns only when the reset could not be carried out; the reason is on standard output. */
    factory_reset_perform(updater, false);
    mivo_record_close(RECORD_UPDATER);
    MIVO_LOG_E(SYSTEM_SETTINGS_TAG, "Factory reset failed");
    // The timer is not started again on this path, so a failed reset is not repeated by itself.
    show_failure(app, scene);
}

void reset_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneReboot* scene = reset_data(app);
    // Scene data can outlast a visit, as Main's menu_index does, so the phase is set anew. A
    // leftover FactoryResetFailed would let Back leave the screen while a new reset is waiting.
    scene->phase = FactoryResetWaiting;
    gui_lock(app->frame.gui);
    widget_set_visible(nav_bar_get_base(app->frame.back_nav_bar), true);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SETTINGS_SPINNER_FRONT, SETTINGS_SPINNER_BACK,
        "Restarting device...", nullptr);
    gui_unlock(app->frame.gui);
    // Created after the status views, because on_attempt can end in show_failure, which writes to
    // them.
    scene->timer = mivo_event_loop_timer_alloc(app->frame.event_loop, on_attempt, MivoEventLoopTimerTypeOnce, app);
    mivo_event_loop_timer_start(scene->timer, SYSTEM_SETTINGS_REBOOT_DELAY_MS);
}

/* While the reset is on its way nothing leaves this screen; after a failure Back returns to the
 * main menu. */
bool reset_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type != SceneManagerEventTypeBack) return false;
    // True reports Back as handled without changing the scene, which keeps the user here during
    // the delay and the retries.
    if(reset_data(app)->phase != FactoryResetFailed) return true;
    settings_frame_pop_location(&app->frame);
    // Going back one scene would land on the confirmation, so the search skips it and goes to
    // Main, whose menu matches the location left after the pop.
    return scene_manager_search_and_switch_to_previous_scene(app->frame.scene_manager, SceneIdMain);
}

void reset_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneReboot* scene = reset_data(app);
    // The timer goes before the views, so no later attempt can write to freed ones. This also
    // drops an attempt that is still pending.
    mivo_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
}

} // namespace

const Scene system_settings_scene_factory_reset_confirm = {confirm_enter, confirm_exit, confirm_event,
    sizeof(SceneSystemFactoryResetConfirm)};
// Both scenes keep separate data: the confirmation only its dialogs, this one the views, the timer
// and the phase.
const Scene system_settings_scene_factory_reset = {reset_enter, reset_exit, reset_event, sizeof(SettingsSceneReboot)};
