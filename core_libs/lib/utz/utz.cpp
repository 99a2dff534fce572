/*
 * Finds a zone by name in a packed table and works out its UTC offset and abbreviation letters at
 * a given UTC moment. A lookup walks the name list and unpacks the match into a utz_zone_t that
 * points back into the table. utz_get_current_offset then expands the zone's rules for the year
 * into dated slots, picks the one in force and adds its hours to the standard offset. The last
 * expanded year is shared through a cache of one entry behind an atomic flag. Offset and date
 * arithmetic is done in whole minutes.
 */
#include "utz/utz.h"

#include <array>
#include <atomic>
#include <cstring>

#include "datetime/datetime.h"
#include "mivo/core/check.h"
#include "utz/zone_table.h"

namespace {

constexpr int kMinutesPerHour = 60;
constexpr int kMinutesPerDay = 24 * kMinutesPerHour;

// The minutes are always added, even to negative hours: -3:30 is held as hours -4 and minutes 30,
// and -240 + 30 = -210.
int offset_minutes(const utz_offset_t& offset) {
    return offset.hours * kMinutesPerHour + offset.minutes;
}

utz_offset_t offset_from_minutes(int minutes) {
    int hours = minutes / kMinutesPerHour;
    int rest = minutes % kMinutesPerHour;
    // C++ division rounds toward zero, so -210 gives -3 and -30; borrowing an hour makes that -4
    // and 30, the form offset_minutes expects.
    if(rest < 0) {
        rest += kMinutesPerHour;
        hours--;
    }
    mivo_check(hours >= INT8_MIN && hours <= INT8_MAX);
    return utz_offset_t{.minutes = uint8_t(rest), .hours = int8_t(hours)};
}

uint8_t days_in_month(uint16_t year, uint8_t month) {
    return datetime_get_days_per_month(datetime_is_leap_year(year), month);
}

// Neither step function updates dayofweek; datetime_add_minutes recomputes it once after the last
// step.
void date_step_forward(utz_date_t* date) {
    if(date->dayofmonth < days_in_month(date->year, date->month)) {
        date->dayofmonth++;
        return;
    }
    date->dayofmonth = 1;
    if(date->month < 12) {
        date->month++;
    } else {
        date->month = 1;
        date->year++;
    }
}

void date_step_back(utz_date_t* date) {
    if(date->dayofmonth > 1) {
        date->dayofmonth--;
        return;
    }
    if(date->month > 1) {
        date->month--;
    } else {
        date->month = 12;
        date->year--;
    }
    // Needs the new month and year first, as February's length depends on both: 1 March 2024 steps
    // back to 29 February.
    date->dayofmonth = days_in_month(date->year, date->month);
}

/* Moves the date-time by whole minutes; the seconds stay. */
void datetime_add_minutes(DateTime* dt, int minutes) {
    // 23:30 plus 90 minutes is 1410 + 90 = 1500, so the date steps one day and 60 minutes remain:
    // 01:00. The sum may also be negative, which the second loop handles.
    int minute_of_day = dt->time.hour * kMinutesPerHour + dt->time.minute + minutes;
    bool date_changed = false;
    while(minute_of_day >= kMinutesPerDay) {
        date_step_forward(&dt->date);
        minute_of_day -= kMinutesPerDay;
        date_changed = true;
    }
    while(minute_of_day < 0) {
        date_step_back(&dt->date);
        minute_of_day += kMinutesPerDay;
        date_changed = true;
    }
    dt->time.hour = uint8_t(minute_of_day / kMinutesPerHour);
    dt->time.minute = uint8_t(minute_of_day % kMinutesPerHour);
    if(date_changed) {
        dt->date.dayofweek =
            utz_dayofweek(dt->date.year, dt->date.month, dt->date.dayofmonth);
    }
}

/* ---- rules of a year ---- */

/* Slot 0 holds the rule in force when the year begins, slots 1-4 the rules that start in it;
 * slots after the last rule are empty (letters NULL). */
constexpr size_t kSlotCount = 1 + UTZ_RULES_PER_YEAR_MAX;
using YearRules = std::array<utz_rule_t, kSlotCount>;

// A rule names its day in three ways: a fixed day, the last given weekday of the month
// (on_dayofmonth is 0), or the first given weekday on or after a day. For March 2024, the last
// Friday is 31 - (7 - 5 + 7) % 7 = 29, and the first Sunday from the 8th, a Friday, is 8 + (7 - 5
// + 7) % 7 = 10. The + 7 keeps the remainder from going negative. The third form can return a day
// beyond the month's end.
uint8_t rule_day(const UtzRuleFields& rule, uint16_t year) {
    if(rule.on_dayofweek == 0) return rule.on_dayofmonth;
    if(rule.on_dayofmonth == 0) {
        const uint8_t last = days_in_month(year, rule.in_month);
        const uint8_t weekday = utz_dayofweek(year, rule.in_month, last);
        return uint8_t(last - (weekday - rule.on_dayofweek + 7) % 7);
    }
    const uint8_t weekday = utz_dayofweek(year, rule.in_month, rule.on_dayofmonth);
    return uint8_t(rule.on_dayofmonth + (rule.on_dayofweek - weekday + 7) % 7);
}

utz_rule_t rule_start(const UtzRuleFields& rule, uint16_t year) {
    utz_rule_t start{};
    utz_date_init(year, rule.in_month, 1, &start.datetime.date);
    /* Counting from the 1st also carries a day or an hour past the month's end into the next. */
    datetime_add_minutes(&start.datetime,
                         (rule_day(rule, year) - 1) * kMinutesPerDay +
                             rule.at_hours * kMinutesPerHour + rule.at_minutes);
    start.is_local_time = rule.at_is_local_time;
    // An unknown letter index gives "" and not null, because null letters mark an empty slot.
    start.letters = rule.letter < UtzLetterCount ? utz_letters[rule.letter] : "";
    start.offset_hours = rule.offset_hours;
    return start;
}

YearRules compute_year_rules(const utz_zone_t* zone, uint16_t year) {
    YearRules slots{};
    // Outside the supported years all slots stay empty, and the zone then keeps its standard
    // offset.
    if(year < UTZ_YEAR_MIN || year > UTZ_YEAR_MAX) return slots;
    const unsigned year_after_2000 = year - UTZ_YEAR_MIN;

    size_t used = 0;
    uint8_t latest_month = 0;
    size_t latest_slot = 0;
    // Matching rules fill the slots in table order, and rules beyond UTZ_RULES_PER_YEAR_MAX are
    // left out.
    for(uint8_t i = 0; i < zone->rules_len && used < UTZ_RULES_PER_YEAR_MAX; i++) {
        const UtzRuleFields rule = utz_rule_unpack(zone->rules[i]);
        if(year_after_2000 < rule.from_year || year_after_2000 > rule.to_year) continue;
        used++;
        slots[used] = rule_start(rule, year);
        // With >= the later table entry wins when two rules share a month.
        if(rule.in_month >= latest_month) {
            latest_month = rule.in_month;
            latest_slot = used;
        }
    }
    if(used > 0) {
        // The rule that starts last in the year also stands for the one carried over from the year
        // before. With rules in March and November, January and February get November's.
        slots[0] = slots[latest_slot];
        utz_date_init(year, 1, 1, &slots[0].datetime.date);
        slots[0].datetime.time = utz_time_t{};
    }
    return slots;
}

/* The last zone and year asked for. Callers on other threads (or an interrupt) that find the
 * cache in use compute their rules without it instead of waiting. */
struct YearRulesCache {
    // The key is the packed zone's address, so names that share a definition share the cached
    // slots, and a table must not change while it is in use.
    const UtzPackedZone* src = nullptr;
    uint16_t year = 0;
    YearRules slots{};
};
YearRulesCache year_rules_cache;
std::atomic_flag year_rules_cache_busy = ATOMIC_FLAG_INIT;

YearRules year_rules(const utz_zone_t* zone, uint16_t year) {
    // A null src cannot tell one zone from another, so it bypasses the cache. It is tested first
    // so that the flag is not taken on a path that never clears it. test_and_set returns true when
    // another caller holds the flag.
    if(zone->src == nullptr || year_rules_cache_busy.test_and_set(std::memory_order_acquire)) {
        return compute_year_rules(zone, year);
    }
    if(year_rules_cache.src != zone->src || year_rules_cache.year != year) {
        year_rules_cache.slots = compute_year_rules(zone, year);
        year_rules_cache.src = zone->src;
        year_rules_cache.year = year;
    }
    // Copied while the flag is still held; after the clear another caller may overwrite the cache.
    const YearRules slots = year_rules_cache.slots;
    year_rules_cache_busy.clear(std::memory_order_release);
    return slots;
}

// Stops at the first rule that has not started, so slots 1 and up must be in order of their start.
// With rules in March and November, July passes slot 1, stops at slot 2 and returns 1. A rule
// counts from its exact starting moment. Without rules the result is slot 0, whose letters are
// null.
size_t active_slot(const YearRules& slots, const DateTime& utc, const DateTime& local_standard) {
    for(size_t i = 1; i < kSlotCount; i++) {
        if(slots[i].letters == nullptr) return i - 1;
        // Local rule times are compared with standard local time, which leaves out any hours a
        // rule adds.
        const DateTime& now = slots[i].is_local_time ? local_standard : utc;
        if(utz_udatetime_cmp(&slots[i].datetime, &now) > 0) return i - 1;
    }
    return kSlotCount - 1;
}

/* ---- the name list ---- */

/* Entries are "name\0" followed by the zone definition's index; an empty name ends the list. */
const char* entry_at(const UtzZoneTable* table, const char* at) {
    const char* end = table->names + table->names_size;
    return at < end && *at != '\0' ? at : nullptr;
}

// The index byte may itself be 0, so the step is computed rather than searched for: "UTC" takes 3
// + 2 bytes. A name with no zero before the table's end gives null.
const char* entry_after(const UtzZoneTable* table, const char* name) {
    const char* end = table->names + table->names_size;
    const size_t length = strnlen(name, size_t(end - name));
    if(size_t(end - name) < length + 2) return nullptr;
    return entry_at(table, name + length + 2);
}

// The name has to be the table's own entry, not an equal string elsewhere, because the index is
// read from the byte behind its zero. All checks come before the first write, so zone_out is
// untouched on false.
bool unpack_zone(const UtzZoneTable* table, const char* name, utz_zone_t* zone_out) {
    const size_t name_length = strlen(name);
    if(name + name_length + 1 >= table->names + table->names_size) return false;
    const uint8_t index = uint8_t(name[name_length + 1]);
    if(index >= table->zones_count) return false;
    const UtzPackedZone* src = &table->zones[index];
    if(size_t(src->rules_idx) + src->rules_len > table->rules_count) return false;
    if(src->abrev_formatter >= table->abbreviations_size) return false;

    zone_out->name = name;
    zone_out->offset = offset_from_minutes(src->offset_inc_minutes * int(UTZ_MINUTES_PER_STEP));
    zone_out->rules = &table->rules[src->rules_idx];
    zone_out->rules_len = src->rules_len;
    zone_out->abrev_formatter = &table->abbreviations[src->abrev_formatter];
    zone_out->src = src;
    return true;
}

}  // namespace

/* ---- zones ---- */

bool utz_table_get_zone(const UtzZoneTable* table, const char* name, utz_zone_t* zone_out) {
    mivo_check(table != nullptr && name != nullptr && zone_out != nullptr);
    // Bounds the read of a caller's string and turns away names too long to be in use.
    if(strnlen(name, UTZ_ZONE_NAME_MAX_SIZE) >= UTZ_ZONE_NAME_MAX_SIZE) return false;
    for(const char* entry = utz_table_next_zone_name(table, nullptr); entry != nullptr;
        entry = utz_table_next_zone_name(table, entry)) {
        if(strcmp(entry, name) == 0) return unpack_zone(table, entry, zone_out);
    }
    return false;
}

const char* utz_table_next_zone_name(const UtzZoneTable* table, const char* prev) {
    mivo_check(table != nullptr);
    if(prev == nullptr) return entry_at(table, table->names);
    // prev must be a pointer this walk returned; a copy of the name crashes here.
    mivo_check(prev >= table->names && prev < table->names + table->names_size);
    return entry_after(table, prev);
}

bool utz_get_zone_by_name(const char* name, utz_zone_t* zone_out) {
    return utz_table_get_zone(&utz_zone_table, name, zone_out);
}

const char* utz_next_zone_name(const char* prev) {
    return utz_table_next_zone_name(&utz_zone_table, prev);
}

// With a standard offset of -5:00 and a rule in force adding 1 hour, -300 + 60 = -240 gives -4:00.
// The returned letters are not owned by the caller, and are "" when no rule applies.
const char* utz_get_current_offset(const utz_zone_t* zone, const DateTime* datetime,
                                   utz_offset_t* offset_out) {
    mivo_check(zone != nullptr && datetime != nullptr && offset_out != nullptr);
    int minutes = offset_minutes(zone->offset);
    const char* letters = "";
    if(zone->rules_len > 0) {
        // The year is that of the UTC date, even when the local date already lies in the
        // neighbouring year.
        const YearRules slots = year_rules(zone, datetime->date.year);
        DateTime local_standard = *datetime;
        utz_udatetime_add(&local_standard, &zone->offset);
        const utz_rule_t& active = slots[active_slot(slots, *datetime, local_standard)];
        /* A zone whose rules all lie in other years keeps its standard time. */
        if(active.letters != nullptr) {
            minutes += active.offset_hours * kMinutesPerHour;
            letters = active.letters;
        }
    }
    *offset_out = offset_from_minutes(minutes);
    return letters;
}

/* ---- calendar ---- */

uint8_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day) {
    mivo_check(month >= 1 && month <= 12);
    static constexpr uint8_t kMonthShift[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year. For 1 March 2024 the sum is 1 + 2024 + 506 - 20 + 5 + 2 = 2518, and 2518 % 7 =
    // 5, a Friday.
    const int a = month < 3 ? int(year) - 1 : int(year);
    /* The full Gregorian sum, a / 400 included: it changes between January 2000 (a = 1999) and
     * March 2000. 0 is Sunday. */
    int weekday = (day + a + a / 4 - a / 100 + a / 400 + kMonthShift[month - 1]) % 7;
    if(weekday < 0) weekday += 7;
    // Sunday becomes 7, so weekdays run from 1 for Monday and leave 0 free to mean "no weekday" in
    // a rule.
    return weekday == 0 ? 7 : uint8_t(weekday);
}

// A bad month crashes in utz_dayofweek, but the day is not compared with the month's length;
// utz_date_init_checked does that and returns false instead.
void utz_date_init(uint16_t year, uint8_t month, uint8_t day, utz_date_t* out) {
    mivo_check(out != nullptr);
    out->year = year;
    out->month = month;
    out->dayofmonth = day;
    out->dayofweek = utz_dayofweek(year, month, day);
}

bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* out) {
    mivo_check(out != nullptr);
    if(year < UTZ_YEAR_MIN || year > UTZ_YEAR_MAX) return false;
    // Tested before the day, as the month's length is only asked for a valid month.
    if(month < 1 || month > 12) return false;
    if(day < 1 || day > days_in_month(year, month)) return false;
    utz_date_init(year, month, day, out);
    return true;
}

bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* out) {
    mivo_check(out != nullptr);
    if(hour > 23 || minute > 59 || second > 59) return false;
    *out = utz_time_t{.hour = hour, .minute = minute, .second = second};
    return true;
}

// The sign covers hours and minutes together: negative 3:30 is -210, stored as -4 and 30. Hours
// that do not fit int8_t crash in offset_from_minutes.
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes) {
    mivo_check(minutes < kMinutesPerHour);
    const int total = hours * kMinutesPerHour + minutes;
    return offset_from_minutes(negative ? -total : total);
}

// Takes UTC to local time for a zone's offset; utz_udatetime_sub goes the other way. Both carry
// into the date and weekday.
void utz_udatetime_add(DateTime* dt, const utz_offset_t* offset) {
    mivo_check(dt != nullptr && offset != nullptr);
    datetime_add_minutes(dt, offset_minutes(*offset));
}

void utz_udatetime_sub(DateTime* dt, const utz_offset_t* offset) {
    mivo_check(dt != nullptr && offset != nullptr);
    datetime_add_minutes(dt, -offset_minutes(*offset));
}

int utz_offset_cmp(const utz_offset_t* a, const utz_offset_t* b) {
    mivo_check(a != nullptr && b != nullptr);
    return offset_minutes(*a) - offset_minutes(*b);
}

// Only the sign has meaning, since the result is the difference of the first unequal field: 02:00
// against 01:59 on one day gives 1. The weekday is left out because it follows from the date.
int utz_udatetime_cmp(const DateTime* a, const DateTime* b) {
    mivo_check(a != nullptr && b != nullptr);
    const int fields_a[] = {a->date.year, a->date.month, a->date.dayofmonth,
                            a->time.hour, a->time.minute, a->time.second};
    const int fields_b[] = {b->date.year, b->date.month, b->date.dayofmonth,
                            b->time.hour, b->time.minute, b->time.second};
    for(size_t i = 0; i < std::size(fields_a); i++) {
        if(fields_a[i] != fields_b[i]) return fields_a[i] - fields_b[i];
    }
    return 0;
}
