/*
 * Converts between calendar date-times and seconds or milliseconds since 1970, reads ISO 8601 text
 * into UTC, and prints offsets and local times. Days are the common ground: days_from_civil and
 * civil_from_days translate between a date and a day number, and the timestamp functions add or
 * split off the time of day. The millisecond functions wrap those for seconds. Parsing passes one
 * reader through date, time and offset in text order, then subtracts the offset. No state is kept
 * between calls.
 */
#include "datetime/datetime.h"

#include <cstdio>

#include "mivo/core/check.h"

namespace {

constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kMillisPerSecond = 1000;
constexpr int64_t kEpochDay = 719468; /* days from 0000-03-01 to 1970-01-01 */
constexpr uint8_t kEpochWeekday = 4;  /* 1970-01-01 was a Thursday */

/* Days since 1970-01-01 of a Gregorian date, counted in 400-year eras that start on March 1st
 * so that the leap day ends the counting year. */
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // January and February count as the last months of the year before, so 2024-02-29 is the final
    // day of counting year 2023.
    year -= month <= 2 ? 1 : 0;
    // Integer division rounds towards zero; taking off 399 first makes it round down for negative
    // years. Year -1 gives era -1 and year 399 of that era.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = unsigned(year - era * 400);
    // (153 * m + 2) / 5 is the number of days before month m, with March as 0: 0, 31, 61, 92 and
    // so on up to 337 for February.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01 the era is 4 and the day of the era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(day_of_era) - kEpochDay;
}

struct CivilDate {
    uint64_t year;
    uint8_t month;
    uint8_t day;
};

/* The inverse of days_from_civil for days from the epoch on. */
CivilDate civil_from_days(uint64_t days) {
    const uint64_t shifted = days + uint64_t(kEpochDay);
    const uint64_t era = shifted / 146097;
    const unsigned day_of_era = unsigned(shifted - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the era's
    // final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Reverses the month formula: day 336 gives 10 (January), day 337 gives 11 (February).
    const unsigned month_index = (5 * day_of_year + 2) / 153; /* 0 = March */
    const uint8_t day = uint8_t(day_of_year - (153 * month_index + 2) / 5 + 1);
    const uint8_t month = uint8_t(month_index < 10 ? month_index + 3 : month_index - 9);
    const uint64_t year = era * 400 + year_of_era + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

// The year field is filled through a 16-bit cast, so the last second of this year is the largest
// timestamp that can be converted.
constexpr uint16_t kLastYear = UINT16_MAX;
constexpr uint64_t kLastTimestamp =
    uint64_t(days_from_civil(kLastYear, 12, 31)) * kSecondsPerDay + kSecondsPerDay - 1;

/* Reads an ISO 8601 text one field at a time. */
class TextReader {
public:
    // Keeps the pointer, not a copy: the text must be NUL-terminated and outlive the reader.
    explicit TextReader(const char* text)
        : at_(text) {
    }

    bool at_end() const {
        return *at_ == '\0';
    }

    // Moves on only when the character matches, so a failed call can be used to test for an
    // optional separator.
    bool take(char c) {
        if(*at_ != c) return false;
        at_++;
        return true;
    }

    bool next_is(char c) const {
        return *at_ == c;
    }

    /* Exactly `count` decimal digits. */
    template <typename T>
    bool digits(unsigned count, T* value) {
        // The closing NUL is no digit, so a short text fails without being read past its end.
        // Digits taken before a failure are not given back. T must hold `count` digits: four fit
        // 16 bits, two fit 8.
        unsigned result = 0;
        for(unsigned i = 0; i < count; i++) {
            if(*at_ < '0' || *at_ > '9') return false;
            result = result * 10 + unsigned(*at_ - '0');
            at_++;
        }
        *value = T(result);
        return true;
    }

private:
    const char* at_;
};

bool parse_date(TextReader& reader, utz_date_t* date) {
    uint16_t year;
    uint8_t month, day;
    if(!reader.digits(4, &year)) return false;
    // The first separator settles the form: 2024-02-29 and 20240229 pass, 2024-0229 and 202402-29
    // fail.
    const bool extended = reader.take('-');
    if(!reader.digits(2, &month)) return false;
    if(extended && !reader.take('-')) return false;
    if(!reader.digits(2, &day)) return false;
    return utz_date_init_checked(year, month, day, date);
}

bool parse_time(TextReader& reader, utz_time_t* time) {
    uint8_t hour, minute, second;
    if(!reader.take('T') || !reader.digits(2, &hour)) return false;
    // Chosen apart from the date's form, so 20240229T12:00:00Z passes. Seconds are required.
    const bool extended = reader.take(':');
    if(!reader.digits(2, &minute)) return false;
    if(extended && !reader.take(':')) return false;
    if(!reader.digits(2, &second)) return false;
    return utz_time_init_checked(hour, minute, second, time);
}

bool parse_offset(TextReader& reader, utz_offset_t* offset) {
    if(reader.take('Z')) {
        *offset = utz_offset_t{.minutes = 0, .hours = 0};
        return true;
    }
    // Noted before the sign is consumed, as the reader cannot step back.
    const bool negative = reader.next_is('-');
    if(!reader.take('+') && !reader.take('-')) return false;
    uint8_t hours, minutes = 0;
    if(!reader.digits(2, &hours) || hours > 23) return false;
    // Minutes may be missing: +05, +0530 and +05:30 pass, while +05: fails for want of digits.
    if(!reader.at_end()) {
        reader.take(':');
        if(!reader.digits(2, &minutes) || minutes > 59) return false;
    }
    *offset = utz_offset_init(negative, hours, minutes);
    return true;
}

}  // namespace

bool datetime_is_leap_year(uint32_t year) {
    // 2000 is a leap year by the last rule, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint32_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    // The month indexes the table below, so one outside 1 to 12 must stop here.
    mivo_check(month >= 1 && month <= 12);
    static constexpr uint8_t kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year ? 29 : kDaysPerMonth[month - 1];
}

uint64_t datetime_datetime_to_timestamp(const DateTime* dt) {
    mivo_check(dt != nullptr);
    mivo_check(dt->date.month >= 1 && dt->date.month <= 12);
    // Only the month is checked. A day past the end of its month runs on: April 31 counts as May
    // 1.
    const int64_t days = days_from_civil(dt->date.year, dt->date.month, dt->date.dayofmonth);
    const int64_t seconds = days * int64_t(kSecondsPerDay) + dt->time.hour * 3600 +
                            dt->time.minute * 60 + dt->time.second;
    // The result is unsigned, so dates before 1970 become 0.
    return seconds < 0 ? 0 : uint64_t(seconds);
}

DateTime datetime_timestamp_to_datetime(uint64_t timestamp) {
    // Later times become the last second of year 65535, which keeps the year cast below from
    // wrapping.
    if(timestamp > kLastTimestamp) timestamp = kLastTimestamp;
    const uint64_t days = timestamp / kSecondsPerDay;
    const uint32_t second_of_day = uint32_t(timestamp % kSecondsPerDay);
    const CivilDate civil = civil_from_days(days);

    DateTime dt{};
    dt.date.year = uint16_t(civil.year);
    dt.date.month = civil.month;
    dt.date.dayofmonth = civil.day;
    // Monday is 1 and Sunday 7: day 0 gives (0 + 4 - 1) % 7 + 1 = 4, a Thursday.
    dt.date.dayofweek = uint8_t((days + kEpochWeekday - 1) % 7 + 1);
    dt.time.hour = uint8_t(second_of_day / 3600);
    dt.time.minute = uint8_t(second_of_day / 60 % 60);
    dt.time.second = uint8_t(second_of_day % 60);
    return dt;
}

uint64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* dtms) {
    mivo_check(dtms != nullptr);
    // The milliseconds are simply added, so 1000 or more carry into the next second.
    return datetime_datetime_to_timestamp(&dtms->dt) * kMillisPerSecond + dtms->millis;
}

DateTimeMs datetime_timestamp_ms_to_datetime(uint64_t timestamp_ms) {
    DateTimeMs dtms{};
    dtms.dt = datetime_timestamp_to_datetime(timestamp_ms / kMillisPerSecond);
    dtms.millis = uint16_t(timestamp_ms % kMillisPerSecond);
    return dtms;
}

// Works on a local copy, so `out` is unchanged when the text is refused. Characters left after the
// offset refuse it too.
bool datetime_parse_timestamp(const char* text, DateTime* out) {
    mivo_check(text != nullptr && out != nullptr);
    TextReader reader(text);
    DateTime local{};
    utz_offset_t offset;
    if(!parse_date(reader, &local.date) || !parse_time(reader, &local.time) ||
       !parse_offset(reader, &offset) || !reader.at_end()) {
        return false;
    }
    // Local time less its offset is UTC: 12:00:00+02:00 becomes 10:00:00.
    utz_udatetime_sub(&local, &offset);
    *out = local;
    return true;
}

void datetime_format_offset(const utz_offset_t* offset, char* buf) {
    mivo_check(offset != nullptr && buf != nullptr);
    char sign = '+';
    int hours = offset->hours;
    int minutes = offset->minutes;
    // Negative offsets hold the hours rounded down and minutes that count upwards: -03:30 is
    // stored as hours -4, minutes 30. Here -(-4 + 1) = 3 and 60 - 30 = 30 restore it.
    if(hours < 0) {
        sign = '-';
        if(minutes > 0) {
            hours = -(hours + 1);
            minutes = 60 - minutes;
        } else {
            hours = -hours;
        }
    }
    snprintf(buf, DATETIME_OFFSET_TEXT_SIZE, "%c%02hhu:%02hhu", sign, uint8_t(hours),
             uint8_t(minutes));
}

void datetime_format_timestamp(const LocalTime* local_time, char* buf) {
    mivo_check(local_time != nullptr && buf != nullptr);
    char offset_text[DATETIME_OFFSET_TEXT_SIZE];
    datetime_format_offset(&local_time->offset, offset_text);
    const DateTime& dt = local_time->dt;
    // Prints the fields as they stand, without applying the offset. `buf` must have room for
    // DATETIME_TIMESTAMP_TEXT_SIZE bytes; snprintf cuts off what does not fit.
    snprintf(buf, DATETIME_TIMESTAMP_TEXT_SIZE, "%04hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu%6s",
             dt.date.year, dt.date.month, dt.date.dayofmonth, dt.time.hour, dt.time.minute,
             dt.time.second, offset_text);
}
