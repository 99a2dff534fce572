/* The ISO 8601 reader behind "POST /api/time/timestamp" and the "date" command, on any text.
 *
 * A text taken gives a valid UTC date-time (fields in range, a day that exists), and that
 * date-time written back and read again is the same. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datetime/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DateTime out{};
    if(!datetime_parse_timestamp(text.c_str(), &out)) return 0;
    const utz_date_t& date = out.date;
    const utz_time_t& time = out.time;
    /* The offset may move the date a day outside the years written. */
    if(date.year < 1999 || date.year > 2256) abort();
    if(date.month < 1 || date.month > 12) abort();
    if(date.dayofmonth < 1 ||
       date.dayofmonth > datetime_get_days_per_month(datetime_is_leap_year(date.year), date.month)) {
        abort();
    }
    if(time.hour > 23 || time.minute > 59 || time.second > 59) abort();

    LocalTime utc{out, {}};
    char written[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&utc, written);
    DateTime again{};
    if(date.year >= 2000 && date.year <= 2255) {
        if(!datetime_parse_timestamp(written, &again)) abort();
        if(datetime_datetime_to_timestamp(&again) != datetime_datetime_to_timestamp(&out)) abort();
    }
    return 0;
}
