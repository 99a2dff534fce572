/* BLE settings: PairingMode (advertising for at most 300 s) until a phone links, Connected for 3 s,
 * or, with a phone linked, ForgetDevice and its confirmation. A start, stop or forget the service
 * refuses is shown on a screen of its own instead of passing for done. */
#include "ble_settings_app.h"

#include "brightness_control.h"
#include "ble_model.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/timer.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_widgets.h"
#include "status_lights.h"

#define TAG "BleSettings"
#define SHARED_IMAGES "/ext/apps_assets/shared/images/"

namespace {

const SettingsFrameConfig kConfig = {BLE_SETTINGS_APP_ID, 4, 4, nullptr, "BLUETOOTH", false};

/* Every code is distinct across the scenes: a report queued while one scene was open must not
 * pass for another scene's event once it arrives. */
constexpr uint32_t kSceneEventBlePairingEvent = 1;
// Carries no name: the scene reads the current one when it handles the event, so several quick
// renames end in the latest name.
constexpr uint32_t kSceneEventDeviceNameChangedEvent = 2;
constexpr uint32_t kSceneEventBlePairingTimeout = 3;
constexpr uint32_t kSceneEventBleConnectedTimeoutExpiredEvent = 4;
constexpr uint32_t kSceneEventRemovePairing = 5;
constexpr uint32_t kSceneEventRemovePairingConfirm = 6;
constexpr uint32_t kSceneEventRemovePairingCancel = 7;

// 3 s, at the same 1000 ticks a second that make the pairing window's 300000 ticks 300 s.
constexpr uint32_t kConnectedShowTicks = 3000;
// The fields are named in Color's own order, blue first, so the 255 at the front is blue and the
// one at the end is alpha.
constexpr Color kPairingBlue = {.b = 255, .g = 0, .r = 0, .a = 255};
constexpr Color kOff = {0, 0, 0, 0};

// The values index kScenes and pick the scene's data in data(), so a new scene needs its entry at
// the same position in both this enum and that table.
typedef enum : uint32_t {
    SceneIdPairingMode = 0,
    SceneIdConnected,
    SceneIdForgetDevice,
    SceneIdForgetDeviceConfirm,
    SceneIdFailed,
    SceneIdCount,
} BleSceneId;

// The flags tell pairing_exit what is left to undo. After a refused start all three are false and
// only the strings and the callback need clearing; after Back with no phone, leaving and stopped
// are both true and Bluetooth is not switched off a second time.
typedef struct {
    bool shown; /* views made and the lights on */
    bool leaving; /* the settings menu was asked for: reports change nothing any more */
    bool stopped; /* Bluetooth already switched off by this scene */
    StatusView* front_status;
    StatusView* back_status;
    MivoString* ble_name;
    MivoString* auxiliary_text_builder;
} BleSettingsPairingSceneData;

typedef struct {
    SettingsStatusPair statuses;
    MivoTimer* timer;
} BleSettingsConnectedSceneData;

// Holds no model state: the menu is built once on entry and is not updated by Bluetooth reports,
// because the model callback is set only while pairing mode is open.
typedef struct {
    SettingsSubmenuPair menus;
} BleSettingsForgetDeviceSceneData;

typedef struct {
    SettingsDialogPair dialogs;
} BleSettingsForgetConfirmSceneData;

typedef struct {
    SettingsStatusPair statuses;
} BleSettingsFailedSceneData;

// Lives for one run of the app. The scenes reach it through their context pointer, so the model
// and both opened services must outlast the frame that owns the scenes.
typedef struct {
    BleModel* model;
    SettingsFrame frame;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    /* What the failure screen says (front, back). */
    const char* failure[2];
} BleSettings;

// The cast is unchecked: T must be the struct whose size the scene's entry in the table below
// gives, or the scene writes past its own data.
template <typename T>
T* data(BleSettings* app, BleSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void post(BleSettings* app, uint32_t event) {
    settings_frame_post_custom_event(&app->frame, event);
}

void back_to_menu(BleSettings* app) {
    settings_frame_return_to_menu(&app->frame);
}

// Keeps the pointers, not copies, so the texts must outlive the failure screen; the callers pass
// literals. They are stored before the scene is replaced because failed_enter reads them.
void show_failure(BleSettings* app, const char* front, const char* back) {
    app->failure[0] = front;
    app->failure[1] = back;
    scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdFailed);
}

/* ---- PairingMode ---- */

/* BLE thread, device-name thread or timer task: only posts. */
void on_model_event(BleModelStateEvent event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    switch(event) {
    case BleModelStateEventBleChanged: post(app, kSceneEventBlePairingEvent); break;
    case BleModelStateEventNameChanged: post(app, kSceneEventDeviceNameChangedEvent); break;
    case BleModelStateEventPairingTimeout: post(app, kSceneEventBlePairingTimeout); break;
    default: mivo_crash("Unknown BLE model event");
    }
}

// Fills both strings anew on each call, so it serves the first display and later renames alike. A
// device called "Desk" gives "Device name: Desk".
void build_name_line(BleSettings* app, BleSettingsPairingSceneData* scene) {
    ble_model_get_name(app->model, scene->ble_name);
    mivo_string_printf(scene->auxiliary_text_builder, "Device name: %s", mivo_string_get_cstr(scene->ble_name));
}

void pairing_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    *scene = {};
    // Set before the name is read and before advertising starts: a rename or a link that comes
    // during the rest of this function is posted and handled afterwards instead of being missed.
    ble_model_set_state_callback(app->model, on_model_event, app);
    scene->ble_name = mivo_string_alloc();
    scene->auxiliary_text_builder = mivo_string_alloc();
    build_name_line(app, scene);
    if(!ble_model_start(app->model)) {
        // Replaces the scene before views or lights exist. shown is still false, so pairing_exit
        // skips those and frees just the two strings after clearing the callback.
        show_failure(app, "BT failed", "Bluetooth did not start");
        return;
    }
    gui_lock(app->frame.gui);
    scene->front_status = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(scene->front_status, BLE_SETTINGS_PAIRING_ANIMATION);
    status_view_set_primary_text(scene->front_status, "Pairing mode...");
    scene->back_status = status_view_alloc(app->frame.back_scene_window);
    status_view_set_icon(scene->back_status, BLE_SETTINGS_IMAGES "ble_back_white_11x11.image");
    status_view_set_primary_text(scene->back_status, "Pairing mode...");
    status_view_set_auxiliary_text(scene->back_status, mivo_string_get_cstr(scene->auxiliary_text_builder));
    gui_unlock(app->frame.gui);
    // The override is in place before the blink starts and stays until pairing_exit takes it back,
    // after it has turned the lights off.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, kPairingBlue);
    // Set last, once there are views to free, lights to turn off and an advertising service to
    // stop.
    scene->shown = true;
}

/* Back or the end of the window: with no phone, Bluetooth goes off before the menu returns. */
void pairing_leave(BleSettings* app, BleSettingsPairingSceneData* scene) {
    // Set before anything that can change the scene: from here a further Back is swallowed and
    // queued reports are ignored, so the leave runs once.
    scene->leaving = true;
    if(!ble_model_is_device_paired(app->model)) {
        // Set before the call, so it records the attempt and not the success. When the stop is
        // refused, show_failure replaces this scene and pairing_exit does not ask the service
        // again.
        scene->stopped = true;
        if(!ble_model_stop(app->model)) {
            show_failure(app, "BT failed", "Bluetooth did not stop");
            return;
        }
    }
    back_to_menu(app);
}

bool pairing_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    if(event->type == SceneManagerEventTypeBack) {
        if(!scene->leaving) pairing_leave(app, scene);
        return true;
    }
    // Once leaving, a phone that links late no longer opens the Connected scene over the way back
    // to the menu.
    if(event->type != SceneManagerEventTypeCustom || scene->leaving) return false;
    switch(event->event) {
    case kSceneEventBlePairingEvent:
        // The event says only that something changed, so the status is read now. A report of
        // Advertising, for one, gets false here and pairing mode stays open; Connectable or
        // Connected goes on to the next scene.
        if(!ble_model_is_device_paired(app->model)) return false;
        scene_manager_next_scene(app->frame.scene_manager, SceneIdConnected);
        return true;
    case kSceneEventDeviceNameChangedEvent:
        build_name_line(app, scene);
        // The line is rebuilt in any case, but there is a label to update only after pairing_enter
        // has made the views.
        if(scene->back_status != nullptr) {
            gui_lock(app->frame.gui);
            status_view_set_auxiliary_text(scene->back_status, mivo_string_get_cstr(scene->auxiliary_text_builder));
            gui_unlock(app->frame.gui);
        }
        return true;
    // The end of the window takes the same path as Back: with a phone linked in the last moment
    // Bluetooth stays on, otherwise it is stopped first.
    case kSceneEventBlePairingTimeout: pairing_leave(app, scene); return true;
    default: return false;
    }
}

void pairing_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    /* Pairing mode left without a phone (the app stopped from outside): Bluetooth off again. */
    if(scene->shown && !scene->stopped && !ble_model_is_device_paired(app->model)) ble_model_stop(app->model);
    // Waits for a running on_model_event to finish. A timeout from the still armed pairing timer,
    // as after a Connectable report, then finds no callback.
    ble_model_set_state_callback(app->model, nullptr, nullptr);
    if(scene->shown) {
        gui_lock(app->frame.gui);
        status_view_free(scene->front_status);
        status_view_free(scene->back_status);
        gui_unlock(app->frame.gui);
        status_lights_run_preset(app->status_lights, StatusLightsPresetOff, kOff);
        brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
    }
    mivo_string_free(scene->ble_name);
    mivo_string_free(scene->auxiliary_text_builder);
    *scene = {};
}

/* ---- Connected ---- */

/* Timer task: only posts. */
void on_connected_timer(void* context) {
    post(static_cast<BleSettings*>(context), kSceneEventBleConnectedTimeoutExpiredEvent);
}

void connected_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SHARED_IMAGES "checkmark_front_8x8.image",
        SHARED_IMAGES "checkmark_back_11x11.image", "Connected", nullptr);
    gui_unlock(app->frame.gui);
    scene->timer = mivo_timer_alloc(on_connected_timer, MivoTimerTypeOnce, app);
    // Started after the views are made, so the 3 s count from a screen that is ready.
    mivo_timer_start(scene->timer, kConnectedShowTicks);
}

bool connected_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    if(event->type == SceneManagerEventTypeBack) {
        // Back ends the display early; without the stop the timer could still post its event after
        // the menu was asked for.
        mivo_timer_stop(scene->timer);
        back_to_menu(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kSceneEventBleConnectedTimeoutExpiredEvent) {
        back_to_menu(app);
        return true;
    }
    return false;
}

void connected_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    // Freed with the scene, whether it ran out, was stopped by Back or is still counting because
    // the app is being closed.
    mivo_timer_free(scene->timer);
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
    *scene = {};
}

/* ---- ForgetDevice ---- */

void forget_item(uint32_t index, void* context) {
    // The index is the event code given to settings_submenu_pair_add, so it is posted unchanged:
    // choosing "Forget device" posts 5, which forget_device_event compares with
    // kSceneEventRemovePairing.
    post(static_cast<BleSettings*>(context), index);
}

void forget_device_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsForgetDeviceSceneData>(app, SceneIdForgetDevice);
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "Forget device", kSceneEventRemovePairing, forget_item, app);
    gui_unlock(app->frame.gui);
}

bool forget_device_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return false;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kSceneEventRemovePairing) {
        // Nothing is forgotten yet; the confirmation scene does that, and its cancel returns to
        // this menu.
        scene_manager_next_scene(app->frame.scene_manager, SceneIdForgetDeviceConfirm);
        return true;
    }
    return false;
}

void forget_device_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    gui_lock(app->frame.gui);
    settings_submenu_pair_free(&data<BleSettingsForgetDeviceSceneData>(app, SceneIdForgetDevice)->menus);
    gui_unlock(app->frame.gui);
}

/* ---- ForgetDeviceConfirm ---- */

void confirm_option(uint8_t option, void* context) {
    // Option 0 posts 6 and confirms. Every other value posts 7 and cancels, so an unexpected
    // option cannot delete the pairing.
    post(static_cast<BleSettings*>(context),
        option == 0 ? kSceneEventRemovePairingConfirm : kSceneEventRemovePairingCancel);
}

void confirm_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_confirm_alloc(&data<BleSettingsForgetConfirmSceneData>(app, SceneIdForgetDeviceConfirm)->dialogs,
        &app->frame, "Forget device?", nullptr, "Forget", SETTINGS_COLOR_DESTRUCTIVE, false, confirm_option, app);
}

bool confirm_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventRemovePairingConfirm) {
        // Forgetting comes first, and the stop is tried only if it succeeded. A refused forget
        // therefore leaves Bluetooth as it was, while "Bluetooth did not stop" means that the
        // pairing is already gone.
        if(!ble_model_forget(app->model)) {
            show_failure(app, "Not forgotten", "Device not forgotten");
        } else if(!ble_model_stop(app->model)) {
            show_failure(app, "BT failed", "Bluetooth did not stop");
        } else {
            back_to_menu(app);
        }
        return true;
    }
    if(event->event == kSceneEventRemovePairingCancel) {
        // Cancel makes no call to the model, so the pairing and the link stay as they are.
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

void confirm_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_confirm_free(&data<BleSettingsForgetConfirmSceneData>(app, SceneIdForgetDeviceConfirm)->dialogs,
        &app->frame);
}

/* ---- Failed: what the service refused, until Back ---- */

void failed_enter(void* context) {
    // Shows what show_failure stored, so that function is the way to open this scene; entered
    // otherwise, it would have null or outdated texts.
    auto* app = static_cast<BleSettings*>(context);
    auto* scene = data<BleSettingsFailedSceneData>(app, SceneIdFailed);
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SHARED_IMAGES "error_front_8x8.image",
        SHARED_IMAGES "error_back_11x11.image", app->failure[0], app->failure[1]);
    // Index 1 is the back view, matching failure[1]; the hint is put there alone, and the front
    // keeps its short text.
    status_view_set_auxiliary_text(scene->statuses.views[1], "Press Back and try again");
    gui_unlock(app->frame.gui);
}

bool failed_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    // Custom events are refused here, so a pairing report still queued from the scene before
    // cannot take the failure off the screen.
    if(event->type != SceneManagerEventTypeBack) return false;
    back_to_menu(app);
    return true;
}

void failed_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    gui_lock(app->frame.gui);
    settings_status_pair_free(&data<BleSettingsFailedSceneData>(app, SceneIdFailed)->statuses);
    gui_unlock(app->frame.gui);
}

const Scene kPairing = {pairing_enter, pairing_exit, pairing_event, sizeof(BleSettingsPairingSceneData)};
const Scene kConnected = {connected_enter, connected_exit, connected_event, sizeof(BleSettingsConnectedSceneData)};
const Scene kForgetDevice = {forget_device_enter, forget_device_exit, forget_device_event,
    sizeof(BleSettingsForgetDeviceSceneData)};
const Scene kForgetConfirm = {confirm_enter, confirm_exit, confirm_event, sizeof(BleSettingsForgetConfirmSceneData)};
const Scene kFailed = {failed_enter, failed_exit, failed_event, sizeof(BleSettingsFailedSceneData)};
// Listed in the order of BleSceneId: SceneIdForgetDevice is 2, so its scene must stand third.
const Scene* const kScenes[SceneIdCount] = {&kPairing, &kConnected, &kForgetDevice, &kForgetConfirm, &kFailed};

BleSettings* ble_settings_alloc(void) {
    auto* app = new BleSettings{};
    app->model = ble_model_alloc();
    app->status_lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    app->brightness_control = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    // Comes after the model and both services are ready in app, since the first scene uses them as
    // soon as it is entered.
    settings_frame_alloc(&app->frame, &kConfig, kScenes, SceneIdCount, app);
    if(!ble_model_ready(app->model)) {
        MIVO_LOG_D(TAG, "Ble not ready");
        // No scene has been opened at this point. The app is still returned whole, so the entry
        // function runs and frees it as in the normal case.
        back_to_menu(app);
        return app;
    }
    scene_manager_next_scene(
        app->frame.scene_manager, ble_model_is_device_paired(app->model) ? SceneIdForgetDevice : SceneIdPairingMode);
    return app;
}

void ble_settings_free(BleSettings* app) {
    /* The scenes' exits still use the model; the one scene with a callback clears it there. */
    settings_frame_free(&app->frame);
    mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
    mivo_record_close(STATUS_LIGHTS_RECORD);
    ble_model_free(app->model);
    delete app;
}

} // namespace

int32_t ble_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Bluetooth");
        mivo_string_set_str(descriptor->back_title, "Bluetooth");
        // A short-lived model is enough: its creation reads the state once, the status is copied
        // out, and the model is freed before the icons are chosen. It neither starts nor stops
        // Bluetooth.
        BleModel* model = ble_model_alloc();
        const BleServiceStatus status = ble_model_get_state(model).status;
        ble_model_free(model);
        // The model gives a bare file name and the folder is joined on here: Connected ends in
        // "images/ble_front_checkmark_8x8.image".
        mivo_string_printf(descriptor->front_icon, BLE_SETTINGS_IMAGES "%s", ble_model_front_icon(status));
        mivo_string_printf(descriptor->back_icon, BLE_SETTINGS_IMAGES "%s", ble_model_back_icon(status));
        return 0;
    }
    BleSettings* app = ble_settings_alloc();
    settings_frame_run(&app->frame);
    ble_settings_free(app);
    return 0;
}
