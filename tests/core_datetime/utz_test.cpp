/*
 * Checks the date-time library from the bottom up: calendar and clock validation, offsets and
 * their arithmetic, then zones. A zone lookup turns a name into a zone record, and
 * utz_get_current_offset combines that record with a UTC time to fill in an offset and return the
 * letters of the rule in force. The first zone tests use the built-in table; the UtzRuleTable
 * fixture puts a hand-made table with unusual rule patterns through the same offset call. The last
 * test makes the calls from several threads at once.
 */
#include "utz/utz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datetime/datetime.h"
#include "datetime_test_util.h"
#include "utz/zone_table.h"

using datetime_test::make_datetime;
using datetime_test::show;

namespace {

// A failed lookup is recorded with EXPECT_TRUE, because gtest's ASSERT macros return without a
// value and cannot be used in a function that returns one. The caller then goes on with whatever
// is in the zone, which starts zero-filled.
utz_zone_t zone_named(const char* name) {
    utz_zone_t zone{};
    EXPECT_TRUE(utz_get_zone_by_name(name, &zone)) << name;
    return zone;
}

TEST(UtzCalendar, WeekdayOfEveryDayOfTheRange) {
    /* 2000-01-01 was a Saturday, and every day moves the weekday on by one. */
    unsigned day = 0;
    // The counter day runs on across months and years, so one wrong month length or leap year
    // would shift the weekdays after it. Weekdays go from 1 for Monday to 7 for Sunday: day 0
    // gives (5 + 0) % 7 + 1 = 6, Saturday, day 1 gives 7 and day 2 wraps to 1.
    for(unsigned year = 2000; year <= 2255; year++) {
        for(uint8_t month = 1; month <= 12; month++) {
            const uint8_t days = datetime_get_days_per_month(datetime_is_leap_year(year), month);
            for(uint8_t dom = 1; dom <= days; dom++, day++) {
                ASSERT_EQ(utz_dayofweek(uint16_t(year), month, dom), (5 + day) % 7 + 1)
                    << year << "-" << int(month) << "-" << int(dom);
            }
        }
    }
}

TEST(UtzCalendar, CheckedDates) {
    struct Case {
        uint16_t year;
        uint8_t month, day;
        bool valid;
        uint8_t weekday;
    };
    // The first and last days of the range 2000 to 2255 are accepted, and the days next to them
    // are refused. 2100 is divisible by 100 but not by 400, so unlike 2024 it has no 29 February.
    const Case cases[] = {
        {2000, 1, 1, true, 6},    {2255, 12, 31, true, 1}, {2024, 2, 29, true, 4},
        {1999, 12, 31, false, 0}, {2256, 1, 1, false, 0},  {2023, 2, 29, false, 0},
        {2100, 2, 29, false, 0},  {2024, 4, 31, false, 0}, {2024, 0, 1, false, 0},
        {2024, 13, 1, false, 0},  {2024, 1, 0, false, 0},  {2024, 1, 32, false, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << int(c.month) << "-" << int(c.day));
        // Year 1 appears in no row, so a refused date can be seen to leave the output untouched.
        utz_date_t date = {1, 2, 3, 4};
        EXPECT_EQ(utz_date_init_checked(c.year, c.month, c.day, &date), c.valid);
        if(c.valid) {
            EXPECT_EQ(date.year, c.year);
            EXPECT_EQ(date.month, c.month);
            EXPECT_EQ(date.dayofmonth, c.day);
            EXPECT_EQ(date.dayofweek, c.weekday);
        } else {
            EXPECT_EQ(date.year, 1);
            EXPECT_EQ(date.dayofweek, 4);
        }
    }
}

TEST(UtzCalendar, CheckedTimes) {
    struct Case {
        uint8_t hour, minute, second;
        bool valid;
    };
    const Case cases[] = {{0, 0, 0, true},    {23, 59, 59, true}, {24, 0, 0, false},
                          {12, 60, 0, false}, {12, 0, 60, false}};
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.hour) << ":" << int(c.minute) << ":" << int(c.second));
        // No row contains a 7, so a field that still holds 7 was not written. A refused time must
        // leave all three fields alone, including those in range, such as the hour in 12:60:00.
        utz_time_t time = {7, 7, 7};
        EXPECT_EQ(utz_time_init_checked(c.hour, c.minute, c.second, &time), c.valid);
        EXPECT_EQ(time.hour, c.valid ? c.hour : 7);
        EXPECT_EQ(time.minute, c.valid ? c.minute : 7);
        EXPECT_EQ(time.second, c.valid ? c.second : 7);
    }
}

// The hours are rounded down and the minutes kept positive, so -03:30 becomes -4 hours and 30
// minutes (-240 + 30 = -210) and -00:45 becomes -1 hour and 15 minutes. In this form, comparing
// the hours first and then the minutes gives the true order.
TEST(UtzOffset, InitGivesHoursAndPositiveMinutesInOrder) {
    struct Case {
        bool negative;
        uint8_t hours, minutes;
        int8_t expect_hours;
        uint8_t expect_minutes;
    };
    /* In ascending order, so each also compares below the next. */
    const Case cases[] = {
        {true, 12, 0, -12, 0}, {true, 3, 30, -4, 30}, {true, 3, 0, -3, 0},
        {true, 0, 45, -1, 15}, {false, 0, 0, 0, 0},   {false, 5, 30, 5, 30},
        {false, 5, 45, 5, 45}, {false, 14, 0, 14, 0},
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << (c.negative ? "-" : "+") << int(c.hours) << ":" << int(c.minutes));
        const utz_offset_t offset = utz_offset_init(c.negative, c.hours, c.minutes);
        EXPECT_EQ(offset.hours, c.expect_hours);
        EXPECT_EQ(offset.minutes, c.expect_minutes);
        EXPECT_EQ(utz_offset_cmp(&offset, &offset), 0);
        if(i + 1 < std::size(cases)) {
            const Case& n = cases[i + 1];
            const utz_offset_t next = utz_offset_init(n.negative, n.hours, n.minutes);
            EXPECT_LT(utz_offset_cmp(&offset, &next), 0);
            EXPECT_GT(utz_offset_cmp(&next, &offset), 0);
        }
    }
}

TEST(UtzDateTime, AddingAnOffsetCarriesAcrossDaysMonthsAndYears) {
    struct Case {
        DateTime start;
        utz_offset_t offset;
        const char* result;
    };
    // The offsets are in stored form, so 30 minutes with -1 hours means -00:30. The row from
    // 2000-01-01 lands in 1999, a year that utz_date_init_checked refuses, but the arithmetic
    // still has to carry into it. In the 36-hour row, 12 hours lead from 28 February 12:00 to the
    // start of the 29th, and 24 more to 1 March.
    const Case cases[] = {
        {make_datetime(2024, 12, 31, 23, 30, 15, 2), {.minutes = 0, .hours = 1}, "2025-01-01 00:30:15 w3"},
        {make_datetime(2024, 12, 31, 23, 30, 15, 2), {.minutes = 45, .hours = 0}, "2025-01-01 00:15:15 w3"},
        {make_datetime(2024, 3, 1, 0, 15, 0, 5), {.minutes = 30, .hours = -1}, "2024-02-29 23:45:00 w4"},
        {make_datetime(2023, 3, 1, 0, 15, 0, 3), {.minutes = 30, .hours = -1}, "2023-02-28 23:45:00 w2"},
        {make_datetime(2000, 1, 1, 0, 0, 0, 6), {.minutes = 30, .hours = -4}, "1999-12-31 20:30:00 w5"},
        {make_datetime(2024, 6, 30, 20, 0, 0, 7), {.minutes = 45, .hours = 5}, "2024-07-01 01:45:00 w1"},
        {make_datetime(2024, 6, 15, 12, 0, 0, 6), {.minutes = 0, .hours = 0}, "2024-06-15 12:00:00 w6"},
        /* more than a day either way */
        {make_datetime(2024, 2, 28, 12, 0, 0, 3), {.minutes = 0, .hours = 36}, "2024-03-01 00:00:00 w5"},
        {make_datetime(2024, 3, 1, 12, 0, 0, 5), {.minutes = 0, .hours = -60}, "2024-02-28 00:00:00 w3"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(show(c.start) + " " + show(c.offset));
        DateTime dt = c.start;
        utz_udatetime_add(&dt, &c.offset);
        EXPECT_EQ(show(dt), c.result);
        // Subtracting must undo the addition, and since show() prints the weekday, that has to
        // come back as well.
        utz_udatetime_sub(&dt, &c.offset);
        EXPECT_EQ(show(dt), show(c.start));
    }
}

TEST(UtzDateTime, CompareGoesFieldByFieldAndIgnoresTheWeekday) {
    const DateTime base = make_datetime(2024, 6, 15, 12, 30, 30, 6);
    // In the first five dates the deciding field is larger than in base while the fields below it
    // are smaller: 2025-01-01 00:00:00 is later than 2024-06-15 12:30:30 although its month, day
    // and time are lower. A comparison that weighed a lower field first would fail here.
    const DateTime later[] = {
        make_datetime(2025, 1, 1, 0, 0, 0),     make_datetime(2024, 7, 1, 0, 0, 0),
        make_datetime(2024, 6, 16, 0, 0, 0),    make_datetime(2024, 6, 15, 13, 0, 0),
        make_datetime(2024, 6, 15, 12, 31, 0),  make_datetime(2024, 6, 15, 12, 30, 31),
    };
    for(const DateTime& other : later) {
        SCOPED_TRACE(show(other));
        EXPECT_LT(utz_udatetime_cmp(&base, &other), 0);
        EXPECT_GT(utz_udatetime_cmp(&other, &base), 0);
    }
    const DateTime same_other_weekday = make_datetime(2024, 6, 15, 12, 30, 30, 1);
    EXPECT_EQ(utz_udatetime_cmp(&base, &same_other_weekday), 0);
}

TEST(UtzZones, NamesWalkInOrderAndEachNameFindsItsZone) {
    std::vector<std::string> names;
    for(const char* name = utz_next_zone_name(nullptr); name != nullptr; name = utz_next_zone_name(name)) {
        utz_zone_t zone{};
        ASSERT_TRUE(utz_get_zone_by_name(name, &zone)) << name;
        // Both sides are char pointers, so this compares addresses: the zone must point at the
        // very name the walk returned, not at a copy of it.
        EXPECT_EQ(zone.name, name);
        EXPECT_NE(zone.src, nullptr);
        if(!names.empty()) {
            // Here the left side is a std::string, so the text is compared; strictly less also
            // rules out duplicates.
            EXPECT_LT(names.back(), name);
        }
        names.push_back(name);
    }
    ASSERT_EQ(names.size(), 115u);
    EXPECT_EQ(names.front(), "Adak");
    EXPECT_EQ(names.back(), "Zhengzhou");
    EXPECT_NE(std::find(names.begin(), names.end(), "Washington, D.C."), names.end());
}

TEST(UtzZones, UniversalIsPlainUtc) {
    const utz_zone_t zone = zone_named("Universal");
    EXPECT_STREQ(zone.name, "Universal");
    EXPECT_STREQ(zone.abrev_formatter, "UTC");
    EXPECT_EQ(zone.rules_len, 0);
    const DateTime dt = make_datetime(2024, 7, 1, 12, 0, 0);
    // The offset starts at 9 hours 9 minutes because a zero start would hide a missing write. A
    // zone without rules must still fill it in, and must return an empty string rather than null
    // for the letters.
    utz_offset_t offset = {.minutes = 9, .hours = 9};
    EXPECT_STREQ(utz_get_current_offset(&zone, &dt, &offset), "");
    EXPECT_EQ(show(offset), "+00:00");
}

TEST(UtzZones, OnlyWholeNamesMatch) {
    // Matching is exact in length and case: prefixes of real names such as Lon and Washington
    // fail, and so do real names with a space or letters added.
    const char* const names[] = {"", "Lon", "Londonderry", "london", "London ", " London",
                                 "Washington, D.C.x", "Washington", "A name far longer than any zone"};
    for(const char* name : names) {
        SCOPED_TRACE(name);
        utz_zone_t zone{};
        zone.name = "untouched";
        EXPECT_FALSE(utz_get_zone_by_name(name, &zone));
        EXPECT_STREQ(zone.name, "untouched");
    }
}

TEST(UtzZones, CitiesOfOneZoneShareItsDefinition) {
    const std::vector<std::vector<const char*>> groups = {
        {"Chicago", "Houston"},
        {"Costa Rica", "Regina"},
        {"Inland Empire", "Los Angeles", "San Francisco", "Tijuana"},
        {"Guadalajara", "Mexico City"},
        {"Atlanta", "Boston", "Miami", "New York", "Philadelphia", "Washington, D.C."},
        {"Belo Horizonte", "Rio de Janeiro", "Sao Paulo"},
        {"Baghdad", "Kuwait"},
        {"Karachi", "Lahore"},
        {"Krasnoyarsk", "Novosibirsk"},
        {"Beijing", "Taipei", "Zhengzhou"},
        {"Amsterdam", "Belgrade", "Berlin", "Brussels", "Madrid", "Milan", "Rome", "Sarajevo"},
        {"Athens", "Helsinki", "Kyiv"},
        {"Ankara", "Istanbul"},
        {"Minsk", "Moscow"},
    };
    std::set<const UtzPackedZone*> shared;
    for(const auto& group : groups) {
        const utz_zone_t first = zone_named(group[0]);
        for(const char* name : group) {
            SCOPED_TRACE(name);
            // src points to the packed zone itself, so sharing is checked by address; two separate
            // definitions with equal contents would fail.
            EXPECT_EQ(zone_named(name).src, first.src);
        }
        // The insertion fails if two groups have the same definition, so the groups must also
        // differ from one another.
        EXPECT_TRUE(shared.insert(first.src).second) << group[0];
    }
    /* Every other name has a definition of its own. */
    std::set<const UtzPackedZone*> all;
    size_t names = 0;
    for(const char* name = utz_next_zone_name(nullptr); name != nullptr; name = utz_next_zone_name(name)) {
        all.insert(zone_named(name).src);
        names++;
    }
    // The 14 groups hold 43 names, so 29 of the names add no definition of their own: 115 - 29 =
    // 86.
    EXPECT_EQ(all.size(), 86u);
    EXPECT_EQ(names, 115u);
}

/* Moments on both sides of daylight-saving changes, worked out from each region's rules. */
TEST(UtzZones, OffsetsAroundTheChanges) {
    struct Case {
        const char* zone;
        DateTime utc;
        const char* offset;
        const char* letters;
    };
    // A change is tested as two moments one second apart, the last under the old offset and the
    // first under the new. The local hour is converted with the offset in force before the change:
    // in New York 02:00 is 07:00 UTC in March, at -05:00, but 06:00 UTC in November, at -04:00.
    // Sydney's changes fall on the previous UTC day, as 02:00 on 6 October at +10:00 is 16:00 on 5
    // October.
    const Case cases[] = {
        /* United States: 2nd Sunday of March 02:00, 1st Sunday of November 02:00 local */
        {"New York", make_datetime(2024, 1, 15, 12, 0, 0), "-05:00", "S"},
        {"New York", make_datetime(2024, 3, 10, 6, 59, 59), "-05:00", "S"},
        {"New York", make_datetime(2024, 3, 10, 7, 0, 0), "-04:00", "D"},
        {"New York", make_datetime(2024, 11, 3, 5, 59, 59), "-04:00", "D"},
        {"New York", make_datetime(2024, 11, 3, 6, 0, 0), "-05:00", "S"},
        {"Chicago", make_datetime(2024, 3, 10, 7, 59, 59), "-06:00", "S"},
        {"Chicago", make_datetime(2024, 3, 10, 8, 0, 0), "-05:00", "D"},
        {"St Johns", make_datetime(2024, 3, 10, 5, 29, 59), "-03:30", "S"},
        {"St Johns", make_datetime(2024, 3, 10, 5, 30, 0), "-02:30", "D"},
        {"St Johns", make_datetime(2024, 11, 3, 4, 29, 59), "-02:30", "D"},
        {"St Johns", make_datetime(2024, 11, 3, 4, 30, 0), "-03:30", "S"},
        {"Phoenix", make_datetime(2024, 7, 1, 12, 0, 0), "-07:00", ""},
        /* Europe: last Sunday of March and of October, 01:00 UTC */
        {"London", make_datetime(2024, 3, 31, 0, 59, 59), "+00:00", "GMT"},
        {"London", make_datetime(2024, 3, 31, 1, 0, 0), "+01:00", "BST"},
        {"London", make_datetime(2024, 10, 27, 0, 59, 59), "+01:00", "BST"},
        {"London", make_datetime(2024, 10, 27, 1, 0, 0), "+00:00", "GMT"},
        {"Berlin", make_datetime(2024, 1, 1, 0, 0, 0), "+01:00", ""},
        {"Berlin", make_datetime(2024, 7, 1, 0, 0, 0), "+02:00", "S"},
        {"Kyiv", make_datetime(2024, 7, 1, 0, 0, 0), "+03:00", "S"},
        {"Azores", make_datetime(2024, 7, 1, 0, 0, 0), "+00:00", "S"},
        {"Godthab", make_datetime(2024, 12, 1, 0, 0, 0), "-02:00", ""},
        /* Southern hemisphere: summer time over the new year */
        {"Sydney", make_datetime(2024, 1, 15, 0, 0, 0), "+11:00", "D"},
        {"Sydney", make_datetime(2024, 4, 6, 15, 59, 59), "+11:00", "D"},
        {"Sydney", make_datetime(2024, 4, 6, 16, 0, 0), "+10:00", "S"},
        {"Sydney", make_datetime(2024, 10, 5, 15, 59, 59), "+10:00", "S"},
        {"Sydney", make_datetime(2024, 10, 5, 16, 0, 0), "+11:00", "D"},
        {"Sydney", make_datetime(2024, 12, 31, 23, 59, 59), "+11:00", "D"},
        {"Adelaide", make_datetime(2024, 1, 15, 0, 0, 0), "+10:30", "D"},
        {"Brisbane", make_datetime(2024, 1, 15, 0, 0, 0), "+10:00", ""},
        {"Auckland", make_datetime(2024, 4, 6, 13, 59, 59), "+13:00", "D"},
        {"Auckland", make_datetime(2024, 4, 6, 14, 0, 0), "+12:00", "S"},
        {"Auckland", make_datetime(2024, 9, 28, 13, 59, 59), "+12:00", "S"},
        {"Auckland", make_datetime(2024, 9, 28, 14, 0, 0), "+13:00", "D"},
        {"Santiago", make_datetime(2024, 4, 7, 2, 59, 59), "-03:00", "S"},
        {"Santiago", make_datetime(2024, 4, 7, 3, 0, 0), "-04:00", ""},
        {"Santiago", make_datetime(2024, 9, 8, 3, 59, 59), "-04:00", ""},
        {"Santiago", make_datetime(2024, 9, 8, 4, 0, 0), "-03:00", "S"},
        /* Middle East */
        {"Cairo", make_datetime(2024, 4, 25, 21, 59, 59), "+02:00", ""},
        {"Cairo", make_datetime(2024, 4, 25, 22, 0, 0), "+03:00", "S"},
        {"Cairo", make_datetime(2024, 10, 31, 20, 59, 59), "+03:00", "S"},
        {"Cairo", make_datetime(2024, 10, 31, 21, 0, 0), "+02:00", ""},
        {"Beirut", make_datetime(2024, 3, 30, 21, 59, 59), "+02:00", ""},
        {"Beirut", make_datetime(2024, 3, 30, 22, 0, 0), "+03:00", "S"},
        {"Beirut", make_datetime(2024, 10, 26, 20, 59, 59), "+03:00", "S"},
        {"Beirut", make_datetime(2024, 10, 26, 21, 0, 0), "+02:00", ""},
        {"Jerusalem", make_datetime(2024, 3, 28, 23, 59, 59), "+02:00", "S"},
        {"Jerusalem", make_datetime(2024, 3, 29, 0, 0, 0), "+03:00", "D"},
        {"Jerusalem", make_datetime(2024, 10, 26, 22, 59, 59), "+03:00", "D"},
        {"Jerusalem", make_datetime(2024, 10, 26, 23, 0, 0), "+02:00", "S"},
        /* Zones off the hour, without rules */
        {"Katmandu", make_datetime(2024, 7, 1, 0, 0, 0), "+05:45", ""},
        {"Tehran", make_datetime(2024, 7, 1, 0, 0, 0), "+03:30", ""},
        {"Delhi", make_datetime(2024, 7, 1, 0, 0, 0), "+05:30", ""},
        {"Tongatapu", make_datetime(2024, 7, 1, 0, 0, 0), "+13:00", ""},
        {"Midway", make_datetime(2024, 7, 1, 0, 0, 0), "-11:00", ""},
        /* far years use the same rules */
        {"New York", make_datetime(2255, 3, 11, 6, 59, 59), "-05:00", "S"},
        {"New York", make_datetime(2255, 3, 11, 7, 0, 0), "-04:00", "D"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + show(c.utc));
        const utz_zone_t zone = zone_named(c.zone);
        utz_offset_t offset{};
        EXPECT_STREQ(utz_get_current_offset(&zone, &c.utc, &offset), c.letters);
        EXPECT_EQ(show(offset), c.offset);
        // show() works from the total of hours and minutes, so 4 hours and 90 minutes would also
        // print as +05:30; this line checks that the minutes stay below an hour.
        EXPECT_LT(offset.minutes, 60);
    }
}

/* A small table of made-up zones whose rules the built-in table does not have. */
class UtzRuleTable : public testing::Test {
protected:
    // An entry is a name, a zero and the index of its zone in zones_. The entries are in name
    // order, which differs from the zone order: Ranged comes second but uses zone 2.
    static constexpr char kNames[] = "Four\0\x00" "Ranged\0\x02" "Two\0\x01";
    static constexpr char kAbbreviations[] = "T%sT";

    // Builds a rule that starts on a fixed day of the month; save is the number of hours it adds
    // to the zone's standard offset. The years keep their defaults, under which the tests expect
    // the rules to hold in 2030 and 2031.
    static constexpr UtzRuleFields fixed(uint8_t month, uint8_t day, uint8_t hour, bool local,
                                         uint8_t letter, uint8_t save) {
        UtzRuleFields rule;
        rule.in_month = month;
        rule.on_dayofmonth = day;
        rule.at_hours = hour;
        rule.at_is_local_time = local;
        rule.letter = letter;
        rule.offset_hours = save;
        return rule;
    }
    // Years are counted from 2000, so 10 to 19 means 2010 to 2019, and 255 means 2255.
    static constexpr UtzRuleFields years(UtzRuleFields rule, uint8_t from, uint8_t to) {
        rule.from_year = from;
        rule.to_year = to;
        return rule;
    }

    // The zones share this one array, and each takes a run of it through rules_idx and rules_len:
    // Four has rules 0 to 3, Two 4 and 5, Ranged 6 and 7. A rule inserted in the middle shifts the
    // indexes of the zones after it.
    const UtzPackedRule rules_[8] = {
        /* Four: four changes a year, at 00:00 UTC */
        utz_rule_pack(fixed(2, 1, 0, false, UtzLetterD, 1)),
        utz_rule_pack(fixed(5, 1, 0, false, UtzLetterS, 0)),
        utz_rule_pack(fixed(8, 1, 0, false, UtzLetterD, 2)),
        utz_rule_pack(fixed(11, 1, 0, false, UtzLetterD, 3)),
        /* Two: two changes a year, at 02:00 local standard time (UTC+1) */
        utz_rule_pack(fixed(3, 1, 2, true, UtzLetterD, 1)),
        utz_rule_pack(fixed(10, 1, 2, true, UtzLetterS, 0)),
        /* Ranged: April rule 2010-2019, October rule 2015 on */
        utz_rule_pack(years(fixed(4, 1, 0, false, UtzLetterD, 1), 10, 19)),
        utz_rule_pack(years(fixed(10, 1, 0, false, UtzLetterS, 0), 15, 255)),
    };
    // offset_inc_minutes counts steps of 15 minutes: 4 is +01:00 for Two and -8 is -02:00 for
    // Ranged. The three zones share the one format at the start of kAbbreviations.
    const UtzPackedZone zones_[3] = {
        {.offset_inc_minutes = 0, .rules_idx = 0, .rules_len = 4, .reserved = 0, .abrev_formatter = 0},
        {.offset_inc_minutes = 4, .rules_idx = 4, .rules_len = 2, .reserved = 0, .abrev_formatter = 0},
        {.offset_inc_minutes = -8, .rules_idx = 6, .rules_len = 2, .reserved = 0, .abrev_formatter = 0},
    };
    // The table points into the fixture's own arrays, so it must not be used after the fixture is
    // gone.
    const UtzZoneTable table_ = {
        .names = kNames,
        .names_size = sizeof(kNames),
        .zones = zones_,
        .zones_count = 3,
        .rules = rules_,
        .rules_count = 8,
        .abbreviations = kAbbreviations,
        .abbreviations_size = sizeof(kAbbreviations),
    };

    utz_zone_t zone(const char* name) const {
        utz_zone_t zone{};
        EXPECT_TRUE(utz_table_get_zone(&table_, name, &zone)) << name;
        return zone;
    }

    // Offset and letters are joined with a space, so a moment without a rule gives a text that
    // ends in one, such as "-02:00 ".
    static std::string offset_at(const utz_zone_t& zone, const DateTime& utc) {
        utz_offset_t offset{};
        const char* letters = utz_get_current_offset(&zone, &utc, &offset);
        return show(offset) + " " + letters;
    }
};

TEST_F(UtzRuleTable, TheRuleInForceFollowsEachStart) {
    const utz_zone_t four = zone("Four");
    const utz_zone_t two = zone("Two");
    struct Case {
        const utz_zone_t* zone;
        DateTime utc;
        const char* expect;
    };
    // On 15 January none of Four's rules has started in 2030 yet, so the November rule still holds
    // and adds 3 hours. Two's hour is read in standard time for both changes: in October the
    // clocks are at +02:00, yet 02:00 still means 01:00 UTC and not 00:00.
    const Case cases[] = {
        /* the year begins under its latest rule */
        {&four, make_datetime(2030, 1, 15), "+03:00 D"},
        {&four, make_datetime(2030, 1, 31, 23, 59, 59), "+03:00 D"},
        {&four, make_datetime(2030, 2, 1), "+01:00 D"},
        {&four, make_datetime(2030, 4, 30, 23, 59, 59), "+01:00 D"},
        {&four, make_datetime(2030, 5, 1), "+00:00 S"},
        {&four, make_datetime(2030, 9, 1), "+02:00 D"},
        {&four, make_datetime(2030, 12, 15), "+03:00 D"},
        /* 02:00 local standard time is 01:00 UTC */
        {&two, make_datetime(2030, 3, 1, 0, 59, 59), "+01:00 S"},
        {&two, make_datetime(2030, 3, 1, 1, 0, 0), "+02:00 D"},
        {&two, make_datetime(2030, 10, 1, 0, 59, 59), "+02:00 D"},
        {&two, make_datetime(2030, 10, 1, 1, 0, 0), "+01:00 S"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone->name) + " " + show(c.utc));
        EXPECT_EQ(offset_at(*c.zone, c.utc), c.expect);
    }
}

// The calls alternate between the zones within one year, so rule starts worked out for one zone
// and wrongly reused for the other would show.
TEST_F(UtzRuleTable, AZoneWithFewerRulesGetsNoneOfThePreviousZones) {
    const utz_zone_t four = zone("Four");
    const utz_zone_t two = zone("Two");
    const DateTime december = make_datetime(2030, 12, 15);
    const DateTime june = make_datetime(2030, 6, 15);
    /* Four ends the year in its fourth slot; Two has only two rules in the same year. */
    EXPECT_EQ(offset_at(four, december), "+03:00 D");
    // If Four's November rule leaked in here, its 3 hours on top of Two's +01:00 would give
    // +04:00.
    EXPECT_EQ(offset_at(two, december), "+01:00 S");
    EXPECT_EQ(offset_at(four, december), "+03:00 D");
    EXPECT_EQ(offset_at(two, june), "+02:00 D");
    EXPECT_EQ(offset_at(four, june), "+00:00 S");
    /* and the next year is worked out afresh */
    EXPECT_EQ(offset_at(two, make_datetime(2031, 6, 15)), "+02:00 D");
}

TEST_F(UtzRuleTable, OnlyRulesOfTheYearCount) {
    const utz_zone_t ranged = zone("Ranged");
    struct Case {
        DateTime utc;
        const char* expect;
    };
    // Standard time is -02:00 and the April rule adds an hour. In 2012 no other rule is valid, so
    // nothing ends it and it covers January too. In 2017 the October rule ends it and also covers
    // the months before April. By 2025 the April rule has run out, and the October rule adds
    // nothing.
    const Case cases[] = {
        {make_datetime(2009, 6, 1), "-02:00 "},  /* no rule yet: standard time, no letters */
        {make_datetime(2012, 1, 1), "-01:00 D"}, /* the April rule alone holds all year */
        {make_datetime(2012, 11, 1), "-01:00 D"},
        {make_datetime(2017, 1, 1), "-02:00 S"}, /* both rules */
        {make_datetime(2017, 6, 1), "-01:00 D"},
        {make_datetime(2017, 11, 1), "-02:00 S"},
        {make_datetime(2025, 6, 1), "-02:00 S"}, /* the October rule alone */
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(show(c.utc));
        EXPECT_EQ(offset_at(ranged, c.utc), c.expect);
    }
}

TEST_F(UtzRuleTable, EntriesOutsideTheTableAreNotFound) {
    // Bad names zone 7 while zones_count is 1, so its name can be read but its zone is out of
    // reach. The entry takes 5 bytes, three letters, the zero and the index, which puts Good at
    // names + 5.
    static constexpr char names[] = "Bad\0\x07" "Good\0\x00";
    const UtzZoneTable broken = {
        .names = names,
        .names_size = sizeof(names) - 1, /* ends at its size, without a closing zero */
        .zones = zones_,
        .zones_count = 1,
        .rules = rules_,
        .rules_count = 8,
        .abbreviations = kAbbreviations,
        .abbreviations_size = sizeof(kAbbreviations),
    };
    utz_zone_t zone{};
    EXPECT_FALSE(utz_table_get_zone(&broken, "Bad", &zone));
    EXPECT_TRUE(utz_table_get_zone(&broken, "Good", &zone));
    // The inner call starts the walk and returns Bad, and the outer one steps on to Good: the walk
    // still lists a name whose zone is missing, and goes on past it.
    EXPECT_EQ(utz_table_next_zone_name(&broken, utz_table_next_zone_name(&broken, nullptr)), names + 5);
    // Good is the last entry, and the end has to be found from names_size, which leaves out the
    // literal's closing zero.
    EXPECT_EQ(utz_table_next_zone_name(&broken, names + 5), nullptr);
}

/* Threads that ask different zones at once each get their own zone's answer. */
TEST(UtzConcurrency, ParallelCallersGetTheirOwnZone) {
    const DateTime july = make_datetime(2024, 7, 1, 12, 0, 0);
    const DateTime january = make_datetime(2024, 1, 1, 12, 0, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; t++) {
        // t is captured by value because the loop variable changes while the threads run; the
        // other locals are captured by reference and stay alive until the joins below.
        threads.emplace_back([&, t] {
            const utz_zone_t new_york = zone_named("New York");
            const utz_zone_t sydney = zone_named("Sydney");
            for(int i = 0; i < 20000; i++) {
                // Even and odd threads start on opposite zones and switch on each pass, so that
                // different zones are asked for at the same time. The date changes every second
                // pass, so four passes cover the four combinations: thread 0 starts with Sydney in
                // January, then New York in January, then both in July.
                const bool pick = ((i + t) & 1) != 0;
                const DateTime& when = (i & 2) != 0 ? july : january;
                utz_offset_t offset{};
                utz_get_current_offset(pick ? &new_york : &sydney, &when, &offset);
                // when refers to one of the two dates above, so comparing addresses is enough to
                // tell July from January.
                const int expect = pick ? (&when == &july ? -4 : -5) : (&when == &july ? 10 : 11);
                if(offset.hours != expect) wrong++;
            }
        });
    }
    for(std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
