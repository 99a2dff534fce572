/* Zone lists for people: every built-in zone with its offset and abbreviation at a moment. */
#pragma once

#include <cstddef>

#include "utz/utz.h"

typedef struct {
    const char* name;
    const char* abbr_formatter; /* the zone's abbreviation format, e.g. "E%sT" */
    const char* abbr_param;     /* the letters of the rule in force, "" when none */
    utz_offset_t offset;        /* the offset in force */
} TzutilTzInfo;

typedef struct {
    TzutilTzInfo* entries; /* owned by the list: tzutil_info_list_free */
    size_t count;
} TzutilTzInfoList;

/* The named zone at the UTC date-time. False when no zone has that name. */
bool tzutil_get_info_by_name(const char* name, const DateTime* utc_datetime, TzutilTzInfo* out);

/* Every zone of the table at the UTC date-time, sorted by offset (most negative first) and then
 * by name. A listed zone that cannot be unpacked means a broken table: logged, then a crash. */
TzutilTzInfoList tzutil_compile_zone_list(const DateTime* utc_datetime);

/* Frees the entries and empties the list. */
void tzutil_info_list_free(TzutilTzInfoList* list);

/* The abbreviation, the letters put in for "%s", cut to fit `size` bytes with its zero. */
void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t size);
