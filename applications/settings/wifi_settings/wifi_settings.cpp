/* Wi-Fi settings: every state change of the service reaches the open scene, which refreshes or,
 * once the service is neither connected nor trying to connect, falls back to the help screen. */
#include "wifi_settings_app.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_widgets.h"
#include "wifi_model.h"
#include "wifi_views.h"

#define TAG "WifiSettings"

namespace {

const SettingsFrameConfig kConfig = {WIFI_SETTINGS_APP_ID, 4, 8, nullptr, "WI-FI", true};

// Shared by the scenes, which is why their own events start above it. The scene events reuse 2 and
// 3 among themselves, since each handler looks only for its own.
constexpr uint32_t kAppEventWifiStateChange = 1;
/* Scene events, from 2 on. */
constexpr uint32_t kSceneEventOpenMenu = 2;
// The two menu events are also the item indexes given to the submenu, so menu_item can post an
// index unchanged.
constexpr uint32_t kSceneEventMenuInfo = 2;
constexpr uint32_t kSceneEventMenuForget = 3;
constexpr uint32_t kSceneEventExit = 2;
constexpr uint32_t kSceneEventConfirm = 2;
constexpr uint32_t kSceneEventCancel = 3;
constexpr uint32_t kSceneEventForgetDone = 2;

// The order must match kScenes, which is indexed by these ids. SceneIdCount stays last, as it
// gives the length of that table.
typedef enum : uint32_t {
    SceneIdNotConnected = 0,
    SceneIdState,
    SceneIdMenu,
    SceneIdInfo,
    SceneIdForget,
    SceneIdDisconnecting,
    SceneIdCount,
} WifiSceneId;

typedef struct {
    StatusView* front;
    WifiNotConnectedView* back;
} SceneNotConnected;

// Index 0 is the front display's view and index 1 the back display's, here and in SceneInfo.
typedef struct {
    WifiStateView* views[2];
} SceneState;

typedef struct {
    SettingsSubmenuPair menus;
} SceneMenu;

typedef struct {
    WifiInfoView* views[2];
} SceneInfo;

typedef struct {
    SettingsDialogPair dialogs;
} SceneForget;

typedef struct {
    SettingsStatusPair statuses;
    // Set once forgetting has been attempted, whether or not it worked. It keeps later state
    // changes from starting a second attempt.
    bool forget_done;
} SceneDisconnecting;

typedef struct {
    SettingsFrame frame;
    WifiModel* model;
} WifiSettings;

// The type must be the one whose size stands in the Scene entry for this id, as the cast is not
// checked.
template <typename T>
T* data(WifiSettings* app, WifiSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void post(WifiSettings* app, uint32_t event) {
    settings_frame_post_custom_event(&app->frame, event);
}

void back_to_menu(WifiSettings* app) {
    settings_frame_return_to_menu(&app->frame);
}

/* Wi-Fi thread: only posts. */
void on_model_state(void* context) {
    post(static_cast<WifiSettings*>(context), kAppEventWifiStateChange);
}

/* The scene input callbacks: a Short Ok or Start posts the scene's event. */
bool ok_or_start(const InputEvent* event) {
    return event->type == InputTypeShort && (event->key == InputKeyOk || event->key == InputKeyStart);
}

// Runs for input on the main layer while the State scene is open. It only posts, so the scene
// change happens in state_event and not inside the input callback.
bool state_input(const InputEvent* event, void* context) {
    if(!ok_or_start(event)) return false;
    post(static_cast<WifiSettings*>(context), kSceneEventOpenMenu);
    return true;
}

bool info_input(const InputEvent* event, void* context) {
    if(!ok_or_start(event)) return false;
    post(static_cast<WifiSettings*>(context), kSceneEventExit);
    return true;
}

// Used for both adding and removing the input callbacks, so that they are removed from the layer
// they were added to.
GuiLayer* main_layer(WifiSettings* app) {
    return gui_get_layer(app->frame.gui, GuiLayerIdMain);
}

/* ---- NotConnected ---- */

void not_connected_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneNotConnected>(app, SceneIdNotConnected);
    gui_lock(app->frame.gui);
    scene->front = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(scene->front, WIFI_SETTINGS_IMAGES "wifi_front_gray_8x8.image");
    status_view_set_primary_text(scene->front, "Connect Wi-Fi via\nPC or ZOLT App");
    /* Over the whole back display, navigation and status bars included. */
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(app->frame.gui, GuiLayerIdSystem), GuiDisplayIdBack);
    scene->back = wifi_not_connected_view_alloc(system_back);
    gui_unlock(app->frame.gui);
}

bool not_connected_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != kAppEventWifiStateChange) return false;
    // Only a finished connection leaves the help screen. While the service is still connecting the
    // model says Disconnected, and the help stays until a later change says Connected.
    if(wifi_model_get_state(app->model) == WifiModelStateConnected) {
        // Replaced instead of stacked, so the help screen does not remain beneath the State scene.
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdState);
    }
    return true;
}

void not_connected_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneNotConnected>(app, SceneIdNotConnected);
    gui_lock(app->frame.gui);
    status_view_free(scene->front);
    wifi_not_connected_view_free(scene->back);
    gui_unlock(app->frame.gui);
    *scene = {};
}

/* ---- State ---- */

void state_refresh(WifiSettings* app, SceneState* scene) {
    const bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    MivoString* ssid = mivo_string_alloc();
    wifi_model_get_ssid(app->model, ssid);
    gui_lock(app->frame.gui);
    for(WifiStateView* view : scene->views) wifi_state_view_set_state(view, connected, mivo_string_get_cstr(ssid));
    gui_unlock(app->frame.gui);
    mivo_string_free(ssid);
}

void state_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneState>(app, SceneIdState);
    gui_lock(app->frame.gui);
    // Added under the same lock as the views are created. state_exit must remove it, or the layer
    // would go on calling it after the scene is gone.
    gui_layer_add_input_callback(main_layer(app), state_input, app);
    scene->views[1] = wifi_state_view_alloc(app->frame.back_scene_window, true);
    scene->views[0] = wifi_state_view_alloc(app->frame.front_scene_window, false);
    gui_unlock(app->frame.gui);
    // Called after the unlock because state_refresh asks the Wi-Fi service first and then takes
    // the lock itself. Until then the views have no state or name from the model.
    state_refresh(app, scene);
}

bool state_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kAppEventWifiStateChange) {
        // The state is read now and not carried by the event, so several queued changes all lead
        // to the latest state. Connecting or reconnecting counts as Disconnected and only
        // refreshes the views.
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotConnected);
        } else {
            state_refresh(app, data<SceneState>(app, SceneIdState));
        }
        return true;
    }
    // The menu is stacked on this scene, in contrast to the replacement above, so leaving the menu
    // can come back here.
    if(event->event == kSceneEventOpenMenu) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdMenu);
        return true;
    }
    return false;
}

void state_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneState>(app, SceneIdState);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(main_layer(app), state_input);
    // Taken by reference so that the array itself is cleared and no freed pointer stays in the
    // scene data.
    for(WifiStateView*& view : scene->views) {
        wifi_state_view_free(view);
        view = nullptr;
    }
    gui_unlock(app->frame.gui);
}

/* ---- Menu ---- */

void menu_item(uint32_t index, void* context) {
    post(static_cast<WifiSettings*>(context), index);
}

void menu_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneMenu>(app, SceneIdMenu);
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "View IP address", kSceneEventMenuInfo, menu_item, app);
    settings_submenu_pair_add(&scene->menus, "Forget network", kSceneEventMenuForget, menu_item, app);
    gui_unlock(app->frame.gui);
}

// Back is not handled here but reported as unhandled, as in the Info and Forget scenes. The scenes
// that answer it themselves leave for the settings menu.
bool menu_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case kSceneEventMenuInfo: scene_manager_next_scene(app->frame.scene_manager, SceneIdInfo); return true;
    case kSceneEventMenuForget: scene_manager_next_scene(app->frame.scene_manager, SceneIdForget); return true;
    // The items do not depend on the connection, so there is nothing to refresh. Only the loss of
    // the configured network matters, since both items would then have no network to act on.
    case kAppEventWifiStateChange:
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotConnected);
        }
        return true;
    default: return false;
    }
}

void menu_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    gui_lock(app->frame.gui);
    settings_submenu_pair_free(&data<SceneMenu>(app, SceneIdMenu)->menus);
    gui_unlock(app->frame.gui);
}

/* ---- Info ---- */

void info_refresh(WifiSettings* app, SceneInfo* scene) {
    const bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    MivoString* address = mivo_string_alloc();
    wifi_model_get_ip(app->model, address);
    gui_lock(app->frame.gui);
    for(WifiInfoView* view : scene->views) wifi_info_view_set_address(view, connected, mivo_string_get_cstr(address));
    gui_unlock(app->frame.gui);
    mivo_string_free(address);
}

void info_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneInfo>(app, SceneIdInfo);
    gui_lock(app->frame.gui);
    // Ok and Start mean "leave" here, whereas in the State scene they open the menu. Each scene
    // therefore registers its own callback and removes it on exit.
    gui_layer_add_input_callback(main_layer(app), info_input, app);
    scene->views[1] = wifi_info_view_alloc(app->frame.back_scene_window, true);
    scene->views[0] = wifi_info_view_alloc(app->frame.front_scene_window, false);
    gui_unlock(app->frame.gui);
    info_refresh(app, scene);
}

bool info_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kAppEventWifiStateChange) {
        // The address may change or vanish while it is on screen, so any other state redraws it in
        // place instead of closing the scene.
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotConnected);
        } else {
            info_refresh(app, data<SceneInfo>(app, SceneIdInfo));
        }
        return true;
    }
    if(event->event == kSceneEventExit) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

// Input callback and views go under one lock, so the GUI cannot run between the two steps and find
// only half of the scene.
void info_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneInfo>(app, SceneIdInfo);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(main_layer(app), info_input);
    for(WifiInfoView*& view : scene->views) {
        wifi_info_view_free(view);
        view = nullptr;
    }
    gui_unlock(app->frame.gui);
}

/* ---- Forget (confirmation) ---- */

void forget_option(uint8_t option, void* context) {
    post(static_cast<WifiSettings*>(context), option == 0 ? kSceneEventConfirm : kSceneEventCancel);
}

void forget_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    settings_confirm_alloc(&data<SceneForget>(app, SceneIdForget)->dialogs, &app->frame, "Forget network?", nullptr,
        "Forget", SETTINGS_COLOR_DESTRUCTIVE, false, forget_option, app);
}

// State changes are left unhandled while the question is open. That loses nothing, because the
// Disconnecting scene reads the state again when it is entered.
bool forget_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventConfirm) {
        // Replaces the question, so it is not waiting underneath once the network has been
        // forgotten.
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdDisconnecting);
        return true;
    }
    if(event->event == kSceneEventCancel) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

void forget_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    settings_confirm_free(&data<SceneForget>(app, SceneIdForget)->dialogs, &app->frame);
}

/* ---- Disconnecting ---- */

/* Disconnect and forget; a failure stays on screen instead of passing for a forgotten network.
 * True when the network is forgotten. */
bool forget_now(WifiSettings* app, SceneDisconnecting* scene) {
    // Set before the attempt and kept after a failure. The disconnect causes state changes of its
    // own, and without the flag disconnecting_event would answer them by forgetting again. Only
    // entering the scene anew clears it.
    scene->forget_done = true;
    // Called without the GUI lock, so the displays are not held up while the service works. The
    // lock is taken below only to show a failure.
    const WifiStatus status = wifi_model_forget(app->model);
    if(status == WifiStatusOk) return true;
    MIVO_LOG_E(TAG, "Forgetting the network failed: %d", int(status));
    gui_lock(app->frame.gui);
    status_view_set_icon(scene->statuses.views[0], "/ext/apps_assets/settings/images/error_front_8x8.image");
    status_view_set_icon(scene->statuses.views[1], "/ext/apps_assets/settings/images/error_back_11x11.image");
    status_view_set_primary_text(scene->statuses.views[0], "Cannot forget");
    status_view_set_primary_text(scene->statuses.views[1], "Cannot forget network");
    status_view_set_auxiliary_text(scene->statuses.views[1], "Press Back and try again");
    gui_unlock(app->frame.gui);
    return false;
}

// True only in a settled state. During connecting, reconnecting or disconnecting, or when the
// state is unknown, the scene keeps its spinner and waits for the next change. A request confirmed
// while connecting is thus carried out once the model says Connected.
bool ready_to_forget(WifiSettings* app) {
    const WifiModelState state = wifi_model_get_state(app->model);
    return state == WifiModelStateNotConfigured || state == WifiModelStateConnected;
}

// The status views must exist before forget_now is called, since it writes its error into them.
void disconnecting_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneDisconnecting>(app, SceneIdDisconnecting);
    scene->forget_done = false;
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SETTINGS_SPINNER_FRONT, SETTINGS_SPINNER_BACK,
        "Disconnecting...", nullptr);
    gui_unlock(app->frame.gui);
    // Success is posted and not acted on here, so that the scene is left from its event handler
    // and not from within its own enter. After a failure nothing is posted and the error stays on
    // screen.
    if(ready_to_forget(app) && forget_now(app, scene)) post(app, kSceneEventForgetDone);
}

bool disconnecting_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    auto* scene = data<SceneDisconnecting>(app, SceneIdDisconnecting);
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kAppEventWifiStateChange) {
        // The order of the tests matters: the flag stops repeated attempts, the state check holds
        // back an early one, and only then does forget_now act. Here the scene can be left
        // directly, as the code already runs in the event handler.
        if(!scene->forget_done && ready_to_forget(app) && forget_now(app, scene)) back_to_menu(app);
        return true;
    }
    // Arrives only when the attempt made in disconnecting_enter succeeded; a later success leaves
    // through the branch above.
    if(event->event == kSceneEventForgetDone) {
        back_to_menu(app);
        return false;
    }
    return false;
}

// forget_done needs no reset here, because disconnecting_enter clears it before use.
void disconnecting_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    gui_lock(app->frame.gui);
    settings_status_pair_free(&data<SceneDisconnecting>(app, SceneIdDisconnecting)->statuses);
    gui_unlock(app->frame.gui);
}

// The fields are enter, exit, event handler and data size. The size has to belong to the struct
// that the scene's functions ask data() for.
const Scene kNotConnected = {not_connected_enter, not_connected_exit, not_connected_event, sizeof(SceneNotConnected)};
const Scene kState = {state_enter, state_exit, state_event, sizeof(SceneState)};
const Scene kMenu = {menu_enter, menu_exit, menu_event, sizeof(SceneMenu)};
const Scene kInfo = {info_enter, info_exit, info_event, sizeof(SceneInfo)};
const Scene kForget = {forget_enter, forget_exit, forget_event, sizeof(SceneForget)};
const Scene kDisconnecting = {disconnecting_enter, disconnecting_exit, disconnecting_event,
    sizeof(SceneDisconnecting)};
// Must list the scenes in the order of WifiSceneId. The compiler refuses too many entries, but a
// missing one would become a null pointer at the end.
const Scene* const kScenes[SceneIdCount] = {&kNotConnected, &kState, &kMenu, &kInfo, &kForget, &kDisconnecting};

WifiSettings* wifi_settings_alloc(void) {
    auto* app = new WifiSettings{};
    // The frame comes before the model because on_model_state posts to it, possibly as soon as the
    // callback is set.
    settings_frame_alloc(&app->frame, &kConfig, kScenes, SceneIdCount, app);
    app->model = wifi_model_alloc();
    wifi_model_set_state_callback(app->model, on_model_state, app);
    // The state is read after the callback is in place, so a change in between still arrives as an
    // event and corrects the scene. A service that is still connecting starts in the State scene,
    // not on the help screen.
    scene_manager_next_scene(app->frame.scene_manager,
        wifi_model_get_state(app->model) == WifiModelStateNotConfigured ? SceneIdNotConnected : SceneIdState);
    return app;
}

void wifi_settings_free(WifiSettings* app) {
    /* Unsubscribed first (which waits for a callback under way): no post reaches the queues
     * once they are gone. No scene's exit reads the model. */
    wifi_model_free(app->model);
    // Comes before the delete, because the frame is part of app and its scenes hold app as their
    // context.
    settings_frame_free(&app->frame);
    delete app;
}

} // namespace

int32_t wifi_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Wi-Fi");
        mivo_string_set_str(descriptor->back_title, "Wi-Fi");
        // A model just for this one reading. No callback is set, so state changes during its short
        // life are dropped by on_state.
        WifiModel* model = wifi_model_alloc();
        const WifiModelState state = wifi_model_get_state(model);
        wifi_model_free(model);
        // The row is the WifiModelState value and the column is 0 for the front and 1 for the back
        // display. Connected is 2, so the front icon becomes "wifi_front_ok_8x8.image". A new
        // state needs a row at its own position, or the lookup below reads past the table.
        static const char* const kIcons[][2] = {
            {"wifi_front_gray_8x8.image", "wifi_back_11x11.image"},
            {"wifi_front_error_8x8.image", "wifi_back_error_11x11.image"},
            {"wifi_front_ok_8x8.image", "wifi_back_ok_11x11.image"},
        };
        mivo_string_printf(descriptor->front_icon, WIFI_SETTINGS_IMAGES "%s", kIcons[state][0]);
        mivo_string_printf(descriptor->back_icon, WIFI_SETTINGS_IMAGES "%s", kIcons[state][1]);
        return 0;
    }
    WifiSettings* app = wifi_settings_alloc();
    // The first scene was already opened in wifi_settings_alloc, so the loop starts with a scene
    // in place. The app is freed only after the loop has returned.
    settings_frame_run(&app->frame);
    wifi_settings_free(app);
    return 0;
}
