/*
 * Creates, clears and destroys a descriptor that owns its five strings. Clearing keeps the string
 * objects and empties them, so one descriptor can be filled again for app after app.
 */
#include "settings_helpers/settings_app_descriptor.h"

#include <cstdlib>
#include <initializer_list>

#include "mivo/core/check.h"

SettingsAppDescriptor* settings_app_descriptor_alloc(void) {
    // malloc leaves the fields unset, so each one is assigned here; a string added to the struct
    // also belongs in the lists of reset and free.
    auto* descriptor = static_cast<SettingsAppDescriptor*>(malloc(sizeof(SettingsAppDescriptor)));
    descriptor->front_title = mivo_string_alloc();
    descriptor->back_title = mivo_string_alloc();
    descriptor->menu_extra = mivo_string_alloc();
    descriptor->front_icon = mivo_string_alloc();
    descriptor->back_icon = mivo_string_alloc();
    descriptor->display_in_menu = true;
    return descriptor;
}

void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor) {
    mivo_check(descriptor);
    for(MivoString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
            descriptor->front_icon, descriptor->back_icon}) {
        mivo_string_reset(text);
    }
    descriptor->display_in_menu = true;
}

void settings_app_descriptor_free(SettingsAppDescriptor* descriptor) {
    mivo_check(descriptor);
    for(MivoString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
            descriptor->front_icon, descriptor->back_icon}) {
        // The strings go first, since their pointers live in the descriptor.
        mivo_string_free(text);
    }
    free(descriptor);
}
