/* The set-up list: timer, theme and smart home, with the slot's current values. */
#include "menu.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Lists the three set-up pages on both displays and opens the one picked. The item index is the
// thread through it all: menu_add_item gets it, on_item sends it as the custom event number, and
// the event handler uses it to look up location and scene. The menus are rebuilt on each entry,
// while the selected index stays in the data block so that coming back from a page lands on the
// same item.
typedef struct {
    Menu* menus[GuiDisplayIdMax];
    uint32_t selected;
} SetupData;

SetupData* data_of(ZoltApp* app) {
    return static_cast<SetupData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdSetup));
}

void on_item(uint32_t index, void* context) {
    zolt_send_custom_event(static_cast<ZoltApp*>(context), index);
}

} // namespace

void zolt_scene_setup_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupData* data = data_of(app);
    ZoltTimerPreset preset;
    zolt_get_timer_preset(app, &preset);
    // The mode indexes the name table, so a stored value out of range shows an empty text instead.
    const char* mode = preset.timer_config.mode < ZoltTimerModeMax ?
                           zolt_timer_get_mode_names()[preset.timer_config.mode] :
                           "";
    const char* smart_home = preset.app_config.is_smart_home_enabled ? "On" : "Off";

    gui_lock(app->gui);
    // Both arrays are indexed by display id and must keep the order front, back.
    Widget* parents[GuiDisplayIdMax] = {app->front_window, app->back_window};
    const char* sizes[GuiDisplayIdMax] = {"8x8", "11x11"};
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        Menu* menu = menu_alloc(parents[display]);
        const bool front = display == GuiDisplayIdFront;
        char icon[96];
        snprintf(icon, sizeof(icon), ZOLT_ASSETS "images/hourglass_%s.image", sizes[display]);
        // Just the front menu gets the callback; the back one is there to look at.
        menu_add_item(menu, "Timer", mode, icon, 0, front ? on_item : nullptr, app);
        snprintf(icon, sizeof(icon), ZOLT_ASSETS "images/palette_%s.image", sizes[display]);
        menu_add_item(menu, "Theme", "", icon, 1, front ? on_item : nullptr, app);
        snprintf(icon, sizeof(icon), ZOLT_ASSETS "images/smart_home_%s.image", sizes[display]);
        menu_add_item(menu, "Smart home", smart_home, icon, 2, front ? on_item : nullptr, app);
        menu_set_selected_item_index(menu, data->selected);
        data->menus[display] = menu;
    }
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

bool zolt_scene_setup_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupData* data = data_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        // Leaving with Back forgets the position, so the next visit starts at the top.
        data->selected = 0;
        zolt_pop_location(app);
        return false;
    }
    // Numbers above 2 would run past the two tables below, whose order must match the indices
    // given to the menu items.
    if(event->type != SceneManagerEventTypeCustom || event->event > 2) return false;
    static const char* const kLocations[] = {"TIMER", "THEME", "SMART HOME"};
    static const uint32_t kScenes[] = {ZoltAppSceneIdSetupTimer, ZoltAppSceneIdSetupTheme,
        ZoltAppSceneIdSetupSmartHome};
    data->selected = event->event;
    zolt_push_location(app, kLocations[event->event]);
    scene_manager_next_scene(app->scene_manager, kScenes[event->event]);
    return true;
}

void zolt_scene_setup_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupData* data = data_of(app);
    gui_lock(app->gui);
    // Clears the menu pointers but not the whole block, as the selected index has to outlive the
    // exit.
    for(Menu*& menu : data->menus) {
        menu_free(menu);
        menu = nullptr;
    }
    gui_unlock(app->gui);
}

const Scene zolt_scene_setup = {zolt_scene_setup_on_enter, zolt_scene_setup_on_exit, zolt_scene_setup_on_event,
    sizeof(SetupData)};
