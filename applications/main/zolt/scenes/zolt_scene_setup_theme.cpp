/* Choosing the slot's theme: the picker on the front, a mirror of it on the back. */
#include <cstring>

#include "display_mirror.h"
#include "theme_picker.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Lets the user pick a theme from those on the card and stores its name in the timer preset. The
// model is loaded first and feeds the picker; a pick returns as a custom event carrying the item
// index, which the event handler turns back into a theme, applies, saves and then leaves for the
// set-up list. Back leaves without storing anything.
typedef struct {
    ThemePickerModel* model;
    ThemePicker* picker;
    DisplayMirror* mirror;
} SetupThemeData;

SetupThemeData* data_of(ZoltApp* app) {
    return static_cast<SetupThemeData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdSetupTheme));
}

void on_picked(size_t index, void* context) {
    zolt_send_custom_event(static_cast<ZoltApp*>(context), uint32_t(index));
}

} // namespace

void zolt_scene_setup_theme_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupThemeData* data = data_of(app);
    data->model = theme_picker_model_alloc_from_card();
    const int32_t current = theme_picker_model_get_item_index(data->model, app->theme);

    gui_lock(app->gui);
    data->picker = theme_picker_alloc(app->front_window);
    widget_set_align(theme_picker_get_base(data->picker), AlignCenter);
    theme_picker_set_model(data->picker, data->model);
    // The index is negative when the current theme is not in the model; the picker then keeps its
    // own starting item.
    if(current >= 0) theme_picker_set_current_item(data->picker, size_t(current));
    theme_picker_set_callback(data->picker, on_picked, app);
    data->mirror = display_mirror_alloc(app->back_window);
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

bool zolt_scene_setup_theme_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupThemeData* data = data_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        zolt_pop_location(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Numbers from ZoltCustomEventIndexMax up are not item indices, so they are consumed without a
    // pick.
    if(event->event > ZoltCustomEventIndexMax - 1) return true;
    if(event->event >= theme_picker_model_get_item_count(data->model)) return true;
    const ZoltTheme* chosen = theme_picker_model_get_item(data->model, event->event);
    ZoltTimerPreset preset;
    zolt_get_timer_preset(app, &preset);
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand
    // and a longer name is cut.
    strncpy(preset.app_config.theme_name, zolt_theme_get_name(chosen), sizeof(preset.app_config.theme_name) - 1);
    preset.app_config.theme_name[sizeof(preset.app_config.theme_name) - 1] = '\0';
    zolt_theme_set(app->theme, chosen);
    app->config = preset.app_config;
    zolt_set_timer_preset(app, &preset);
    zolt_pop_location(app);
    // Comes last because leaving the scene frees the model that the chosen theme was taken from.
    scene_manager_search_and_switch_to_previous_scene(app->scene_manager, ZoltAppSceneIdSetup);
    return true;
}

void zolt_scene_setup_theme_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupThemeData* data = data_of(app);
    gui_lock(app->gui);
    // The picker works on the model, so the model is freed after it.
    theme_picker_free(data->picker);
    display_mirror_free(data->mirror);
    gui_unlock(app->gui);
    theme_picker_model_free(data->model);
    *data = {};
}

const Scene zolt_scene_setup_theme = {zolt_scene_setup_theme_on_enter, zolt_scene_setup_theme_on_exit,
    zolt_scene_setup_theme_on_event, sizeof(SetupThemeData)};
