/*
 * Turns zones into displayable records holding a name, the offset in force and the parts of an
 * abbreviation, for one zone or a whole table. The list is built in two walks over the table's
 * names, one to count and one to fill, and then sorted. Records borrow their texts rather than
 * copy them, so freeing a list releases just its array; tzutil_get_abbr joins the abbreviation
 * parts later.
 */
#include "utz/tzutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "utz/tzutil_i.h"

#define TAG "tzutil"

namespace {

// The zone may be a local of the caller: the pointers taken from it lead into the zone table, not
// into the struct.
void fill_info(const utz_zone_t& zone, const DateTime* utc_datetime, TzutilTzInfo* out) {
    out->name = zone.name;
    out->abbr_formatter = zone.abrev_formatter;
    out->abbr_param = utz_get_current_offset(&zone, utc_datetime, &out->offset);
}

// Offsets compare as signed minutes, so -300 sorts before 0; equal offsets fall back to byte order
// of the names.
bool info_before(const TzutilTzInfo& a, const TzutilTzInfo& b) {
    const int by_offset = utz_offset_cmp(&a.offset, &b.offset);
    if(by_offset != 0) return by_offset < 0;
    return strcmp(a.name, b.name) < 0;
}

}  // namespace

bool tzutil_get_info_by_name(const char* name, const DateTime* utc_datetime, TzutilTzInfo* out) {
    mivo_check(name != nullptr && utc_datetime != nullptr && out != nullptr);
    utz_zone_t zone;
    if(!utz_get_zone_by_name(name, &zone)) return false;
    fill_info(zone, utc_datetime, out);
    return true;
}

TzutilTzInfoList tzutil_compile_zone_list_of(const UtzZoneTable* table, const DateTime* utc_datetime) {
    mivo_check(table != nullptr && utc_datetime != nullptr);
    size_t count = 0;
    for(const char* name = utz_table_next_zone_name(table, nullptr); name != nullptr;
        name = utz_table_next_zone_name(table, name)) {
        count++;
    }

    TzutilTzInfoList list = {.entries = nullptr, .count = 0};
    // An empty table gives null entries and a count of 0, which tzutil_info_list_free accepts too.
    if(count == 0) return list;
    list.entries = static_cast<TzutilTzInfo*>(malloc(count * sizeof(TzutilTzInfo)));
    mivo_check(list.entries != nullptr);

    for(const char* name = utz_table_next_zone_name(table, nullptr); name != nullptr;
        name = utz_table_next_zone_name(table, name)) {
        utz_zone_t zone;
        if(!utz_table_get_zone(table, name, &zone)) {
            MIVO_LOG_E(TAG, "Cannot get zone %s", name);
            mivo_crash("Zone table broken");
        }
        // list.count doubles as the write index. It stays within the allocation because this walk
        // visits the same names as the counting one.
        fill_info(zone, utc_datetime, &list.entries[list.count++]);
    }
    std::sort(list.entries, list.entries + list.count, info_before);
    return list;
}

TzutilTzInfoList tzutil_compile_zone_list(const DateTime* utc_datetime) {
    return tzutil_compile_zone_list_of(&utz_zone_table, utc_datetime);
}

void tzutil_info_list_free(TzutilTzInfoList* list) {
    mivo_check(list != nullptr);
    free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t size) {
    mivo_check(info != nullptr && buf != nullptr && size > 0);
    const char* format = info->abbr_formatter;
    const char* param = info->abbr_param != nullptr ? info->abbr_param : "";
    /* Put the letters in by hand: the format is table data, never a printf format. */
    size_t at = 0;
    auto put = [&](char c) {
        // The last byte is kept for the zero: "E%sT" with "S" gives "EST" for size 4 and "ES" for
        // size 3. Characters that do not fit are dropped.
        if(at + 1 < size) buf[at++] = c;
    };
    for(const char* p = format; *p != '\0'; p++) {
        if(p[0] == '%' && p[1] == 's') {
            for(const char* l = param; *l != '\0'; l++) put(*l);
            // Skips the 's'; the loop's own step skips the '%'. A '%' before another character is
            // copied as it stands.
            p++;
        } else {
            put(*p);
        }
    }
    buf[at] = '\0';
}
