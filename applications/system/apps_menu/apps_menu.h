/* The apps menu (app "AppsMenu", app id "apps_menu"): a title card, then a menu of the apps that
 * run in the foreground (the clock, and a line for apps still to come). It remembers the app last
 * started from it and, opened without an argument, starts that app again at once with "-s"; an
 * app coming back starts the menu with an argument, which makes it forget the app. */
#pragma once

#include <cstdint>

#define APPS_MENU_APP_NAME "AppsMenu"
#define APPS_MENU_APP_ID "apps_menu"
#define APPS_MENU_SETTINGS_PATH "/data/settings.json"
#define APPS_MENU_SETTINGS_VERSION 1
/* The longest remembered app id, without its terminating zero. */
#define APPS_MENU_ACTIVE_APPLICATION_MAX 32

typedef struct {
    char active_application[APPS_MENU_ACTIVE_APPLICATION_MAX + 1];
} AppsMenuSettings;

bool apps_menu_settings_load(AppsMenuSettings* settings);
bool apps_menu_settings_save(const AppsMenuSettings* settings);

/* App entry; the argument is the launch argument (NULL: none). */
int32_t apps_menu_app(void* args);
