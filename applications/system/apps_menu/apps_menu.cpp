/* The apps menu: Start (title cards) and Main (the menu of foreground apps). */
#include "apps_menu.h"

#include <cstdio>
#include <iterator>

#include "desktop.h"
#include "menu_frame.h"
#include "mivo/core/record.h"

namespace {

#define ASSETS "/ext/apps_assets/apps_menu/"

/* The app each menu item starts, by item index; NULL: a placeholder. */
const char* const apps_menu_entries[] = {"clock", nullptr};

// State for one run of the app. It is handed to menu_frame_run as the context and comes back in
// chosen.
struct AppsMenu {
    const char* launching_application; /* the launch argument, or NULL */
    Desktop* desktop;
    AppsMenuSettings settings;
};

// Fills both displays with the same two lines. The numbers 0 and 1 are positions in
// apps_menu_entries, so a new item needs the same index in both menus and in that table. Only the
// front items carry a callback; the back ones just show the choice.
void fill(MenuFrame* frame, void* context) {
    (void)context;
    gui_lock(frame->gui);
    menu_add_item(frame->front_menu, "Clock", "", ASSETS "images/clock_front_8x8.image", 0, menu_frame_on_item, frame);
    menu_add_item(frame->front_menu, "Coming soon...", "", ASSETS "images/soon_front_8x6.image", 1, menu_frame_on_item,
        frame);
    menu_add_item(frame->back_menu, "Clock", "", ASSETS "images/clock_back_11x11.image", 0, nullptr, nullptr);
    menu_add_item(frame->back_menu, "More apps coming soon...", "", ASSETS "images/soon_back_11x11.image", 1, nullptr,
        nullptr);
    gui_unlock(frame->gui);
}

// Index 0 starts "clock"; index 1 is the placeholder and does nothing, like an index past the
// table.
void chosen(MenuFrame* frame, uint32_t index, void* context) {
    (void)frame;
    auto* app = static_cast<AppsMenu*>(context);
    if(index >= std::size(apps_menu_entries)) return;
    const char* entry = apps_menu_entries[index];
    if(entry == nullptr) return;
    // The size bound cuts an id after 32 characters and keeps the terminating zero.
    snprintf(app->settings.active_application, sizeof(app->settings.active_application), "%s", entry);
    // Saved before the switch, so that the next opening without an argument finds the app to
    // resume.
    apps_menu_settings_save(&app->settings);
    desktop_replace_current_app(app->desktop, entry, nullptr);
}

const MenuFrameConfig kFrame = {
    .tag = "AppsMenu",
    .title = "APPS",
    .front_icon = ASSETS "animations/apps_menu_front_13x13.anim",
    .back_icon = ASSETS "images/apps_menu_back_18x18.image",
    .nav_image = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image",
    .queue_depth = 1,
    .nav_height = 14,
    .nav_padding_bottom = 0,
    .back_spacing = 2,
    .fill = fill,
    .chosen = chosen,
};

} // namespace

// Runs the menu or hands over to the remembered app without showing it.
int32_t apps_menu_app(void* args) {
    auto* app = new AppsMenu{};
    app->launching_application = static_cast<const char*>(args);
    // Stays open until the menu has ended, because chosen uses the desktop while the frame runs.
    app->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    apps_menu_settings_load(&app->settings);
    // Any argument counts, even an empty one; its text is not looked at here.
    if(app->launching_application != nullptr) {
        /* An app coming back: it is no longer the one to resume. */
        app->settings.active_application[0] = '\0';
        apps_menu_settings_save(&app->settings);
        menu_frame_run(&kFrame, true, app);
    } else if(app->settings.active_application[0] != '\0') {
        desktop_replace_current_app(app->desktop, app->settings.active_application, "-s");
    } else {
        menu_frame_run(&kFrame, false, app);
    }
    mivo_record_close(DESKTOP_RECORD);
    delete app;
    return 0;
}
