/* The settings menu (app "Settings menu", app id "settings_menu"): a title card, then a menu of
 * the settings apps, each line as the app describes itself; the chosen app is started through
 * the desktop. Started with an app id as argument (a settings app coming back), it opens on the
 * menu with that app's line selected. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "applications.h"

#define SETTINGS_MENU_APP_NAME "Settings menu"
#define SETTINGS_MENU_APP_ID "settings_menu"

/* App entry, over the generated settings apps table. */
int32_t settings_app(void* args);
/* The same over the given rows. */
int32_t settings_menu_run(const char* args, std::span<const VarloInternalApplication> rows);
