/* Debug app list: one scene, a submenu of the debug apps on both displays (callbacks on the
 * front one only). A row whose app is missing is started all the same: the desktop reports it
 * through the message app. */
#include "debug_app_list.h"

#include <atomic>

#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "submenu.h"

namespace {

// Shows the given rows as a menu and starts the chosen app through the desktop. A click on the
// front submenu stores the row index in the scene data and posts an event; scene_event reads the
// index back and asks the desktop to replace this app with the named one. The desktop record is
// held only while the scene is open. Given a descriptor, the run function fills in the menu entry
// and starts nothing.
#define ICONS "/ext/apps_assets/debug_app_list/images/"

constexpr uint32_t kSceneEventMenuItemClicked = 1;

const SettingsFrameConfig kConfig = {DEBUG_APP_LIST_APP_ID, 8, 8, "SETTINGS", "DEBUG APPS", true};

typedef struct {
    Submenu* submenus[2];
    Desktop* desktop;
    // Carries the clicked row from on_item to scene_event, as the posted event has only a code;
    // atomic because the two may run on different threads.
    std::atomic<size_t> menu_idx;
} SettingsSceneDebugApps;

typedef struct {
    SettingsFrame frame;
    // A view, not a copy: the table behind it must outlive the run of the app.
    std::span<const VarloInternalApplication> rows;
    SettingsSceneDebugApps* scene;
} DebugAppList;

void on_item(uint32_t index, void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    // Stored before the post, so that scene_event doesn't read an earlier row.
    app->scene->menu_idx = index;
    settings_frame_post_custom_event(&app->frame, kSceneEventMenuItemClicked);
}

void scene_enter(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    app->scene = static_cast<SettingsSceneDebugApps*>(scene_manager_get_scene_data(app->frame.scene_manager, 0));
    SettingsSceneDebugApps* data = app->scene;
    gui_lock(app->frame.gui);
    widget_set_visible(nav_bar_get_base(app->frame.back_nav_bar), true);
    data->submenus[0] = submenu_alloc(app->frame.front_scene_window);
    data->submenus[1] = submenu_alloc(app->frame.back_scene_window);
    // The item index is the row's position in the span, which scene_event uses to find the name
    // again. An empty span gives two empty menus.
    for(size_t i = 0; i < app->rows.size(); i++) {
        submenu_add_item(data->submenus[0], app->rows[i].name, uint32_t(i), on_item, app);
        submenu_add_item(data->submenus[1], app->rows[i].name, uint32_t(i), nullptr, nullptr);
    }
    gui_unlock(app->frame.gui);
    data->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
}

bool scene_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kSceneEventMenuItemClicked) {
        size_t row = app->scene->menu_idx;
        // The bound check keeps an index outside the table from being read; such a click is
        // consumed without starting anything.
        if(row < app->rows.size()) desktop_replace_current_app(app->scene->desktop, app->rows[row].name, nullptr);
        return true;
    }
    return false;
}

void scene_exit(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    // Pairs with the open at the end of scene_enter; data->desktop must not be used after this.
    mivo_record_close(DESKTOP_RECORD);
    gui_lock(app->frame.gui);
    submenu_free(app->scene->submenus[0]);
    submenu_free(app->scene->submenus[1]);
    gui_unlock(app->frame.gui);
}

const Scene kMain = {scene_enter, scene_exit, scene_event, sizeof(SettingsSceneDebugApps)};
const Scene* const kScenes[] = {&kMain};

} // namespace

int32_t debug_app_list_run(void* arg, std::span<const VarloInternalApplication> rows) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Debug apps");
        mivo_string_set_str(descriptor->back_title, "Debug apps");
        mivo_string_set_str(descriptor->front_icon, ICONS "debug_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, ICONS "debug_back_11x11.image");
        // Decided each time the descriptor is filled, from the debug flag in non-volatile memory.
        descriptor->display_in_menu = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
        return 0;
    }
    auto* app = new DebugAppList{};
    // Rows are set before the scene is requested, because scene_enter builds the menus from them.
    app->rows = rows;
    settings_frame_alloc(&app->frame, &kConfig, kScenes, 1, app);
    scene_manager_next_scene(app->frame.scene_manager, 0);
    settings_frame_run(&app->frame);
    settings_frame_free(&app->frame);
    delete app;
    return 0;
}
