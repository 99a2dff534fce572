/* Calendar arithmetic between UNIX timestamps and UTC date-times, and ISO 8601 texts.
 *
 * Timestamps are seconds (or milliseconds) since 1970-01-01 00:00:00 UTC, always 64 bits wide.
 * Pure functions: no allocation, no blocking, callable from any thread. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utz/utz.h"

/* "YYYY-MM-DDThh:mm:ss+hh:mm" and its terminating zero, with room for a wider offset. */
#define DATETIME_TIMESTAMP_TEXT_SIZE 27u
/* "+hh:mm" and its terminating zero, with room for three-digit hours. */
#define DATETIME_OFFSET_TEXT_SIZE 8u

typedef struct {
    DateTime dt;
    uint16_t millis; /* 0-999 */
} DateTimeMs;

/* A local date-time and the offset from UTC that it includes. */
typedef struct {
    DateTime dt;
    utz_offset_t offset;
} LocalTime;

bool datetime_is_leap_year(uint32_t year);
uint16_t datetime_get_days_per_year(uint32_t year);
/* pre: month 1-12. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/* Seconds since the epoch; date-times before 1970 give 0. pre: month 1-12. */
uint64_t datetime_datetime_to_timestamp(const DateTime* dt);
/* The UTC date-time with its weekday. Timestamps past the last second of the year 65535 give
 * that second. */
DateTime datetime_timestamp_to_datetime(uint64_t timestamp);

uint64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* dtms);
DateTimeMs datetime_timestamp_ms_to_datetime(uint64_t timestamp_ms);

/* Parses an ISO 8601 date-time with its offset into UTC: "2024-03-10T12:00:00+02:00" or the
 * basic form "20240310T120000Z". Every field has its full number of digits; the date lies in
 * 2000-2255; the offset ("Z", or a sign, hours and optional minutes) is required; nothing may
 * follow it. False, `out` unchanged, for any other text. */
bool datetime_parse_timestamp(const char* text, DateTime* out);

/* "2024-01-05T07:08:09+01:00" into `buf` of DATETIME_TIMESTAMP_TEXT_SIZE bytes. */
void datetime_format_timestamp(const LocalTime* local_time, char* buf);
/* "+01:00", "-03:30" into `buf` of DATETIME_OFFSET_TEXT_SIZE bytes. */
void datetime_format_offset(const utz_offset_t* offset, char* buf);
