/* The clock (app "Clock", app id "clock"): the local time, and optionally the date, on the front
 * matrix in the time service's 12- or 24-hour format; on the back Start and Setup, and a mirror
 * card while the clock runs. Automatic updates are paused while it runs. Started with "-s" (or
 * "--skip-menu") it goes straight to the clock. */
#pragma once

#include <cstdint>

#include "datetime/datetime.h"
#include "time_service.h"

#define CLOCK_APP_NAME "Clock"
#define CLOCK_APP_ID "clock"
#define CLOCK_SETTINGS_PATH "/data/settings.json"
#define CLOCK_SETTINGS_VERSION 1

typedef struct {
    bool show_date;
    bool show_seconds;
    bool blink_colons;
} ClockSettings;

bool clock_settings_load(ClockSettings* settings);
bool clock_settings_save(const ClockSettings* settings);

/* What the clock view shows for a local date-time. */
typedef struct {
    char hour[4];
    char first_colon[2];
    char minute[4];
    char second_colon[2];
    char second[4];
    char meridian[3]; /* "AM", "PM"; empty in 24h */
    char day[4];      /* the calendar icon's day of the month */
    char date[16];    /* "Jan, Mon" */
    uint8_t colon_opacity;
} ClockTexts;

/* pre: a known format, month 1-12, weekday 1-7. */
void clock_texts_of(const DateTime* local, TimeSettingTimeFormat format, bool show_seconds, bool blink_colons,
    ClockTexts* out);

int32_t clock_entry(void* args);
