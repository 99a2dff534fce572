/* Developer mode: the system control "debug_enabled", mirrored in the NVM flag Debug. Turning it
 * on opens the debug port and raises the log level from the next boot, so it asks first. */
#include "mivo_hal_nvm.h"
#include "sysctl.h"
#include "system_settings_i.h"

namespace {

constexpr uint32_t kSceneEventDebugAppsChanged = 1;
// The order matches DebugAppsOff = 0 and DebugAppsOn = 1, so the selector's value is stored as the
// state without translation.
const char* const kChoices[] = {"Off", "On"};

/* The open Debug scene's data, for the list callback on the GUI thread. */
SettingsSceneDebug* g_debug_scene = nullptr;

// The value is stored before the event is posted, because the event carries no value: on_event
// reads debug_apps when it gets to run. The field is atomic since the two sides are on different
// threads.
void on_changed(VarItem* item, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(g_debug_scene) g_debug_scene->debug_apps = uint8_t(var_item_get_value(item));
    settings_frame_post_custom_event(&app->frame, kSceneEventDebugAppsChanged);
}

// Builds the same one-row list for either window. Only the front list is given the callback, so
// only its changes reach on_changed.
VarItemList* fill(SystemSettings* app, Widget* window, uint8_t value, bool with_callback) {
    VarItemList* list = var_item_list_alloc(window);
    VarItem* item = var_item_list_add_selector(list, "Dev mode", nullptr, kChoices, 2,
        with_callback ? on_changed : nullptr, app);
    var_item_set_value(item, value);
    return list;
}

void enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    auto* scene = system_settings_scene_data<SettingsSceneDebug>(app, SceneIdDebug);
    // The flag is read again at every entry, so a declined "On" shows as "Off" after the return
    // from the confirmation.
    scene->debug_apps = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug) ? DebugAppsOn : DebugAppsOff;
    gui_lock(app->frame.gui);
    // Set before the front list exists, so its callback finds the scene data from the first change
    // on.
    g_debug_scene = scene;
    scene->front_list = fill(app, app->frame.front_scene_window, scene->debug_apps, true);
    scene->back_list = fill(app, app->frame.back_scene_window, scene->debug_apps, false);
    gui_unlock(app->frame.gui);
}

bool on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return system_settings_back(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventDebugAppsChanged) {
        auto* scene = system_settings_scene_data<SettingsSceneDebug>(app, SceneIdDebug);
        const bool on = scene->debug_apps == DebugAppsOn;
        // Nothing to do when the choice already equals the flag. If the user goes to On and back
        // to Off before the first event is handled, both events read Off and no question is asked.
        if(on == mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) return true;
        if(on) {
            // The flag is not touched yet. confirm_event switches the mode on only while
            // debug_pending is set, and clears it on Confirm, Cancel and Back.
            app->debug_pending = true;
            scene_manager_next_scene(app->frame.scene_manager, SceneIdDebugConfirm);
        } else {
            sysctl_set_debug_enabled(false);
        }
    }
    return true;
}

void leave(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    auto* scene = system_settings_scene_data<SettingsSceneDebug>(app, SceneIdDebug);
    gui_lock(app->frame.gui);
    // Cleared under the same lock that covers freeing the lists, so that on_changed skips the
    // store once the scene is closed.
    g_debug_scene = nullptr;
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(app->frame.gui);
}

/* ---- DebugConfirm: Yes switches developer mode on; Cancel and Back leave it off ---- */

void confirm_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    settings_confirm_alloc(&system_settings_scene_data<SettingsSceneConfirm>(app, SceneIdDebugConfirm)->dialogs,
        &app->frame, "Dev mode\non?", "Turn on developer mode?", "Turn on", SETTINGS_COLOR_DESTRUCTIVE, true,
        system_settings_dialog_callback, app);
}

bool confirm_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        app->debug_pending = false;
        // No location was pushed when this scene was opened, so system_settings_back would be
        // wrong here: it would also pop the "DEBUG" that Main pushed.
        return scene_manager_previous_scene(app->frame.scene_manager);
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // This has to come before the return to the Debug scene, whose enter reads the flag to choose
    // the value it shows.
    if(event->event == kSceneEventConfirm && app->debug_pending) sysctl_set_debug_enabled(true);
    if(event->event != kSceneEventConfirm && event->event != kSceneEventCancel) return false;
    app->debug_pending = false;
    /* Back in the Debug scene, which shows the flag as it now is. */
    scene_manager_previous_scene(app->frame.scene_manager);
    return true;
}

void confirm_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    settings_confirm_free(&system_settings_scene_data<SettingsSceneConfirm>(app, SceneIdDebugConfirm)->dialogs,
        &app->frame);
}

} // namespace

// The size must be that of the type the callbacks pass to system_settings_scene_data, because that
// cast is not checked.
const Scene system_settings_scene_debug = {enter, leave, on_event, sizeof(SettingsSceneDebug)};
const Scene system_settings_scene_debug_confirm = {confirm_enter, confirm_exit, confirm_event,
    sizeof(SettingsSceneConfirm)};
