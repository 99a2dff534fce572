/* Time-zone rules: a compact built-in table of named zones, each with a standard offset, an
 * abbreviation format and daylight-saving rules, from which the UTC offset and abbreviation of a
 * zone at any date-time of the years 2000 to 2255 are computed.
 *
 * Also the small calendar helpers the rules need (checked date and time construction, weekday,
 * adding an offset to a date-time). All functions are pure apart from a one-entry cache of the
 * last zone's rules for a year; none blocks and none allocates, so they may be called from any
 * thread. */
#pragma once

#include <cstddef>
#include <cstdint>

#define UTZ_YEAR_MIN 2000u
#define UTZ_YEAR_MAX 2255u
/* The longest zone name with its terminating zero; longer names never match a zone. */
#define UTZ_ZONE_NAME_MAX_SIZE 17u
/* Rules of one zone that may start within one year. */
#define UTZ_RULES_PER_YEAR_MAX 4u

typedef struct {
    uint16_t year;       /* full year */
    uint8_t month;       /* 1-12 */
    uint8_t dayofmonth;  /* 1-31 */
    uint8_t dayofweek;   /* 1 = Monday ... 7 = Sunday */
} utz_date_t;

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} utz_time_t;

/* The time-zone library's date-time; UTC unless a function says otherwise. */
typedef struct {
    utz_date_t date;
    utz_time_t time;
} DateTime;

/* An offset of hours x 60 + minutes minutes: minutes are always added, so -03:30 is
 * hours -4 and minutes 30. */
typedef struct {
    uint8_t minutes; /* 0-59 */
    int8_t hours;
} utz_offset_t;

/* Packed entries of the zone table (layout in utz/zone_table.h). */
struct UtzPackedZone;
struct UtzPackedRule;

/* One rule of a zone, unpacked for a year. */
typedef struct {
    DateTime datetime;       /* start of the rule in that year */
    bool is_local_time;      /* datetime is local standard time, else UTC */
    const char* letters;     /* replaces "%s" in the abbreviation format; NULL marks an empty slot */
    uint8_t offset_hours;    /* added to the standard offset while the rule is in force */
} utz_rule_t;

/* A zone unpacked from the table. Every pointer refers to the constant table. */
typedef struct {
    const char* name;
    utz_offset_t offset;                /* standard offset */
    const struct UtzPackedRule* rules;  /* the zone's first rule */
    uint8_t rules_len;
    const char* abrev_formatter;        /* e.g. "E%sT" */
    const struct UtzPackedZone* src;    /* the packed definition */
} utz_zone_t;

/* Looks a zone up by its whole name (case-sensitive) and unpacks it. False when no zone has that
 * name; `zone_out` is then unchanged. pre: name and zone_out not NULL. */
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone_out);

/* Walks the zone names in table (alphabetical) order: NULL gives the first name, a name this
 * function returned gives the next one, the last name gives NULL. */
const char* utz_next_zone_name(const char* prev);

/* The zone's offset at the UTC date-time `datetime` (standard offset plus the rule in force) into
 * `offset_out`; returns the letters of the rule in force, "" when none. */
const char* utz_get_current_offset(const utz_zone_t* zone, const DateTime* datetime,
                                   utz_offset_t* offset_out);

/* False (out unchanged) unless year 2000-2255, month 1-12 and day within the month. Sets the
 * weekday. */
bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* out);
/* False (out unchanged) unless hour <= 23, minute and second < 60. */
bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* out);
/* The date with its weekday, unchecked. */
void utz_date_init(uint16_t year, uint8_t month, uint8_t day, utz_date_t* out);
/* The offset of sign `negative`, `hours` and `minutes` (minutes < 60) in the hours-and-positive-
 * minutes form. */
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes);

/* Moves the date-time by the offset (forwards for a positive one), date and weekday following. */
void utz_udatetime_add(DateTime* dt, const utz_offset_t* offset);
/* Moves the date-time back by the offset. */
void utz_udatetime_sub(DateTime* dt, const utz_offset_t* offset);

/* Negative, zero or positive as a is smaller than, equal to or larger than b. */
int utz_offset_cmp(const utz_offset_t* a, const utz_offset_t* b);
/* Compares year, month, day, hour, minute and second; the weekday is ignored. */
int utz_udatetime_cmp(const DateTime* a, const DateTime* b);

/* 1 = Monday ... 7 = Sunday, Gregorian calendar. */
uint8_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day);
