/* Small helpers of the date-time tests: building date-times and printing them readably. */
#pragma once

#include <cstdio>
#include <string>

#include "utz/utz.h"

namespace datetime_test {

/* A date-time with the weekday given by hand (0 when the test does not care). */
inline DateTime make_datetime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0,
                              uint8_t minute = 0, uint8_t second = 0, uint8_t weekday = 0) {
    DateTime dt{};
    dt.date = utz_date_t{year, month, day, weekday};
    dt.time = utz_time_t{hour, minute, second};
    return dt;
}

/* "2024-03-10 10:00:00 w7" */
inline std::string show(const DateTime& dt) {
    char text[48];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u w%u", dt.date.year, dt.date.month,
             dt.date.dayofmonth, dt.time.hour, dt.time.minute, dt.time.second, dt.date.dayofweek);
    return text;
}

/* As show(), without the weekday. */
inline std::string show_no_weekday(const DateTime& dt) {
    std::string text = show(dt);
    return text.substr(0, text.rfind(' '));
}

/* "-03:30" style, from the hours-and-positive-minutes form. */
inline std::string show(const utz_offset_t& offset) {
    const int total = offset.hours * 60 + offset.minutes;
    const int magnitude = total < 0 ? -total : total;
    char text[16];
    snprintf(text, sizeof(text), "%c%02d:%02d", total < 0 ? '-' : '+', magnitude / 60,
             magnitude % 60);
    return text;
}

}  // namespace datetime_test
