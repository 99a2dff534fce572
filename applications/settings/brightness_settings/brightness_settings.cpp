/* Brightness settings: one scene, Mode and Level on both displays; only the front copy has
 * callbacks. The status lights glow white while the scene is open, so the level can be judged;
 * on leaving, they show again what they showed before, unless another owner (the timer, the
 * shell) has lit them meanwhile: that owner's colour stays. */
#include "brightness_settings.h"

#include <atomic>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_frame.h"
#include "status_lights.h"
#include "var_item_list.h"

namespace {

// Offers the brightness mode and level and passes the choice on to the brightness model, with the
// status lights lit meanwhile. The list callbacks write mode and level into atomics in the scene
// data and post an event; scene_event then reads the atomics and calls the model, which the
// callbacks themselves never do. scene_enter loads the atomics before it builds the lists, and
// scene_exit frees the lists before it hands back the lights. Given a descriptor, the entry
// function fills in the menu texts and runs no scene.
#define ICONS "/ext/apps_assets/brightness_settings/images/"

constexpr uint32_t kSceneEventModeChanged = 1;
constexpr uint32_t kSceneEventBrightnessChanged = 2;
// Level loaded into the spinbox when the scene opens in auto mode. Switching to Manual without
// touching Level then sets 50, whatever the manual level was before.
constexpr uint8_t kLevelWhenLeavingAuto = 50;

const SettingsFrameConfig kConfig = {BRIGHTNESS_SETTINGS_APP_ID, 8, 8, "SETTINGS", "BRIGHTNESS", true};

typedef struct {
    VarItemList* list;
    // Kept because apply_filter shows and hides this row; the Mode row needs no handle once fill
    // has set its value.
    VarItem* items[1]; /* Level */
} BrightnessList;

typedef struct {
    BrightnessList front_container;
    BrightnessList back_container;
    // Written by the callbacks and read by scene_event, hence atomic. The posted events carry no
    // value, so these two fields are the only way it gets across.
    std::atomic<uint8_t> mode;
    std::atomic<uint8_t> brightness;
} SettingsSceneBrightness;

typedef struct {
    SettingsFrame frame;
    StatusLights* status_lights;
    BrightnessModel* model;
    SettingsSceneBrightness* scene; /* the open scene's data, for the GUI-thread callbacks */
    StatusLightsShown lights_before; /* what the lights showed when the scene opened */
    StatusLightsShown lights_lit;    /* the lights as the scene lit them */
    // If false, hand_back_lights has nothing to compare or restore and switches the lights off.
    bool lights_known;               /* both read */
} BrightnessSettings;

// The index is the BrightnessMode value, 0 for Manual and 1 for Auto. mode_changed stores the
// selector's value as it is, so the order here must follow the enum.
const char* const kModes[] = {"Manual", "Auto"};

SettingsSceneBrightness* scene_data(BrightnessSettings* app) {
    return app->scene;
}

// Shows the Level row in manual mode only. It takes no lock: mode_changed is already on the GUI
// thread, and scene_enter calls it inside gui_lock. Both items must have been set by fill.
void apply_filter(SettingsSceneBrightness* data) {
    bool manual = data->mode == BrightnessModeManual;
    widget_set_visible(reinterpret_cast<Widget*>(data->front_container.items[0]), manual);
    widget_set_visible(reinterpret_cast<Widget*>(data->back_container.items[0]), manual);
}

/* GUI thread: store and post. */
void mode_changed(VarItem* item, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    data->mode = uint8_t(var_item_get_value(item));
    apply_filter(data);
    settings_frame_post_custom_event(&app->frame, kSceneEventModeChanged);
}

void level_changed(VarItem* item, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    // Stored before posting, so the handler finds the new value. If Level goes from 50 to 55 to 60
    // before the first event is handled, both events read 60 and the model still ends at 60.
    scene_data(app)->brightness = uint8_t(var_item_get_value(item));
    settings_frame_post_custom_event(&app->frame, kSceneEventBrightnessChanged);
}

// Builds one display's copy from the scene data, so mode and brightness must be loaded first. The
// caller holds the GUI lock.
void fill(BrightnessSettings* app, BrightnessList* list, Widget* window, bool with_callbacks) {
    SettingsSceneBrightness* data = scene_data(app);
    list->list = var_item_list_alloc(window);
    VarItem* mode = var_item_list_add_selector(list->list, "Mode", nullptr, kModes, 2,
        with_callbacks ? mode_changed : nullptr, app);
    var_item_set_value(mode, data->mode);
    VarItem* level = var_item_list_add_spinbox(list->list, "Level", "%", 0, 100, 5,
        with_callbacks ? level_changed : nullptr, app);
    var_item_set_value(level, data->brightness);
    list->items[0] = level;
}

// The second reading records the run count of our own white preset, which hand_back_lights
// compares later; it therefore has to follow the preset call, as the first has to precede it.
void light_up(BrightnessSettings* app) {
    app->lights_known = status_lights_get_shown(app->status_lights, &app->lights_before) == StatusLightsStatusOk;
    status_lights_run_preset(app->status_lights, StatusLightsPresetStaticColor, Color{255, 255, 255, 255});
    app->lights_known = app->lights_known &&
                        status_lights_get_shown(app->status_lights, &app->lights_lit) == StatusLightsStatusOk;
}

// If our white preset was run 7 and the count is still 7, the earlier preset and colour are run
// again; at 8 someone else has run one, and nothing is changed. If a reading failed, here or in
// light_up, the lights go off instead of staying white.
void hand_back_lights(BrightnessSettings* app) {
    StatusLightsShown now = {};
    if(!app->lights_known || status_lights_get_shown(app->status_lights, &now) != StatusLightsStatusOk) {
        status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
        return;
    }
    /* Another owner's preset since ours is theirs to keep. */
    if(now.runs != app->lights_lit.runs) return;
    status_lights_run_preset(app->status_lights, app->lights_before.preset, app->lights_before.color);
}

void scene_enter(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    // Set before the lists exist, because fill and the callbacks reach the scene data through
    // app->scene.
    app->scene = static_cast<SettingsSceneBrightness*>(scene_manager_get_scene_data(app->frame.scene_manager, 0));
    SettingsSceneBrightness* data = scene_data(app);
    data->mode = brightness_model_get_mode(app->model);
    data->brightness = data->mode == BrightnessModeAuto ? kLevelWhenLeavingAuto : brightness_model_get(app->model);
    gui_lock(app->frame.gui);
    fill(app, &data->front_container, app->frame.front_scene_window, true);
    fill(app, &data->back_container, app->frame.back_scene_window, false);
    apply_filter(data);
    gui_unlock(app->frame.gui);
    light_up(app);
}

bool scene_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventModeChanged) {
        if(data->mode == BrightnessModeAuto) {
            brightness_model_set_auto_mode(app->model);
        } else {
            // Manual mode has no call of its own in the model: setting a level is how the scene
            // leaves auto, so the stored level goes along with the mode change.
            brightness_model_set(app->model, data->brightness);
        }
        return true;
    }
    if(event->event == kSceneEventBrightnessChanged) {
        brightness_model_set(app->model, data->brightness);
        return true;
    }
    return false;
}

void scene_exit(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    gui_lock(app->frame.gui);
    var_item_list_free(data->front_container.list);
    var_item_list_free(data->back_container.list);
    gui_unlock(app->frame.gui);
    hand_back_lights(app);
}

const Scene kMain = {scene_enter, scene_exit, scene_event, sizeof(SettingsSceneBrightness)};
const Scene* const kScenes[] = {&kMain};

BrightnessSettings* brightness_settings_alloc(void) {
    auto* app = new BrightnessSettings{};
    // The lights and the model are ready before scene 0 is asked for, since scene_enter uses both.
    app->status_lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    app->model = brightness_model_alloc();
    settings_frame_alloc(&app->frame, &kConfig, kScenes, 1, app);
    scene_manager_next_scene(app->frame.scene_manager, 0);
    return app;
}

void brightness_settings_free(BrightnessSettings* app) {
    // The frame goes first, while the model and the lights record that its scene handlers use
    // still exist.
    settings_frame_free(&app->frame);
    brightness_model_free(app->model);
    mivo_record_close(STATUS_LIGHTS_RECORD);
    delete app;
}

} // namespace

int32_t brightness_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Brightness");
        mivo_string_set_str(descriptor->back_title, "Brightness");
        // A short-lived model, just to format the text for the menu line.
        BrightnessModel* model = brightness_model_alloc();
        brightness_model_format(model, descriptor->menu_extra);
        brightness_model_free(model);
        mivo_string_set_str(descriptor->front_icon, ICONS "sun_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, ICONS "sun_back_11x11.image");
        return 0;
    }
    BrightnessSettings* app = brightness_settings_alloc();
    settings_frame_run(&app->frame);
    brightness_settings_free(app);
    return 0;
}
