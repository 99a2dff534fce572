/* The clock's texts for a local date-time and its settings. */
#include <cstdio>

#include "clock.h"
#include "mivo/core/check.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr uint8_t kColonDim = 102;
constexpr uint8_t kColonFull = 255;

} // namespace

// Fills all texts in one go from a local time that must carry a valid month and weekday. Parts
// that are not wanted stay empty strings, so a caller can show every field without asking which
// are in use.
void clock_texts_of(const DateTime* local, TimeSettingTimeFormat format, bool show_seconds, bool blink_colons,
    ClockTexts* out) {
    // Both values are used as indexes less one further down: month 1 gives "Jan" and weekday 1
    // gives "Mon". A zeroed date stops here instead of reading before the tables.
    mivo_check(local->date.month >= 1 && local->date.month <= 12);
    mivo_check(local->date.dayofweek >= 1 && local->date.dayofweek <= 7);
    *out = ClockTexts{};
    const uint8_t hour = local->time.hour;
    if(format == TimeSettingTimeFormat24h) {
        snprintf(out->hour, sizeof(out->hour), "%0*hhu", 2, hour);
    } else {
        mivo_check(format == TimeSettingTimeFormat12h);
        // Hour 0 becomes 12 AM, 12 stays 12 PM, 13 becomes 1 PM and 23 becomes 11 PM, without a
        // leading zero.
        const uint8_t shown = hour == 0 ? 12 : hour > 12 ? uint8_t(hour - 12) : hour;
        snprintf(out->hour, sizeof(out->hour), "%hhu", shown);
        snprintf(out->meridian, sizeof(out->meridian), "%s", hour <= 11 ? "AM" : "PM");
    }
    snprintf(out->first_colon, sizeof(out->first_colon), ":");
    snprintf(out->minute, sizeof(out->minute), "%02hhu", local->time.minute);
    if(show_seconds) {
        snprintf(out->second_colon, sizeof(out->second_colon), ":");
        snprintf(out->second, sizeof(out->second), "%02hhu", local->time.second);
    }
    snprintf(out->day, sizeof(out->day), "%hhu", local->date.dayofmonth);
    snprintf(out->date, sizeof(out->date), "%s, %s", kMonths[local->date.month - 1], kWeekdays[local->date.dayofweek - 1]);
    // With blinking on, odd seconds dim the colons and even ones show them in full: second 7 gives
    // 102, second 8 gives 255.
    out->colon_opacity = blink_colons && local->time.second % 2 == 1 ? kColonDim : kColonFull;
}
