/* Firmware settings: check, install offer, low-battery wait and the automatic-update settings.
 * The updater's and the power service's subscriptions only post; posts wait at most 3000 ms and
 * drop with a log line. */
#include "firmware_settings.h"

#include <atomic>
#include <cstring>

#include "image.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"
#include "mivo_hal_nvm.h"
#include "modules/flex_layout.h"
#include "power.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_widgets.h"
#include "updater.h"
#include "var_item_list.h"

// Drives a firmware update from the check through the install offer to a wait for charge, with a
// side scene for the updater's settings. Callbacks from the GUI, the updater, the power service
// and the retry timer turn what happened into a number and post it with fire; the current scene's
// event handler acts on it, usually by changing scene. Check replaces itself with Dialog or
// CheckResult, so going back from those leads to Main and not to a finished check. Scenes keep
// their data in the scene manager, while texts and update details that pass between them live in
// the app struct.
#define TAG "FirmwareSettings"
#define IMAGES "/ext/apps_assets/firmware_settings/images/"
#define SHARED_IMAGES "/ext/apps_assets/shared/images/"

namespace {

constexpr uint32_t kPutTimeoutMs = 3000;
const SettingsFrameConfig kConfig = {FIRMWARE_SETTINGS_APP_ID, 8, 8, nullptr, "FIRMWARE", false};

// These values index kScenes, so the order here and there must stay the same.
typedef enum : uint32_t {
    SceneIdxMain = 0,
    SceneIdxSettings,
    SceneIdxCheck,
    SceneIdxCheckResult,
    SceneIdxDialog,
    SceneIdxLowBattery,
    SceneIdxCount,
} FirmwareSceneId;

// Event codes are numbered per scene: 0 is a check request in Main, a changed setting in Settings,
// Install in Dialog and a charge update in LowBattery. Only the handler of the current scene gives
// a code its meaning.
constexpr uint32_t kMainEventCheckForUpdate = 0;
constexpr uint32_t kMainEventSettings = 1;
constexpr uint32_t kSettingsEventSettingChange = 0;
// The three results are posted as they come from the updater, so on_check_state can pass
// state->result straight to fire.
constexpr uint32_t kCheckEventAvailable = UpdaterCheckResultAvailable;
constexpr uint32_t kCheckEventNotAvailable = UpdaterCheckResultNotAvailable;
constexpr uint32_t kCheckEventFailure = UpdaterCheckResultFailure;
// Must differ from the three result values above, since check_event tells all four apart in one
// switch.
constexpr uint32_t kCheckEventRetry = 3;
constexpr uint32_t kDialogEventInstall = 0;
constexpr uint32_t kDialogEventCancel = 1;
constexpr uint32_t kLowBatteryEventChargeAmountUpdate = 0;
constexpr uint32_t kLowBatteryEventUsbConnectionStateUpdate = 1;

struct Channel {
    const char* label;
    const char* value;
};
// Same order as kChannelLabels: the selector returns an index into the labels, and
// on_channel_changed uses it here. Index 1 shows "RC" and stores "release-candidate".
const Channel kChannels[] = {{"Dev", "development"}, {"RC", "release-candidate"}, {"Rel", "release"}};
const char* const kChannelLabels[] = {"Dev", "RC", "Rel"};

struct LowBatteryPreset {
    const char* front_image;
    const char* front_text;
    const char* back_primary;
    const char* back_auxiliary;
};
// Entry 0 is for USB connected, entry 1 for not connected; low_battery_show picks by that index.
// The 40% is only text here: whether the charge is enough is asked of the updater.
const LowBatteryPreset kLowBattery[] = {
    {IMAGES "charging_battery_front_8x8.image", "Update will start\nat 40% charge", "Battery charging...",
        "Update will start at 40%"},
    {IMAGES "low_battery_front_8x8.image", "Charge device up\nto 40% to update", "Charge your ZOLT Bar",
        "40% needed to start update"},
};

typedef struct {
    SettingsSubmenuPair menus;
} SceneMain;

typedef struct {
    VarItemList* front_list;
    VarItemList* back_list;
    // Guards updater_settings between the list callbacks, which edit it, and settings_event, which
    // copies it out.
    MivoMutex* updater_settings_mutex;
    UpdaterSettings updater_settings;
} SceneSettings;

typedef struct {
    SettingsStatusPair statuses;
    MivoStateSub* check_subscription;
    // Tick at which the scene opened, not the last attempt, so that the time limit covers all
    // retries together.
    uint32_t started_at;
    uint32_t retry_delay;
    MivoEventLoopTimer* retry_timer;
} SceneCheck;

typedef struct {
    SettingsStatusPair statuses;
    MivoEventLoopTimer* timeout_timer;
} SceneCheckResult;

using SceneDialog = SettingsIconDialogPair;

typedef struct {
    SettingsStatusPair statuses;
    MivoPubSubSubscription* power_event_subscription;
} SceneLowBattery;

// What CheckResult will show. It sits in the app and not in scene data because fill_result writes
// it while Check is still open, before check_result_enter reads it.
typedef struct {
    const char* front_image_path;
    MivoString* front_text;
    const char* back_image_path;
    MivoString* back_primary_text;
    MivoString* back_detail_text;
} CheckResultPreset;

typedef struct {
    SettingsFrame frame;
    Updater* updater;
    Power* power;
    MivoString* version;
    MivoString* url;
    MivoString* sha256;
    CheckResultPreset check_result_preset;
    /* The open Settings scene, for its list callbacks on the GUI thread. */
    std::atomic<SceneSettings*> settings_scene;
    // Lets on_check_state through. Set and cleared by the Check scene but read on the updater's
    // thread, hence atomic.
    std::atomic<bool> check_armed;
} FirmwareSettings;

// The cast is unchecked: T must be the type whose size kScenes gives for that id, as in
// data<SceneCheck>(app, SceneIdxCheck).
template <typename T>
T* data(FirmwareSettings* app, FirmwareSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

// Copies the bare code into the frame's event queue. A caller may be held here for up to
// kPutTimeoutMs if the queue is full, and is not told when the event was dropped.
void fire(FirmwareSettings* app, uint32_t code) {
    if(mivo_message_queue_put(app->frame.event_queue, &code, kPutTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Failed to put an item into event queue.");
    }
}

// The item's index is itself the event code, which is why main_enter adds the rows with the
// kMainEvent constants.
void menu_item(uint32_t index, void* context) {
    fire(static_cast<FirmwareSettings*>(context), index);
}

// Returns a copy of the updater's state, so the caller holds no lock while looking at it.
UpdaterCheckState check_state(FirmwareSettings* app) {
    UpdaterCheckState state = {};
    mivo_state_get(updater_get_check_state(app->updater), &state);
    return state;
}

/* ---- Main ---- */

void main_enter(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneMain>(app, SceneIdxMain);
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "Check for update", kMainEventCheckForUpdate, menu_item, app);
    settings_submenu_pair_add(&scene->menus, "Settings", kMainEventSettings, menu_item, app);
    gui_unlock(app->frame.gui);
}

bool main_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kMainEventCheckForUpdate) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdxCheck);
        return true;
    }
    if(event->event == kMainEventSettings) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdxSettings);
        // The title gets one more part here, and settings_event takes it off again on Back; the
        // two calls must stay paired, or the location shown no longer fits the scene.
        settings_frame_push_location(&app->frame, "SETTINGS");
        return true;
    }
    return false;
}

void main_exit(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    gui_lock(app->frame.gui);
    settings_submenu_pair_free(&data<SceneMain>(app, SceneIdxMain)->menus);
    gui_unlock(app->frame.gui);
}

/* ---- Settings ---- */

void on_autoupdate_changed(VarItem* item, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    // Null before settings_enter has published the scene and after settings_exit has withdrawn it;
    // a late callback then does nothing.
    SceneSettings* scene = app->settings_scene;
    if(scene == nullptr) return;
    mivo_mutex_acquire(scene->updater_settings_mutex, MivoWaitForever);
    scene->updater_settings.autoupdate_enabled = var_item_get_value(item) != 0;
    mivo_mutex_release(scene->updater_settings_mutex);
    fire(app, kSettingsEventSettingChange);
}

void on_channel_changed(VarItem* item, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    SceneSettings* scene = app->settings_scene;
    if(scene == nullptr) return;
    const int32_t index = var_item_get_value(item);
    // Stops on an index outside the three channels before it can reach past the end of kChannels.
    mivo_check(index >= 0 && index <= 2);
    mivo_mutex_acquire(scene->updater_settings_mutex, MivoWaitForever);
    strncpy(scene->updater_settings.check_channel_id, kChannels[index].value,
        sizeof(scene->updater_settings.check_channel_id) - 1);
    // strncpy writes no terminator when the source fills the given length, so the last byte is set
    // by hand.
    scene->updater_settings.check_channel_id[sizeof(scene->updater_settings.check_channel_id) - 1] = '\0';
    mivo_mutex_release(scene->updater_settings_mutex);
    fire(app, kSettingsEventSettingChange);
}

// Builds one display's list; the caller holds the GUI lock. The Channel row exists in debug mode
// only, but the channel id stays in the settings either way and is written back unchanged when
// just Auto-update is switched.
VarItemList* settings_fill(FirmwareSettings* app, Widget* window, const UpdaterSettings* settings, bool debug,
    int32_t channel, bool with_callbacks) {
    VarItemList* list = var_item_list_alloc(window);
    VarItem* autoupdate = var_item_list_add_switch(list, "Auto-update", with_callbacks ? on_autoupdate_changed : nullptr, app);
    var_item_set_value(autoupdate, settings->autoupdate_enabled ? 1 : 0);
    if(debug) {
        VarItem* selector = var_item_list_add_selector(list, "Channel", nullptr, kChannelLabels, 3,
            with_callbacks ? on_channel_changed : nullptr, app);
        var_item_set_value(selector, channel);
    }
    return list;
}

void settings_enter(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneSettings>(app, SceneIdxSettings);
    scene->updater_settings_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    // Read without the mutex: no callback can touch the settings yet, as the lists don't exist.
    updater_get_settings(app->updater, &scene->updater_settings);
    const bool debug = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
    // An id that matches none of the three leaves the selector on index 0, "Dev". The stored id is
    // not altered by that; it changes only when the user picks a channel.
    int32_t channel = 0;
    for(int32_t i = 0; i < 3; i++) {
        if(strncmp(scene->updater_settings.check_channel_id, kChannels[i].value, 33) == 0) channel = i;
    }
    gui_lock(app->frame.gui);
    // Published before the lists are built, so that their callbacks find the scene from the start.
    app->settings_scene = scene;
    scene->front_list = settings_fill(app, app->frame.front_scene_window, &scene->updater_settings, debug, channel, true);
    scene->back_list = settings_fill(app, app->frame.back_scene_window, &scene->updater_settings, debug, channel, false);
    gui_unlock(app->frame.gui);
}

bool settings_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_pop_location(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != kSettingsEventSettingChange) return false;
    auto* scene = data<SceneSettings>(app, SceneIdxSettings);
    mivo_mutex_acquire(scene->updater_settings_mutex, MivoWaitForever);
    // Copied under the mutex and handed to the updater after its release, so a callback on the GUI
    // thread doesn't wait for the updater. Two quick changes may both be in the first copy; the
    // second event then writes the same settings again.
    const UpdaterSettings copy = scene->updater_settings;
    mivo_mutex_release(scene->updater_settings_mutex);
    updater_set_settings(app->updater, &copy);
    return true;
}

void settings_exit(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneSettings>(app, SceneIdxSettings);
    gui_lock(app->frame.gui);
    // Withdrawn under the GUI lock, before the lists go. The mutex is freed last, after the lists
    // whose callbacks take it.
    app->settings_scene = nullptr;
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(app->frame.gui);
    mivo_mutex_free(scene->updater_settings_mutex);
}

/* ---- Check ---- */

/* Updater thread, under the state's lock. */
void on_check_state(const void* value, void* context) {
    const auto* state = static_cast<const UpdaterCheckState*>(value);
    auto* app = static_cast<FirmwareSettings*>(context);
    // Only the end of a check counts; other events of a running check are passed over. The flag
    // stays set across retries, so each new attempt reports through this same subscription.
    if(!app->check_armed || state->event != UpdaterCheckEventStop) return;
    switch(state->result) {
    case UpdaterCheckResultAvailable:
    case UpdaterCheckResultNotAvailable:
    case UpdaterCheckResultFailure: fire(app, state->result); break;
    default: mivo_crash("Unexpected check result");
    }
}

// Only posts; the new attempt is started by check_event.
void on_retry_due(void* context) {
    fire(static_cast<FirmwareSettings*>(context), kCheckEventRetry);
}

void check_enter(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneCheck>(app, SceneIdxCheck);
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SETTINGS_SPINNER_FRONT, SETTINGS_SPINNER_BACK,
        "Checking...", "Checking for update...");
    gui_unlock(app->frame.gui);
    scene->started_at = mivo_get_tick();
    // Delay before the second attempt; check_event doubles it after each failure.
    scene->retry_delay = FIRMWARE_SETTINGS_RETRY_FIRST_MS;
    // Allocated before subscribing but not started: it first runs when a check has failed.
    scene->retry_timer = mivo_event_loop_timer_alloc(app->frame.event_loop, on_retry_due, MivoEventLoopTimerTypeOnce, app);
    /* A new subscriber gets the current state at once: the result left by an earlier check is
     * not this one's answer, so results count only once this check has been asked for. */
    app->check_armed = false;
    scene->check_subscription = mivo_state_subscribe(updater_get_check_state(app->updater), on_check_state, app);
    // Armed before the request, so that a check ending at once is not missed.
    app->check_armed = true;
    updater_check_for_update(app->updater);
}

// Prepares the texts for CheckResult and must run before the switch to it. The failure branch
// empties the detail text, or a version line left by an earlier successful check would show under
// the error.
void fill_result(FirmwareSettings* app, bool up_to_date) {
    CheckResultPreset* preset = &app->check_result_preset;
    if(up_to_date) {
        preset->front_image_path = SHARED_IMAGES "checkmark_front_8x8.image";
        mivo_string_set_str(preset->front_text, "Up to date");
        preset->back_image_path = SHARED_IMAGES "checkmark_back_11x11.image";
        mivo_string_set_str(preset->back_primary_text, "Firmware is up to date");
        mivo_string_printf(preset->back_detail_text, "Current version %s", updater_get_active_version());
    } else {
        preset->front_image_path = SHARED_IMAGES "error_front_8x8.image";
        mivo_string_set_str(preset->front_text, "Unable to check");
        preset->back_image_path = SHARED_IMAGES "error_back_11x11.image";
        mivo_string_set_str(preset->back_primary_text, "Unable to check\nfor update");
        mivo_string_reset(preset->back_detail_text);
    }
}

bool check_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    auto* scene = data<SceneCheck>(app, SceneIdxCheck);
    SceneManager* scenes = app->frame.scene_manager;
    switch(event->event) {
    // Replacing Check, rather than opening a scene on top of it, also runs check_exit, which ends
    // the subscription and frees the timer.
    case kCheckEventAvailable: scene_manager_replace_current_scene(scenes, SceneIdxDialog); return true;
    case kCheckEventNotAvailable:
        fill_result(app, true);
        scene_manager_replace_current_scene(scenes, SceneIdxCheckResult);
        return true;
    case kCheckEventFailure: {
        // Unsigned subtraction, so the result stays right even if the tick counter wraps between
        // the two readings.
        const uint32_t elapsed = mivo_get_tick() - scene->started_at;
        if(elapsed >= FIRMWARE_SETTINGS_CHECK_LIMIT_MS) {
            fill_result(app, false);
            scene_manager_replace_current_scene(scenes, SceneIdxCheckResult);
            return true;
        }
        /* A network that fails at once must not turn this into a tight loop of checks. */
        const uint32_t left = FIRMWARE_SETTINGS_CHECK_LIMIT_MS - elapsed;
        // The wait is the smaller of the current delay and the time left. With a first delay of D
        // the waits are D, 2D, 4D and so on, until one is cut short to end at the limit; if the
        // attempt after that fails too, the branch above shows the error.
        mivo_event_loop_timer_start(scene->retry_timer, scene->retry_delay < left ? scene->retry_delay : left);
        scene->retry_delay *= 2;
        return true;
    }
    case kCheckEventRetry: updater_check_for_update(app->updater); return true;
    default: return false;
    }
}

void check_exit(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneCheck>(app, SceneIdxCheck);
    // Disarmed first, so that a result arriving during the teardown isn't posted to the scene that
    // follows.
    app->check_armed = false;
    mivo_state_unsubscribe(scene->check_subscription);
    mivo_event_loop_timer_free(scene->retry_timer);
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
}

/* ---- CheckResult ---- */

void on_result_timeout(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    scene_manager_previous_scene(app->frame.scene_manager);
}

// Shows what fill_result prepared and starts the timer that closes the scene after 3 seconds.
void check_result_enter(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneCheckResult>(app, SceneIdxCheckResult);
    const CheckResultPreset* preset = &app->check_result_preset;
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, preset->front_image_path, preset->back_image_path,
        mivo_string_get_cstr(preset->front_text), mivo_string_get_cstr(preset->back_primary_text));
    const char* detail = mivo_string_get_cstr(preset->back_detail_text);
    // The failure case has no detail line; it is passed as null, not as an empty string.
    status_view_set_auxiliary_text(scene->statuses.views[1], detail[0] ? detail : nullptr);
    gui_unlock(app->frame.gui);
    scene->timeout_timer = mivo_event_loop_timer_alloc(app->frame.event_loop, on_result_timeout, MivoEventLoopTimerTypeOnce, app);
    mivo_event_loop_timer_start(scene->timeout_timer, 3000);
}

bool check_result_event(SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false;
}

void check_result_exit(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneCheckResult>(app, SceneIdxCheckResult);
    // Freed on every way out, so that after an early Back the timeout can't close whichever scene
    // is then open.
    mivo_event_loop_timer_free(scene->timeout_timer);
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
}

/* ---- Dialog ---- */

void dialog_option(uint8_t option, void* context) {
    // Option 0 is "Install", the first button label given in dialog_enter; any other option counts
    // as Cancel.
    fire(static_cast<FirmwareSettings*>(context), option == 0 ? kDialogEventInstall : kDialogEventCancel);
}

void dialog_enter(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneDialog>(app, SceneIdxDialog);
    // Only carries pointers: the updater writes into the app's own strings, where dialog_event
    // later finds the URL and the hash for the install. The null members are details this dialog
    // doesn't use.
    const UpdateCheckInfo info = {app->version, app->url, nullptr, app->sha256, nullptr};
    updater_get_check_info(app->updater, &info);
    gui_lock(app->frame.gui);
    settings_icon_dialog_pair_alloc(scene, &app->frame, FlexLayoutAlignStart, IMAGES "download_front_8x8.image",
        "Update available", nullptr, "Install", "Cancel", SETTINGS_COLOR_INSTALL, SETTINGS_COLOR_NEUTRAL, dialog_option,
        app);
    // The new version appears on the back display only. The updater must have been asked first, or
    // the string would be empty or left from an earlier offer.
    dialog_set_text_sub(scene->dialogs.dialogs[1], mivo_string_get_cstr(app->version));
    gui_unlock(app->frame.gui);
}

bool dialog_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    SceneManager* scenes = app->frame.scene_manager;
    if(event->type == SceneManagerEventTypeBack) {
        // When the app opened directly on the dialog, Main is not below it, and Back has to lead
        // to the settings menu. After a check, Main is there and the app stays open.
        if(!scene_manager_has_previous_scene(scenes, SceneIdxMain)) settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kDialogEventInstall) {
        // The session must be granted before the install is requested. With too little charge,
        // LowBattery opens on top of the dialog, which stays below it with the URL and hash still
        // in the app.
        const UpdaterStatus status = updater_session_start(app->updater);
        if(status == UpdaterStatusOk) {
            updater_install_from_url(app->updater, mivo_string_get_cstr(app->url), mivo_string_get_cstr(app->sha256));
        } else if(status == UpdaterStatusBatteryLow) {
            scene_manager_next_scene(scenes, SceneIdxLowBattery);
        }
        return true;
    }
    if(event->event == kDialogEventCancel) {
        // After a check, Main lies below and is returned to. When the app opened on the dialog,
        // the search fails and Main takes its place, so Cancel ends in Main both times.
        if(!scene_manager_search_and_switch_to_previous_scene(scenes, SceneIdxMain)) {
            scene_manager_replace_current_scene(scenes, SceneIdxMain);
        }
        return true;
    }
    return false;
}

void dialog_exit(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneDialog>(app, SceneIdxDialog);
    gui_lock(app->frame.gui);
    settings_icon_dialog_pair_free(scene);
    gui_unlock(app->frame.gui);
}

/* ---- LowBattery ---- */

void on_power_event(const void* message, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    // Just the type is taken from the message; the handler asks the power service or the updater
    // for current values, so an event handled late still leads to an up-to-date answer.
    const PowerEventType type = static_cast<const PowerEvent*>(message)->type;
    if(type == PowerEventChargeAmountUpdate) fire(app, kLowBatteryEventChargeAmountUpdate);
    if(type == PowerEventUsbConnectionStateUpdate) fire(app, kLowBatteryEventUsbConnectionStateUpdate);
}

// Called on entry and again at each USB change. It takes the GUI lock itself, so low_battery_enter
// calls it only after its own unlock.
void low_battery_show(FirmwareSettings* app, SceneLowBattery* scene) {
    const LowBatteryPreset& preset = kLowBattery[power_is_usb_connected(app->power) ? 0 : 1];
    gui_lock(app->frame.gui);
    status_view_set_icon(scene->statuses.views[0], preset.front_image);
    status_view_set_primary_text(scene->statuses.views[0], preset.front_text);
    status_view_set_primary_text(scene->statuses.views[1], preset.back_primary);
    status_view_set_auxiliary_text(scene->statuses.views[1], preset.back_auxiliary);
    gui_unlock(app->frame.gui);
}

void low_battery_enter(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneLowBattery>(app, SceneIdxLowBattery);
    scene->power_event_subscription = mivo_pubsub_subscribe(power_get_pubsub(app->power), on_power_event, app);
    gui_lock(app->frame.gui);
    // Icon and texts start out empty, as low_battery_show sets them right after; only the back
    // icon is fixed, being the same with and without USB.
    settings_status_pair_alloc(&scene->statuses, &app->frame, nullptr, SHARED_IMAGES "error_back_11x11.image", "", "");
    gui_unlock(app->frame.gui);
    low_battery_show(app, scene);
}

bool low_battery_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kLowBatteryEventChargeAmountUpdate) {
        if(updater_get_allowance_status(app->updater) != UpdaterStatusBatteryLow) {
            scene_manager_previous_scene(app->frame.scene_manager);
        }
        return true;
    }
    if(event->event == kLowBatteryEventUsbConnectionStateUpdate) {
        low_battery_show(app, data<SceneLowBattery>(app, SceneIdxLowBattery));
        return true;
    }
    return false;
}

void low_battery_exit(void* context) {
    auto* app = static_cast<FirmwareSettings*>(context);
    auto* scene = data<SceneLowBattery>(app, SceneIdxLowBattery);
    // Unsubscribed before the views are freed, so no further power events are posted for this
    // scene.
    mivo_pubsub_unsubscribe(power_get_pubsub(app->power), scene->power_event_subscription);
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
}

// In the order of FirmwareSceneId. Each size must be that of the struct the scene's handlers ask
// for through data, since it tells the scene manager how much to provide.
const Scene kScenes[SceneIdxCount] = {
    {main_enter, main_exit, main_event, sizeof(SceneMain)},
    {settings_enter, settings_exit, settings_event, sizeof(SceneSettings)},
    {check_enter, check_exit, check_event, sizeof(SceneCheck)},
    {check_result_enter, check_result_exit, check_result_event, sizeof(SceneCheckResult)},
    {dialog_enter, dialog_exit, dialog_event, sizeof(SceneDialog)},
    {low_battery_enter, low_battery_exit, low_battery_event, sizeof(SceneLowBattery)},
};
const Scene* const kScenePointers[SceneIdxCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3],
    &kScenes[4], &kScenes[5]};

FirmwareSettings* firmware_settings_alloc(void) {
    auto* app = new FirmwareSettings{};
    app->version = mivo_string_alloc();
    app->url = mivo_string_alloc();
    app->sha256 = mivo_string_alloc();
    app->check_result_preset.front_text = mivo_string_alloc();
    app->check_result_preset.back_primary_text = mivo_string_alloc();
    app->check_result_preset.back_detail_text = mivo_string_alloc();
    settings_frame_alloc(&app->frame, &kConfig, kScenePointers, SceneIdxCount, app);
    app->updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    app->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    // A check that already found an update, perhaps before the app was opened, leads straight to
    // the offer, with no Main below it; dialog_event allows for that. The updater record has to be
    // open by now, as check_state reads from it.
    scene_manager_next_scene(app->frame.scene_manager,
        check_state(app).result == UpdaterCheckResultAvailable ? SceneIdxDialog : SceneIdxMain);
    return app;
}

void firmware_settings_free(FirmwareSettings* app) {
    // The frame is freed while the records and strings are still valid, because its scenes use
    // both.
    settings_frame_free(&app->frame);
    mivo_record_close(RECORD_UPDATER);
    mivo_record_close(RECORD_POWER);
    mivo_string_free(app->version);
    mivo_string_free(app->url);
    mivo_string_free(app->sha256);
    mivo_string_free(app->check_result_preset.front_text);
    mivo_string_free(app->check_result_preset.back_primary_text);
    mivo_string_free(app->check_result_preset.back_detail_text);
    delete app;
}

} // namespace

int32_t firmware_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Firmware");
        mivo_string_set_str(descriptor->back_title, "Firmware");
        mivo_string_set_str(descriptor->front_icon, IMAGES "microchip_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, IMAGES "microchip_back_11x11.image");
        auto* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
        // The state is copied out, so it can still be looked at after the record is closed.
        // menu_extra is set only when an update is available and otherwise left as the caller
        // passed it.
        UpdaterCheckState state = {};
        mivo_state_get(updater_get_check_state(updater), &state);
        mivo_record_close(RECORD_UPDATER);
        if(state.result == UpdaterCheckResultAvailable) mivo_string_set_str(descriptor->menu_extra, "New");
        return 0;
    }
    FirmwareSettings* app = firmware_settings_alloc();
    settings_frame_run(&app->frame);
    firmware_settings_free(app);
    return 0;
}
