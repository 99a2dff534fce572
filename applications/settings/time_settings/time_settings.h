/* The settings app "Time settings" (app id "time_settings"): the time zone and the 24-hour or
 * 12-hour clock, both kept in the time service's settings. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "time_service.h"
#include "utz/tzutil.h"

#define TIME_SETTINGS_APP_NAME "Time settings"
#define TIME_SETTINGS_APP_ID "time_settings"

/* The menu's item texts, the value right-aligned before ">" and cut to its room. */
typedef struct {
    char front_zone[18];
    char back_zone[26];
    char front_format[19];
    char back_format[25];
} TimeSettingsMenuTexts;

/* "24h" or "12h"; any other value "24h". */
const char* time_settings_format_name(TimeSettingTimeFormat format);
void time_settings_menu_texts(const char* zone_abbreviation, TimeSettingTimeFormat format, TimeSettingsMenuTexts* out);
/* A zone line of the list: "UTC+01:00, Berlin". */
void time_settings_zone_label(const TzutilTzInfo* info, char* buf, size_t size);
/* The position of the zone called `name` in the list; 0 when it is not there. */
uint32_t time_settings_zone_index(const TzutilTzInfoList* list, const char* name);

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t time_settings_entry(void* arg);
