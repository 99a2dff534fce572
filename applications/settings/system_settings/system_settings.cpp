/*
 * Starts and ends the System settings app and provides the helpers its scenes share. The entry
 * function either fills in a menu line for a descriptor or builds the app, runs its frame and
 * frees everything once the frame returns. The dialog and menu callbacks only post custom events,
 * and the current scene's event handler decides what happens next. Going back pairs a popped
 * location with a scene change, so a scene that uses it must have had a location pushed for it.
 */
#include "system_settings.h"

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "system_settings_i.h"

namespace {

const SettingsFrameConfig kConfig = {SYSTEM_SETTINGS_APP_ID, 4, 4, nullptr, "SYSTEM", true};

// The position is the scene id, so the order must follow SystemSettingsSceneId. A forgotten entry
// at the end would compile and leave a null pointer.
const Scene* const kScenes[SceneIdCount] = {
    &system_settings_scene_main,
    &system_settings_scene_power_menu,
    &system_settings_scene_power_shut_down_confirm,
    &system_settings_scene_power_unplug_usb,
    &system_settings_scene_power_restart_confirm,
    &system_settings_scene_power_restart,
    &system_settings_scene_power_info,
    &system_settings_scene_debug,
    &system_settings_scene_factory_reset_confirm,
    &system_settings_scene_factory_reset,
    &system_settings_scene_debug_confirm,
};

SystemSettings* system_settings_alloc(void) {
    auto* app = new SystemSettings{};
    settings_frame_alloc(&app->frame, &kConfig, kScenes, SceneIdCount, app);
    app->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    // Comes last, because the scenes rely on app->power being open.
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    return app;
}

void system_settings_free(SystemSettings* app) {
    // The frame goes first, while the power record is still open: unplug_exit, for one, needs
    // app->power to unsubscribe.
    settings_frame_free(&app->frame);
    mivo_record_close(RECORD_POWER);
    delete app;
}

} // namespace

void system_settings_dialog_callback(uint8_t option, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    settings_frame_post_custom_event(&app->frame, option == 0 ? kSceneEventConfirm : kSceneEventCancel);
}

void system_settings_menu_callback(uint32_t index, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    settings_frame_post_custom_event(&app->frame, index);
}

bool system_settings_back(SystemSettings* app) {
    settings_frame_pop_location(&app->frame);
    return scene_manager_previous_scene(app->frame.scene_manager);
}

int32_t system_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "System");
        mivo_string_set_str(descriptor->back_title, "System");
        mivo_string_set_str(descriptor->front_icon, SYSTEM_SETTINGS_IMAGES "system_settings_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, SYSTEM_SETTINGS_IMAGES "system_settings_back_11x11.image");
        return 0;
    }
    SystemSettings* app = system_settings_alloc();
    settings_frame_run(&app->frame);
    system_settings_free(app);
    return 0;
}
