/* The System settings app's record, scenes and the helpers its scenes share. */
#pragma once

#include <atomic>
#include <cstdint>

#include "image.h"
#include "label.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"
#include "modules/flex_layout.h"
#include "power.h"
#include "settings_frame.h"
#include "settings_widgets.h"
#include "updater.h"
#include "var_item_list.h"

#define SYSTEM_SETTINGS_TAG "SystemSettings"
#define SYSTEM_SETTINGS_IMAGES "/ext/apps_assets/system_settings/images/"
#define SETTINGS_IMAGES "/ext/apps_assets/settings/images/"
#define SHARED_IMAGES "/ext/apps_assets/shared/images/"

/* Time the restart and reset screens show before the device acts, and between two attempts to
 * get the updater's session for a factory reset. */
#define SYSTEM_SETTINGS_REBOOT_DELAY_MS 2500u
#define SYSTEM_SETTINGS_SESSION_RETRY_MS 5000u

typedef enum : uint32_t {
    SceneIdMain = 0,
    SceneIdPowerMenu,
    SceneIdPowerShutDownConfirm,
    SceneIdPowerUnplugUsb,
    SceneIdPowerRestartConfirm,
    SceneIdPowerRestart,
    SceneIdPowerInfo,
    SceneIdDebug,
    SceneIdFactoryResetConfirm,
    SceneIdFactoryReset,
    SceneIdDebugConfirm,
    SceneIdCount,
} SystemSettingsSceneId;

/* Confirmation dialogs: option 0 posts 1, any other 2. */
constexpr uint32_t kSceneEventConfirm = 1;
constexpr uint32_t kSceneEventCancel = 2;

typedef struct {
    SettingsSubmenuPair menus;
    uint32_t menu_index;
} SettingsSceneMenu;

typedef struct {
    SettingsDialogPair dialogs;
} SettingsSceneConfirm;

typedef struct {
    SettingsStatusPair statuses;
    MivoPubSubSubscription* power_subscription;
} SettingsScenePowerUnplugUsb;

typedef struct {
    SettingsStatusPair statuses;
    MivoEventLoopTimer* timer;
} SettingsSceneRestart;

typedef struct {
    Label* power_info[2];
    MivoString* power_info_str;
} SettingsScenePowerInfo;

typedef enum : uint8_t {
    DebugAppsOff = 0,
    DebugAppsOn = 1,
} DebugAppsState;

typedef struct {
    VarItemList* front_list;
    VarItemList* back_list;
    std::atomic<uint8_t> debug_apps;
} SettingsSceneDebug;

typedef SettingsIconDialogPair SceneSystemFactoryResetConfirm;

typedef enum : uint8_t {
    FactoryResetWaiting = 0, /* the screen's delay, or the updater busy with another update */
    FactoryResetFailed = 1,  /* the reset returned: nothing more is tried */
} FactoryResetPhase;

typedef struct {
    SettingsStatusPair statuses;
    MivoEventLoopTimer* timer;
    FactoryResetPhase phase;
} SettingsSceneReboot;

typedef struct {
    SettingsFrame frame;
    Power* power;
    /* The value the Debug scene asks to confirm. */
    bool debug_pending;
} SystemSettings;

template <typename T>
T* system_settings_scene_data(SystemSettings* app, SystemSettingsSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

/* Posts 1 for option 0 and 2 for the other (GUI thread). */
void system_settings_dialog_callback(uint8_t option, void* context);
/* Posts the item index (GUI thread). */
void system_settings_menu_callback(uint32_t index, void* context);
/* Pops the location and goes back one scene; the scene manager's answer. */
bool system_settings_back(SystemSettings* app);

extern const Scene system_settings_scene_main;
extern const Scene system_settings_scene_power_menu;
extern const Scene system_settings_scene_power_shut_down_confirm;
extern const Scene system_settings_scene_power_unplug_usb;
extern const Scene system_settings_scene_power_restart_confirm;
extern const Scene system_settings_scene_power_restart;
extern const Scene system_settings_scene_power_info;
extern const Scene system_settings_scene_debug;
extern const Scene system_settings_scene_factory_reset_confirm;
extern const Scene system_settings_scene_factory_reset;
extern const Scene system_settings_scene_debug_confirm;
