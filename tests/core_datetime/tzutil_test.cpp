/*
 * Checks the zone list and the abbreviations against the built-in zones. The list test compiles
 * the list for a UTC moment in January and compares it with the single lookup and with the walk
 * over the zone names, then compiles it again for July, when summer time changes the order. The
 * info tests take a zone's formatter and parameter and turn them into text, also with buffers that
 * are too small. A compiled list is given back with tzutil_info_list_free before its variable is
 * used again.
 */
#include "utz/tzutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "datetime_test_util.h"

using datetime_test::make_datetime;
using datetime_test::show;

namespace {

// The minutes are positive even in a negative offset, so a plain sum is right: -03:30 is held as
// -4 hours and 30 minutes, and -240 + 30 = -210.
int minutes_of(const utz_offset_t& offset) {
    return offset.hours * 60 + offset.minutes;
}

std::string abbreviation_of(const TzutilTzInfo& info) {
    char text[8];
    tzutil_get_abbr(&info, text, sizeof(text));
    return text;
}

// Stops at list.count, so a list that is too short gives a failed comparison and not a read past
// its end.
std::vector<std::string> names_of(const TzutilTzInfoList& list, size_t from, size_t count) {
    std::vector<std::string> names;
    for(size_t i = from; i < from + count && i < list.count; i++) names.push_back(list.entries[i].name);
    return names;
}

TEST(TzutilZoneList, EveryZoneOnceSortedByOffsetThenName) {
    const DateTime january = make_datetime(2024, 1, 15, 12, 0, 0);
    TzutilTzInfoList list = tzutil_compile_zone_list(&january);
    ASSERT_EQ(list.count, 115u);

    std::set<std::string> listed;
    for(size_t i = 0; i < list.count; i++) {
        const TzutilTzInfo& entry = list.entries[i];
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(listed.insert(entry.name).second);
        if(i > 0) {
            const TzutilTzInfo& before = list.entries[i - 1];
            const int a = minutes_of(before.offset), b = minutes_of(entry.offset);
            EXPECT_TRUE(a < b || (a == b && strcmp(before.name, entry.name) < 0));
        }
        /* each entry is what the single lookup says */
        TzutilTzInfo single{};
        ASSERT_TRUE(tzutil_get_info_by_name(entry.name, &january, &single));
        EXPECT_EQ(show(single.offset), show(entry.offset));
        EXPECT_STREQ(single.abbr_param, entry.abbr_param);
        EXPECT_STREQ(single.abbr_formatter, entry.abbr_formatter);
    }
    // The loop above shows that no name is listed twice; this one goes the other way and shows
    // that no zone is missing from the list.
    for(const char* name = utz_next_zone_name(nullptr); name != nullptr; name = utz_next_zone_name(name)) {
        EXPECT_EQ(listed.count(name), 1u) << name;
    }

    /* the most negative offsets first; equal offsets by name; summer time counts */
    EXPECT_EQ(names_of(list, 0, 5),
              (std::vector<std::string>{"Midway", "Adak", "Honolulu", "Anchorage", "Gambier"}));
    EXPECT_EQ(names_of(list, list.count - 4, 4),
              (std::vector<std::string>{"Fiji", "Majuro", "Auckland", "Tongatapu"}));
    tzutil_info_list_free(&list);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.count, 0u);

    const DateTime july = make_datetime(2024, 7, 15, 12, 0, 0);
    list = tzutil_compile_zone_list(&july);
    ASSERT_EQ(list.count, 115u);
    // In July Adak moves from -10:00 to -09:00, so it leaves its tie with Honolulu and now ties
    // with Gambier, ahead of it by name, while Anchorage goes on to -08:00. At the other end
    // Auckland drops from +13:00 to +12:00 and sorts before Fiji.
    EXPECT_EQ(names_of(list, 0, 5),
              (std::vector<std::string>{"Midway", "Honolulu", "Adak", "Gambier", "Anchorage"}));
    EXPECT_EQ(names_of(list, list.count - 4, 4),
              (std::vector<std::string>{"Auckland", "Fiji", "Majuro", "Tongatapu"}));
    tzutil_info_list_free(&list);
}

TEST(TzutilInfo, AbbreviationsAndOffsetsOfNamedZones) {
    struct Case {
        const char* zone;
        DateTime utc;
        const char* abbreviation;
        const char* offset;
    };
    const Case cases[] = {
        {"New York", make_datetime(2024, 1, 15), "EST", "-05:00"},
        {"New York", make_datetime(2024, 7, 15), "EDT", "-04:00"},
        {"Los Angeles", make_datetime(2024, 7, 15), "PDT", "-07:00"},
        {"London", make_datetime(2024, 1, 15), "GMT", "+00:00"},
        {"London", make_datetime(2024, 7, 15), "BST", "+01:00"},
        {"Berlin", make_datetime(2024, 1, 15), "CET", "+01:00"},
        {"Berlin", make_datetime(2024, 7, 15), "CEST", "+02:00"},
        {"Sydney", make_datetime(2024, 1, 15), "AEDT", "+11:00"},
        {"Sydney", make_datetime(2024, 7, 15), "AEST", "+10:00"},
        {"Santiago", make_datetime(2024, 1, 15), "CLST", "-03:00"},
        {"Azores", make_datetime(2024, 7, 15), "AZOST", "+00:00"},
        {"Moscow", make_datetime(2024, 7, 15), "MSK", "+03:00"},
        {"Katmandu", make_datetime(2024, 7, 15), "+0545", "+05:45"},
        {"Universal", make_datetime(2024, 7, 15), "UTC", "+00:00"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + show(c.utc));
        TzutilTzInfo info{};
        ASSERT_TRUE(tzutil_get_info_by_name(c.zone, &c.utc, &info));
        EXPECT_STREQ(info.name, c.zone);
        EXPECT_EQ(abbreviation_of(info), c.abbreviation);
        EXPECT_EQ(show(info.offset), c.offset);
    }

    TzutilTzInfo info{};
    const DateTime any = make_datetime(2024, 7, 15);
    EXPECT_FALSE(tzutil_get_info_by_name("Atlantis", &any, &info));
}

TEST(TzutilInfo, AbbreviationIsCutToTheBuffer) {
    const TzutilTzInfo info = {.name = "New York", .abbr_formatter = "E%sT", .abbr_param = "D",
                               .offset = {.minutes = 0, .hours = -4}};
    struct Case {
        size_t size;
        const char* text;
    };
    // The size includes the closing zero: "EDT" needs 4 bytes, 3 leave room for "ED" and 1 for the
    // empty string alone.
    const Case cases[] = {{8, "EDT"}, {4, "EDT"}, {3, "ED"}, {2, "E"}, {1, ""}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char text[8];
        // Filled with x so that a missing closing zero shows up as extra text instead of being
        // hidden by a zero that was already there.
        memset(text, 'x', sizeof(text));
        tzutil_get_abbr(&info, text, c.size);
        EXPECT_STREQ(text, c.text);
    }
    /* a format is data: conversions other than the one placeholder stay as they are */
    const TzutilTzInfo odd = {.name = "x", .abbr_formatter = "%d%s%", .abbr_param = "S",
                              .offset = {.minutes = 0, .hours = 0}};
    EXPECT_EQ(abbreviation_of(odd), "%dS%");
}

}  // namespace
