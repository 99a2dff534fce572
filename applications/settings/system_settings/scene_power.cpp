/* The power screens: the power menu, shutting down (after the USB cable is out), restarting and
 * the live battery and USB readings. */
#include <cstdio>

#include "mivo/core/record.h"
#include "system_settings_i.h"

namespace {

// As in Main, the menu indexes are also the event numbers, and 0 is kept free to mean "no choice
// yet".
constexpr uint32_t kSceneEventShutDown = 1;
constexpr uint32_t kSceneEventRestart = 2;
constexpr uint32_t kSceneEventInfo = 3;
constexpr uint32_t kSceneEventPowerUsbConnectionEvent = 1;
constexpr uint32_t kPowerInfoRefreshMs = 500;

/* ---- PowerMenu ---- */

SettingsSceneMenu* menu_data(SystemSettings* app) {
    return system_settings_scene_data<SettingsSceneMenu>(app, SceneIdPowerMenu);
}

void menu_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneMenu* scene = menu_data(app);
    // Applies on the first visit only. After a return from one of the screens below, the stored
    // index selects the item that was opened.
    if(scene->menu_index == 0) scene->menu_index = kSceneEventShutDown;
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "Shut down", kSceneEventShutDown, system_settings_menu_callback, app);
    settings_submenu_pair_add(&scene->menus, "Restart device", kSceneEventRestart, system_settings_menu_callback, app);
    settings_submenu_pair_add(&scene->menus, "Info", kSceneEventInfo, system_settings_menu_callback, app);
    settings_submenu_pair_select(&scene->menus, scene->menu_index);
    gui_unlock(app->frame.gui);
}

bool menu_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SceneManager* scenes = app->frame.scene_manager;
    if(event->type == SceneManagerEventTypeBack) {
        // Leaving towards Main forgets the choice, so the next visit starts at "Shut down" again.
        // Coming back from a screen below keeps it.
        menu_data(app)->menu_index = kSceneEventShutDown;
        return system_settings_back(app);
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case kSceneEventShutDown:
        menu_data(app)->menu_index = event->event;
        // Each branch pushes exactly one location, however many scenes follow. The screens below
        // must therefore pop just once on their way back to this menu.
        settings_frame_push_location(&app->frame, "SHUT DOWN");
        // With the cable in, the unplug screen comes first and moves on to the same confirmation
        // once the cable is out.
        scene_manager_next_scene(scenes,
            power_is_usb_connected(app->power) ? SceneIdPowerUnplugUsb : SceneIdPowerShutDownConfirm);
        return true;
    case kSceneEventRestart:
        menu_data(app)->menu_index = event->event;
        settings_frame_push_location(&app->frame, "RESTART");
        scene_manager_next_scene(scenes, SceneIdPowerRestartConfirm);
        return true;
    case kSceneEventInfo:
        menu_data(app)->menu_index = event->event;
        settings_frame_push_location(&app->frame, "INFO");
        scene_manager_next_scene(scenes, SceneIdPowerInfo);
        return true;
    default: return false;
    }
}

void menu_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    gui_lock(app->frame.gui);
    settings_submenu_pair_free(&menu_data(app)->menus);
    gui_unlock(app->frame.gui);
}

/* ---- Confirmations ---- */

void confirm_alloc(SystemSettings* app, SystemSettingsSceneId id, const char* front_text, const char* back_text,
    const char* option0, Color color0) {
    // The id must name a scene whose data is a SettingsSceneConfirm, as the cast behind it is not
    // checked. The dialogs report through system_settings_dialog_callback, so the answer reaches
    // the scene's event handler as kSceneEventConfirm or kSceneEventCancel.
    settings_confirm_alloc(&system_settings_scene_data<SettingsSceneConfirm>(app, id)->dialogs, &app->frame,
        front_text, back_text, option0, color0, false, system_settings_dialog_callback, app);
}

void confirm_free(SystemSettings* app, SystemSettingsSceneId id) {
    // Needs the same id that was given to confirm_alloc, since the dialogs live in that scene's
    // data.
    settings_confirm_free(&system_settings_scene_data<SettingsSceneConfirm>(app, id)->dialogs, &app->frame);
}

/* Pops the location and returns to the power menu, wherever it is in the stack. */
bool back_to_power_menu(SystemSettings* app) {
    // The shut-down confirmation is reached either straight from the menu or through the unplug
    // screen. In the second case the stack is menu, unplug, confirmation, and going back one scene
    // would show the unplug screen again. One pop is enough for both ways, because the menu pushed
    // "SHUT DOWN" once and the unplug screen pushes nothing.
    settings_frame_pop_location(&app->frame);
    return scene_manager_search_and_switch_to_previous_scene(app->frame.scene_manager, SceneIdPowerMenu);
}

void shut_down_enter(void* context) {
    confirm_alloc(static_cast<SystemSettings*>(context), SceneIdPowerShutDownConfirm, "Shut down\ndevice??",
        "Shut down device?", "Yes", SETTINGS_COLOR_DESTRUCTIVE);
}

bool shut_down_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return back_to_power_menu(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventConfirm) {
        /* Granted: the device powers off. Refused (the cable went back in): back to the menu. */
        if(power_off(app->power)) return false;
        return system_settings_back(app);
    }
    if(event->event == kSceneEventCancel) return back_to_power_menu(app);
    return false;
}

void shut_down_exit(void* context) {
    confirm_free(static_cast<SystemSettings*>(context), SceneIdPowerShutDownConfirm);
}

void restart_confirm_enter(void* context) {
    confirm_alloc(static_cast<SystemSettings*>(context), SceneIdPowerRestartConfirm, "Restart device?", nullptr,
        "Restart", SETTINGS_COLOR_NEUTRAL);
}

// The power menu is the only way into this scene, so going back one step is enough here. Confirm
// leaves the "RESTART" location in place, as it also suits the screen that follows.
bool restart_confirm_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return system_settings_back(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventConfirm) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdPowerRestart);
        return true;
    }
    if(event->event == kSceneEventCancel) return system_settings_back(app);
    return false;
}

void restart_confirm_exit(void* context) {
    confirm_free(static_cast<SystemSettings*>(context), SceneIdPowerRestartConfirm);
}

/* ---- PowerUnplugUsb ---- */

SettingsScenePowerUnplugUsb* unplug_data(SystemSettings* app) {
    return system_settings_scene_data<SettingsScenePowerUnplugUsb>(app, SceneIdPowerUnplugUsb);
}

/* Power thread: only posts. */
void on_power_event(const void* message, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    // Other power events are dropped here, so they do not fill the app's queue. The posted event
    // carries no cable state; unplug_event asks for it.
    if(static_cast<const PowerEvent*>(message)->type == PowerEventUsbConnectionStateUpdate) {
        settings_frame_post_custom_event(&app->frame, kSceneEventPowerUsbConnectionEvent);
    }
}

void unplug_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsScenePowerUnplugUsb* scene = unplug_data(app);
    // The returned handle is kept because unplug_exit needs it to end the subscription. The app is
    // the context, so the callback must not outlive the scene's stay on screen.
    scene->power_subscription = mivo_pubsub_subscribe(power_get_pubsub(app->power), on_power_event, app);
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SETTINGS_IMAGES "warning_front_8x8.image",
        SETTINGS_IMAGES "error_back_11x11.image", "Unplug USB cable\nto continue", nullptr);
    gui_unlock(app->frame.gui);
}

bool unplug_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return system_settings_back(app);
    if(event->type != SceneManagerEventTypeCustom || event->event != kSceneEventPowerUsbConnectionEvent) return false;
    // The event tells of a change, not of its direction, so the state is read now. If the cable
    // was pulled and put back before the event was handled, the screen stays.
    if(power_is_usb_connected(app->power)) return false;
    // No location is pushed: the menu's "SHUT DOWN" still fits. This scene stays on the stack
    // below the confirmation, which is why back_to_power_menu searches for the menu.
    scene_manager_next_scene(app->frame.scene_manager, SceneIdPowerShutDownConfirm);
    return true;
}

void unplug_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsScenePowerUnplugUsb* scene = unplug_data(app);
    // The subscription ends before the widgets are freed, and the handle is cleared since it is no
    // longer valid.
    mivo_pubsub_unsubscribe(power_get_pubsub(app->power), scene->power_subscription);
    scene->power_subscription = nullptr;
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
}

/* ---- PowerRestart ---- */

SettingsSceneRestart* restart_data(SystemSettings* app) {
    return system_settings_scene_data<SettingsSceneRestart>(app, SceneIdPowerRestart);
}

// Called by the app's event loop when the delay set in restart_enter is over.
void on_restart_due(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    power_reboot(app->power, PowerRebootNormal);
}

/* The wait runs on a loop timer, not on the app thread: the desktop can still switch apps. */
void restart_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneRestart* scene = restart_data(app);
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&scene->statuses, &app->frame, SETTINGS_SPINNER_FRONT, SETTINGS_SPINNER_BACK,
        "Restarting device...", nullptr);
    gui_unlock(app->frame.gui);
    // The timer belongs to the app's own event loop and fires once. It is started last, when the
    // spinner screen is already in place, so the 2.5 s count from there.
    scene->timer = mivo_event_loop_timer_alloc(app->frame.event_loop, on_restart_due, MivoEventLoopTimerTypeOnce, app);
    mivo_event_loop_timer_start(scene->timer, SYSTEM_SETTINGS_REBOOT_DELAY_MS);
}

/* The restart is under way: the screen stays until the device resets. */
bool restart_event(SceneManagerEvent* event, void* context) {
    (void)context;
    // True marks Back as handled, so it does not lead away from the screen; other events are
    // reported as not handled.
    return event->type == SceneManagerEventTypeBack;
}

void restart_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsSceneRestart* scene = restart_data(app);
    // If the scene is left before the delay is over, for instance because another app is opened,
    // freeing the timer also calls off the pending restart.
    mivo_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(app->frame.gui);
    settings_status_pair_free(&scene->statuses);
    gui_unlock(app->frame.gui);
}

/* ---- PowerInfo ---- */

SettingsScenePowerInfo* info_data(SystemSettings* app) {
    return system_settings_scene_data<SettingsScenePowerInfo>(app, SceneIdPowerInfo);
}

// Runs once from info_enter and then from the event loop's tick. The text is built outside the GUI
// lock, which is held only while the two labels take it over.
void info_refresh(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsScenePowerInfo* scene = info_data(app);
    // Zeroed first, so a field that is not filled in reads as 0 instead of a random value.
    PowerInfo info{};
    power_get_info(app->power, &info);
    float celsius = 0;
    // The raw battery reading is converted here; when that is not possible, the line says
    // "unknown" and celsius is not shown.
    const bool temperature_known = power_get_temperature_battery_celsius(info.temperature_battery, &celsius);
    MivoString* text = scene->power_info_str;
    // The first line overwrites the string and the later ones append, so the text does not grow
    // from tick to tick. "#888888 ...#" colours the caption grey through the label's inline colour
    // formatting; the value after the closing "#" keeps the label's normal colour. "%%" prints a
    // single percent sign.
    mivo_string_printf(text, "#888888 Battery level:# %u%%\n", unsigned(info.charge));
    mivo_string_cat_printf(text, "#888888 State:# %s\n", info.is_charging ? "Charging" : "Discharging");
    // The readings are divided by 1000 for display with two decimals: 3987 is shown as "3.99V".
    mivo_string_cat_printf(text, "#888888 Battery volt:# %.2fV\n", double(info.voltage_battery) / 1000.0);
    mivo_string_cat_printf(text, "#888888 Battery curr:# %.2fA\n", double(info.current_battery) / 1000.0);
    if(temperature_known) {
        mivo_string_cat_printf(text, "#888888 Battery temp:# %.1fC\n", double(celsius));
    } else {
        mivo_string_cat_printf(text, "#888888 Battery temp:# unknown\n");
    }
    mivo_string_cat_printf(text, "#888888 USB volt:# %.2fV\n", double(info.voltage_usb) / 1000.0);
    mivo_string_cat_printf(text, "#888888 USB current:# %.2fA\n", double(info.current_usb) / 1000.0);
    gui_lock(app->frame.gui);
    for(Label* label : scene->power_info) label_set_text(label, mivo_string_get_cstr(text));
    gui_unlock(app->frame.gui);
}

void info_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsScenePowerInfo* scene = info_data(app);
    // The string and both labels must exist before the first info_refresh, which uses them without
    // checking.
    scene->power_info_str = mivo_string_alloc();
    // The order fixes the index used in power_info as well: 0 is the front window, 1 the back.
    // info_exit uses the same order.
    Widget* windows[2] = {app->frame.front_scene_window, app->frame.back_scene_window};
    gui_lock(app->frame.gui);
    for(int i = 0; i < 2; i++) {
        // The text has seven lines, so the window may need to scroll. The windows belong to the
        // frame and not to this scene, so info_exit has to turn the scroll bars off again.
        widget_set_scrollbar_mode(windows[i], WidgetScrollBarModeAuto);
        scene->power_info[i] = label_alloc(windows[i]);
        label_set_inline_text_color_formatting(scene->power_info[i], true);
    }
    gui_unlock(app->frame.gui);
    // Called directly so that the readings are there at once and not only after the first 500 ms.
    // It comes after the unlock because info_refresh takes the GUI lock itself.
    info_refresh(app);
    mivo_event_loop_tick_set(app->frame.event_loop, kPowerInfoRefreshMs, info_refresh, app);
}

bool info_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return system_settings_back(app);
    return false;
}

void info_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    SettingsScenePowerInfo* scene = info_data(app);
    // The tick is switched off before anything is freed, since info_refresh uses both the string
    // and the labels.
    mivo_event_loop_tick_set(app->frame.event_loop, 0, nullptr, nullptr);
    mivo_string_free(scene->power_info_str);
    scene->power_info_str = nullptr;
    Widget* windows[2] = {app->frame.front_scene_window, app->frame.back_scene_window};
    gui_lock(app->frame.gui);
    for(int i = 0; i < 2; i++) {
        label_free(scene->power_info[i]);
        scene->power_info[i] = nullptr;
        widget_set_scrollbar_mode(windows[i], WidgetScrollBarModeOff);
    }
    gui_unlock(app->frame.gui);
}

} // namespace

// In each entry the order is enter, exit, event handler, data size. Exit and event handler have
// different signatures, so swapping them does not compile; a wrong size would go unnoticed.
const Scene system_settings_scene_power_menu = {menu_enter, menu_exit, menu_event, sizeof(SettingsSceneMenu)};
const Scene system_settings_scene_power_shut_down_confirm = {shut_down_enter, shut_down_exit, shut_down_event,
    sizeof(SettingsSceneConfirm)};
const Scene system_settings_scene_power_unplug_usb = {unplug_enter, unplug_exit, unplug_event,
    sizeof(SettingsScenePowerUnplugUsb)};
const Scene system_settings_scene_power_restart_confirm = {restart_confirm_enter, restart_confirm_exit,
    restart_confirm_event, sizeof(SettingsSceneConfirm)};
const Scene system_settings_scene_power_restart = {restart_enter, restart_exit, restart_event,
    sizeof(SettingsSceneRestart)};
const Scene system_settings_scene_power_info = {info_enter, info_exit, info_event, sizeof(SettingsScenePowerInfo)};
