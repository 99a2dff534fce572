/* What a settings app shows of itself in the settings menu: titles on both displays, a value
 * text, icons, and whether it is listed at all. The app fills it when its entry is called with
 * it. */
#pragma once

#include "mivo/core/string.h"

typedef struct {
    MivoString* front_title;
    MivoString* back_title;
    MivoString* menu_extra;
    MivoString* front_icon;
    MivoString* back_icon;
    bool display_in_menu;
} SettingsAppDescriptor;

/* Five empty strings, listed. */
SettingsAppDescriptor* settings_app_descriptor_alloc(void);
/* Empties the strings and lists it again. */
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);
