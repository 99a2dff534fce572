/* Time settings: a menu of two items, the zone list and the format choice. Every request to the
 * time service is made on the app thread: the GUI-thread callbacks only store and post, so the
 * GUI lock is never held while the time service is waited for. */
#include "time_settings.h"

#include <atomic>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_rtc.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "submenu.h"
#include "var_item_list.h"

namespace {

#define TAG "TZ_SCENE"
#define ICONS "/ext/apps_assets/time_settings/images/"

// These ids are the positions in kScenes at the end of the file, so the two must change together.
// data_of also takes them to find a scene's data.
constexpr uint32_t kSceneMenu = 0;
constexpr uint32_t kSceneTimezone = 1;
constexpr uint32_t kSceneFormat = 2;
// Row numbers of the menu, not events: on_menu_item turns them into the events below.
constexpr uint32_t kIdxTimeZone = 0;
constexpr uint32_t kIdxTimeFormat = 1;
// Event numbers have a meaning only within the scene that handles them. The menu's 1 opens the
// format scene, while the format scene's own 1 means a changed value, and the zone scene uses the
// whole range as list positions.
constexpr uint32_t kEventTimezoneSelected = 0;
constexpr uint32_t kEventFormatSelected = 1;
/* Posted by the format choice. */
constexpr uint32_t kEventFormatChanged = 1;
// Includes the terminating zero, so a label shows at most 47 characters and a longer zone name is
// cut.
constexpr size_t kZoneLabelSize = 48;

const SettingsFrameConfig kConfig = {TIME_SETTINGS_APP_ID, 8, 8, "SETTINGS", "TIME", false};

// The position here is the selector's value, and it is cast to and from TimeSettingTimeFormat. The
// order must therefore match the enum's values, and format_list passes the length 2 by hand.
const char* const kFormats[] = {"24h", "12h"};

typedef struct {
    Submenu* front_menu;
    Submenu* back_menu;
} SettingsSceneMenu;

// The list is compiled on enter and freed on exit. It has to live as long as the scene, because a
// selection arrives as a position in it.
typedef struct {
    Submenu* front_menu;
    Submenu* back_menu;
    TzutilTzInfoList list;
} SettingsSceneTimezone;

// The format is atomic because the GUI thread writes it in on_format_changed and the app thread
// reads it in format_event.
typedef struct {
    VarItemList* front_list;
    VarItemList* back_list;
    std::atomic<uint32_t> format;
} SettingsSceneFormat;

typedef struct {
    SettingsFrame frame;
    Time* time;
} TimeSettingsApp;

// The cast is not checked: T must be the struct whose size the Scene entry with this id gives, or
// the fields land on the wrong memory.
template <typename T>
T* data_of(TimeSettingsApp* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, scene));
}

// Milliseconds are dropped. The result is the moment for which the zone lookups are asked.
DateTime rtc_now(void) {
    DateTimeMs now = {};
    mivo_hal_rtc_get_datetime(&now);
    return now.dt;
}

void post(TimeSettingsApp* app, uint32_t event) {
    settings_frame_post_custom_event(&app->frame, event);
}

/* Menu */

void on_menu_item(uint32_t index, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    if(index == kIdxTimeZone) post(app, kEventTimezoneSelected);
    if(index == kIdxTimeFormat) post(app, kEventFormatSelected);
}

// The texts are computed on each entry, so a zone or format saved in another scene shows when the
// menu is entered again. The service and the clock are read before the GUI lock is taken, as the
// rule at the top of the file demands.
void menu_enter(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneMenu>(app, kSceneMenu);
    TimeSettings settings = {};
    time_get_settings(app->time, &settings);
    const DateTime now = rtc_now();
    TzutilTzInfo info = {};
    // Keeps its initial value when the zone name is not found, so the menu texts are built from a
    // terminated string either way.
    char abbreviation[8] = "";
    if(tzutil_get_info_by_name(settings.timezone.name, &now, &info)) {
        tzutil_get_abbr(&info, abbreviation, sizeof(abbreviation));
    }
    TimeSettingsMenuTexts texts = {};
    time_settings_menu_texts(abbreviation, settings.time_format, &texts);
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    submenu_add_item(data->front_menu, texts.front_zone, kIdxTimeZone, on_menu_item, app);
    submenu_add_item(data->front_menu, texts.front_format, kIdxTimeFormat, on_menu_item, app);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    // The back menu only mirrors the front one: its items have no callback, so events come from
    // the front items alone.
    submenu_add_item(data->back_menu, texts.back_zone, kIdxTimeZone, nullptr, nullptr);
    submenu_add_item(data->back_menu, texts.back_format, kIdxTimeFormat, nullptr, nullptr);
    gui_unlock(app->frame.gui);
}

bool menu_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kEventTimezoneSelected) {
        scene_manager_next_scene(app->frame.scene_manager, kSceneTimezone);
        return true;
    }
    if(event->event == kEventFormatSelected) {
        scene_manager_next_scene(app->frame.scene_manager, kSceneFormat);
        return true;
    }
    return false;
}

// Frees what menu_enter allocated, under the lock because the widgets belong to the GUI.
void menu_exit(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneMenu>(app, kSceneMenu);
    gui_lock(app->frame.gui);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    gui_unlock(app->frame.gui);
}

/* Time zone */

void on_zone_item(uint32_t index, void* context) {
    post(static_cast<TimeSettingsApp*>(context), index);
}

// One index serves as list position, row number in both menus and event number. Skipping or
// sorting rows here without changing the list would make timezone_event save another zone than the
// one picked.
void timezone_enter(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneTimezone>(app, kSceneTimezone);
    const DateTime now = rtc_now();
    data->list = tzutil_compile_zone_list(&now);
    TimeSettings settings = {};
    time_get_settings(app->time, &settings);
    // Looked up before the lock is taken. A saved zone that is not in the list gives 0, so the
    // first row is then selected.
    const uint32_t current = time_settings_zone_index(&data->list, settings.timezone.name);
    gui_lock(app->frame.gui);
    nav_bar_push_location(app->frame.back_nav_bar, "TIME ZONE");
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    for(size_t i = 0; i < data->list.count; i++) {
        char label[kZoneLabelSize];
        time_settings_zone_label(&data->list.entries[i], label, sizeof(label));
        submenu_add_item(data->front_menu, label, uint32_t(i), on_zone_item, app);
        submenu_add_item(data->back_menu, label, uint32_t(i), nullptr, nullptr);
    }
    submenu_set_selected_item_index(data->front_menu, current);
    submenu_set_selected_item_index(data->back_menu, current);
    gui_unlock(app->frame.gui);
}

bool timezone_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneTimezone>(app, kSceneTimezone);
    if(event->type == SceneManagerEventTypeBack) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    // The bound guards the array access below: with a list of 3 zones, events 0 to 2 pass and 3 is
    // left unhandled.
    if(event->type != SceneManagerEventTypeCustom || event->event >= data->list.count) return false;
    // Points into the scene's list, which timezone_exit frees, so it may only be used before the
    // scene is left.
    const char* name = data->list.entries[event->event].name;
    MIVO_LOG_D(TAG, "Selected: %s", name);
    // The current settings are read first and only the zone is replaced, so that saving does not
    // reset the time format.
    TimeSettings settings = {};
    time_get_settings(app->time, &settings);
    // The zone lookup comes first and stops the condition when it fails, so nothing is saved for
    // an unknown name. Either failure is only logged, and the scene closes as it does after a
    // success.
    if(!utz_get_zone_by_name(name, &settings.timezone) || !time_set_settings(app->time, &settings)) {
        MIVO_LOG_E(TAG, "Error setting timezone");
    }
    scene_manager_previous_scene(app->frame.scene_manager);
    return true;
}

// The pop matches the push in timezone_enter; without it the location would stay in the navigation
// bar. The list is freed last, after the menus built from it, and needs no GUI lock.
void timezone_exit(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneTimezone>(app, kSceneTimezone);
    gui_lock(app->frame.gui);
    nav_bar_pop_location(app->frame.back_nav_bar);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    gui_unlock(app->frame.gui);
    tzutil_info_list_free(&data->list);
}

/* Time format */

/* GUI thread: only stored and posted; the app thread saves it. */
void on_format_changed(VarItem* item, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    // Stored before the post, so the app thread finds the new value when it handles the event. If
    // the user changes to 12h and back to 24h before the first event is handled, both events save
    // 24h.
    data_of<SettingsSceneFormat>(app, kSceneFormat)->format = uint32_t(var_item_get_value(item));
    post(app, kEventFormatChanged);
}

// Builds the same one-row list for either display. Only the list made with the callback reports
// changes, and format_enter asks for that on the front window alone. The caller must hold the GUI
// lock.
VarItemList* format_list(TimeSettingsApp* app, Widget* window, uint32_t format, bool with_callback) {
    VarItemList* list = var_item_list_alloc(window);
    VarItem* item = var_item_list_add_selector(list, "Time format", nullptr, kFormats, 2,
        with_callback ? on_format_changed : nullptr, app);
    var_item_set_value(item, int32_t(format));
    return list;
}

void format_enter(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneFormat>(app, kSceneFormat);
    TimeSettings settings = {};
    time_get_settings(app->time, &settings);
    // Set before the widgets exist, so a change event handled before any real change just writes
    // the saved format back.
    data->format = settings.time_format;
    gui_lock(app->frame.gui);
    nav_bar_push_location(app->frame.back_nav_bar, "TIME FORMAT");
    data->front_list = format_list(app, app->frame.front_scene_window, settings.time_format, true);
    data->back_list = format_list(app, app->frame.back_scene_window, settings.time_format, false);
    gui_unlock(app->frame.gui);
}

bool format_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneFormat>(app, kSceneFormat);
    if(event->type == SceneManagerEventTypeBack) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kEventFormatChanged) {
        /* Applied at once; a failed save is not reported (the format stays as it was). */
        TimeSettings settings = {};
        // Read again instead of kept from format_enter: the save writes the whole struct, so the
        // time zone in it has to be the current one.
        time_get_settings(app->time, &settings);
        settings.time_format = TimeSettingTimeFormat(data->format.load());
        time_set_settings(app->time, &settings);
    }
    return false;
}

// Undoes format_enter: one pop for its one push, and both lists freed under the same lock.
void format_exit(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<SettingsSceneFormat>(app, kSceneFormat);
    gui_lock(app->frame.gui);
    nav_bar_pop_location(app->frame.back_nav_bar);
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    gui_unlock(app->frame.gui);
}

// Each entry gives enter, exit, event handler and data size, in that order. The size must be that
// of the struct the three functions read through data_of.
const Scene kMenu = {menu_enter, menu_exit, menu_event, sizeof(SettingsSceneMenu)};
const Scene kTimezone = {timezone_enter, timezone_exit, timezone_event, sizeof(SettingsSceneTimezone)};
const Scene kFormat = {format_enter, format_exit, format_event, sizeof(SettingsSceneFormat)};
// Indexed by kSceneMenu, kSceneTimezone and kSceneFormat. The length 3 is repeated in the
// settings_frame_alloc call below.
const Scene* const kScenes[] = {&kMenu, &kTimezone, &kFormat};

} // namespace

// The two uses share nothing: the descriptor branch opens no record and allocates no app.
int32_t time_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Time");
        mivo_string_set_str(descriptor->back_title, "Time");
        mivo_string_set_str(descriptor->front_icon, ICONS "clock_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, ICONS "clock_back_11x11.image");
        return 0;
    }
    auto* app = new TimeSettingsApp{};
    // Opened before the first scene is entered, because menu_enter already asks the time service
    // for its settings.
    app->time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
    settings_frame_alloc(&app->frame, &kConfig, kScenes, 3, app);
    scene_manager_next_scene(app->frame.scene_manager, kSceneMenu);
    settings_frame_run(&app->frame);
    // The frame goes first: its scenes hold app as their context and use the time record, so both
    // must outlive it.
    settings_frame_free(&app->frame);
    mivo_record_close(TIME_RECORD);
    delete app;
    return 0;
}
