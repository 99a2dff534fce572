/* The texts of the time settings: the menu items and the lines of the zone list. */
#include <cstdio>
#include <cstring>

#include "datetime/datetime.h"
#include "time_settings.h"

const char* time_settings_format_name(TimeSettingTimeFormat format) {
    return format == TimeSettingTimeFormat12h ? "12h" : "24h";
}

// The precision cuts and the width pads on the left, so each text has a fixed length. The front
// zone is 9 characters, 7 for the value and ">", which with the terminator fills the 18 bytes:
// "CET" gets four spaces before it.
void time_settings_menu_texts(const char* zone_abbreviation, TimeSettingTimeFormat format, TimeSettingsMenuTexts* out) {
    const char* name = time_settings_format_name(format);
    snprintf(out->front_zone, sizeof(out->front_zone), "Time zone%7.7s>", zone_abbreviation);
    snprintf(out->back_zone, sizeof(out->back_zone), "Time zone %10.10s>", zone_abbreviation);
    snprintf(out->front_format, sizeof(out->front_format), "Time format%6.6s>", name);
    snprintf(out->back_format, sizeof(out->back_format), "Time format%10.10s>", name);
}

// snprintf cuts a label that does not fit and still terminates it, provided size is not 0.
void time_settings_zone_label(const TzutilTzInfo* info, char* buf, size_t size) {
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    datetime_format_offset(&info->offset, offset);
    snprintf(buf, size, "UTC%s, %s", offset, info->name);
}

// The names must match exactly, case included. A result of 0 can mean the first zone, a missing
// name or an empty list.
uint32_t time_settings_zone_index(const TzutilTzInfoList* list, const char* name) {
    for(size_t i = 0; i < list->count; i++) {
        if(std::strcmp(list->entries[i].name, name) == 0) return uint32_t(i);
    }
    return 0;
}
