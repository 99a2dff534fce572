/* Whether the smart-home switch follows and drives this slot's timer. */
#include "var_item_list.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Offers one switch per display for the smart-home setting of the timer preset. Both start from
// the stored value, and no change callback is attached: the setting is read and stored once, when
// the scene is left, whichever way that happens.
typedef struct {
    VarItemList* lists[GuiDisplayIdMax];
    VarItem* switches[GuiDisplayIdMax];
} SetupSmartHomeData;

SetupSmartHomeData* data_of(ZoltApp* app) {
    return static_cast<SetupSmartHomeData*>(
        scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdSetupSmartHome));
}

} // namespace

void zolt_scene_setup_smart_home_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupSmartHomeData* data = data_of(app);
    ZoltTimerPreset preset;
    zolt_get_timer_preset(app, &preset);
    gui_lock(app->gui);
    Widget* parents[GuiDisplayIdMax] = {app->front_window, app->back_window};
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        data->lists[display] = var_item_list_alloc(parents[display]);
        data->switches[display] = var_item_list_add_switch(data->lists[display], "Trigger smart\nhome", nullptr, nullptr);
        var_item_set_value(data->switches[display], preset.app_config.is_smart_home_enabled);
    }
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

bool zolt_scene_setup_smart_home_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        zolt_pop_location(app);
        return false;
    }
    // Custom events are swallowed here without any effect.
    return event->type == SceneManagerEventTypeCustom;
}

void zolt_scene_setup_smart_home_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupSmartHomeData* data = data_of(app);
    ZoltTimerPreset preset;
    // The preset is fetched anew so that its other fields are written back as they stand now, not
    // as they were on entering.
    zolt_get_timer_preset(app, &preset);
    gui_lock(app->gui);
    // Read before the lists are freed, as the switches were made by them.
    preset.app_config.is_smart_home_enabled = var_item_get_value(data->switches[GuiDisplayIdBack]) != 0;
    for(VarItemList*& list : data->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    gui_unlock(app->gui);
    // The app's own copy of the config is kept in step with the stored preset.
    app->config = preset.app_config;
    zolt_set_timer_preset(app, &preset);
}

const Scene zolt_scene_setup_smart_home = {zolt_scene_setup_smart_home_on_enter, zolt_scene_setup_smart_home_on_exit,
    zolt_scene_setup_smart_home_on_event, sizeof(SetupSmartHomeData)};
