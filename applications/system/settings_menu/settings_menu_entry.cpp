/* The settings menu over the generated table of settings apps. */
#include "settings_menu.h"

int32_t settings_app(void* args) {
    return settings_menu_run(static_cast<const char*>(args),
        std::span<const VarloInternalApplication>(VARLO_SETTINGS_APPS, VARLO_SETTINGS_APPS_COUNT));
}
