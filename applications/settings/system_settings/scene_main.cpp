/* Main: Power, Debug and Factory reset; the last choice stays selected while the app runs. */
#include "system_settings_i.h"

namespace {

// These numbers serve as menu item indexes and as custom event numbers, since
// system_settings_menu_callback posts the index unchanged. They start at 1 because a menu_index of
// 0 means that nothing has been chosen yet.
constexpr uint32_t kSceneEventPower = 1;
constexpr uint32_t kSceneEventDebug = 2;
constexpr uint32_t kSceneEventFactoryReset = 3;

SettingsSceneMenu* data(SystemSettings* app) {
    return system_settings_scene_data<SettingsSceneMenu>(app, SceneIdMain);
}

void enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneMenu* scene = data(app);
    if(scene->menu_index == 0) scene->menu_index = kSceneEventPower;
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "Power", kSceneEventPower, system_settings_menu_callback, app);
    settings_submenu_pair_add(&scene->menus, "Debug", kSceneEventDebug, system_settings_menu_callback, app);
    settings_submenu_pair_add(&scene->menus, "Factory reset", kSceneEventFactoryReset, system_settings_menu_callback,
        app);
    settings_submenu_pair_select(&scene->menus, scene->menu_index);
    gui_unlock(app->frame.gui);
}

bool on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Main is the first scene on the stack, so there is no earlier one to go back to and the
        // frame takes over.
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    struct Target {
        uint32_t event;
        SystemSettingsSceneId scene;
        const char* location;
    };
    // A new menu item needs a row here as well as its settings_submenu_pair_add in enter; an event
    // without a row is reported as not handled.
    static const Target kTargets[] = {
        {kSceneEventPower, SceneIdPowerMenu, "POWER"},
        {kSceneEventDebug, SceneIdDebug, "DEBUG"},
        {kSceneEventFactoryReset, SceneIdFactoryResetConfirm, "FACTORY RESET"},
    };
    for(const Target& target : kTargets) {
        if(target.event != event->event) continue;
        data(app)->menu_index = target.event;
        scene_manager_next_scene(app->frame.scene_manager, target.scene);
        // The target scene, or one it leads to, has to pop this location on its way back to Main.
        settings_frame_push_location(&app->frame, target.location);
        return true;
    }
    return false;
}

void leave(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    gui_lock(app->frame.gui);
    // Only the widgets go; menu_index stays in the scene data for the next enter.
    settings_submenu_pair_free(&data(app)->menus);
    gui_unlock(app->frame.gui);
}

} // namespace

const Scene system_settings_scene_main = {enter, leave, on_event, sizeof(SettingsSceneMenu)};
