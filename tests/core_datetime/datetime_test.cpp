/*
 * Checks the conversion between calendar dates and Unix timestamps, and the reading and writing of
 * timestamp texts that carry a UTC offset. Most tests walk a table of cases and compare dates as
 * text through show(), which includes the weekday (1 is Monday, 7 is Sunday), so a wrong weekday
 * fails as well. Conversions are tried in both directions, and formatted texts are fed back to the
 * parser, so the two halves must agree with each other as well as with the tables.
 */
#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datetime_test_util.h"

using datetime_test::make_datetime;
using datetime_test::show;

namespace {

TEST(DatetimeCalendar, LeapYearsAndMonthLengths) {
    struct Case {
        uint32_t year;
        bool leap;
    };
    // The century years carry the rule: 1900 and 2100 divide by 100 but not by 400 and are common
    // years, while 2000 and 2400 divide by 400 and are leap years.
    const Case cases[] = {{1900, false}, {1970, false}, {2000, true}, {2023, false},
                          {2024, true},  {2100, false}, {2400, true}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(datetime_is_leap_year(c.year), c.leap);
        EXPECT_EQ(datetime_get_days_per_year(c.year), c.leap ? 366 : 365);
    }

    const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for(uint8_t month = 1; month <= 12; month++) {
        SCOPED_TRACE(int(month));
        // Months count from 1 and the array from 0, hence the minus one. Only February differs
        // between the two kinds of year.
        EXPECT_EQ(datetime_get_days_per_month(false, month), days[month - 1]);
        EXPECT_EQ(datetime_get_days_per_month(true, month), month == 2 ? 29 : days[month - 1]);
    }
}

/* Each row both ways: date-time to timestamp, and timestamp to date-time with its weekday. */
TEST(DatetimeTimestamp, ConvertsBothWays) {
    struct Case {
        DateTime dt;
        uint64_t timestamp;
    };
    // The weekday can be checked by hand: 946684800 / 86400 is 10957 days, which leaves 2 after
    // whole weeks, and Thursday (4) plus 2 is Saturday (6). The rows for 2255 and 9999 are above
    // 4294967295 and so need more than 32 bits even unsigned.
    const Case cases[] = {
        {make_datetime(1970, 1, 1, 0, 0, 0, 4), 0},
        {make_datetime(2000, 1, 1, 0, 0, 0, 6), 946684800},
        {make_datetime(2000, 2, 29, 12, 0, 0, 2), 951825600},
        {make_datetime(2024, 3, 10, 10, 0, 0, 7), 1710064800},
        /* the first second that no longer fits a signed 32-bit count */
        {make_datetime(2038, 1, 19, 3, 14, 8, 2), 2147483648ull},
        {make_datetime(2040, 6, 15, 8, 30, 45, 5), 2223361845ull},
        {make_datetime(2100, 3, 1, 0, 0, 0, 1), 4107542400ull},
        {make_datetime(2255, 12, 31, 23, 59, 59, 1), 9025257599ull},
        {make_datetime(9999, 12, 31, 23, 59, 59, 5), 253402300799ull},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(show(c.dt));
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.dt), c.timestamp);
        EXPECT_EQ(show(datetime_timestamp_to_datetime(c.timestamp)), show(c.dt));
    }
}

TEST(DatetimeTimestamp, EveryDayOfTheRangeRoundTrips) {
    /* 2000-01-01 was a Saturday; the weekday then advances by one each day. */
    const uint64_t first = 946684800;
    const uint64_t last = 9025257599ull;
    unsigned day = 0;
    // Starts at 12:34:56 on the first day and steps by 86400 seconds, so the time of day must stay
    // the same throughout. The last pass falls on 2255-12-31, before the final second in the
    // limit.
    for(uint64_t ts = first + 12 * 3600 + 34 * 60 + 56; ts <= last; ts += 86400, day++) {
        const DateTime dt = datetime_timestamp_to_datetime(ts);
        // Day 0 gives 5 + 1 = 6, Saturday, day 1 gives 7, and day 2 wraps to 0 + 1 = 1, Monday.
        // ASSERT ends the test at the first bad day instead of reporting thousands.
        ASSERT_EQ(dt.date.dayofweek, (5 + day) % 7 + 1) << show(dt);
        ASSERT_EQ(dt.time.hour * 3600 + dt.time.minute * 60 + dt.time.second, 12 * 3600 + 34 * 60 + 56);
        ASSERT_EQ(datetime_datetime_to_timestamp(&dt), ts) << show(dt);
    }
    // 256 years of 365 days are 93440. Adding 64 years divisible by 4, less 2100 and 2200, gives
    // 93502.
    EXPECT_EQ(day, 93502u); /* days of 2000-2255 */
}

TEST(DatetimeTimestamp, OutOfRangeValuesAreBounded) {
    /* Before the epoch there is no unsigned timestamp: the epoch itself. */
    const DateTime before = make_datetime(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(datetime_datetime_to_timestamp(&before), 0u);

    /* A timestamp past the last representable year stops at its last second, at once. */
    const DateTime latest = make_datetime(65535, 12, 31, 23, 59, 59);
    const uint64_t latest_ts = datetime_datetime_to_timestamp(&latest);
    // The expected date was built without a weekday, so both sides are compared without one.
    EXPECT_EQ(datetime_test::show_no_weekday(datetime_timestamp_to_datetime(UINT64_MAX)), datetime_test::show_no_weekday(latest));
    EXPECT_EQ(datetime_datetime_to_timestamp(&latest), latest_ts);
    const DateTime from_latest = datetime_timestamp_to_datetime(latest_ts);
    EXPECT_EQ(datetime_datetime_to_timestamp(&from_latest), latest_ts);
    // One second too many must come back as the last second, not wrap round to an early date.
    const DateTime past_latest = datetime_timestamp_to_datetime(latest_ts + 1);
    EXPECT_EQ(datetime_datetime_to_timestamp(&past_latest), latest_ts);
}

TEST(DatetimeTimestamp, MillisecondsKeepTheirPart) {
    // The last three digits are the milliseconds: 1710064800 * 1000 + 123.
    const DateTimeMs dtms = datetime_timestamp_ms_to_datetime(1710064800123ull);
    EXPECT_EQ(show(dtms.dt), "2024-03-10 10:00:00 w7");
    EXPECT_EQ(dtms.millis, 123);
    EXPECT_EQ(datetime_datetime_to_timestamp_ms(&dtms), 1710064800123ull);

    // The seconds, 2223361845, still fit an unsigned 32-bit number, but a thousand times that does
    // not, so the multiplication has to be done in 64 bits.
    const DateTimeMs beyond_32_bits = {make_datetime(2040, 6, 15, 8, 30, 45), 999};
    EXPECT_EQ(datetime_datetime_to_timestamp_ms(&beyond_32_bits), 2223361845999ull);
}

TEST(DatetimeParse, AcceptedTextsGiveUtc) {
    struct Case {
        const char* text;
        const char* utc;
    };
    // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00, and 12:00 at -03:30 is
    // 15:30. It may be written as Z, hours alone, or hours and minutes with or without a colon,
    // whichever form the date uses. The year limits apply to the text as written, so the UTC
    // result may fall in 1999 or 2256.
    const Case cases[] = {
        {"2024-03-10T12:00:00+02:00", "2024-03-10 10:00:00 w7"},
        {"20240310T120000Z", "2024-03-10 12:00:00 w7"},
        {"2024-03-10T12:00:00Z", "2024-03-10 12:00:00 w7"},
        {"2024-03-10T12:00:00-03:30", "2024-03-10 15:30:00 w7"},
        {"2024-03-10T12:00:00+0530", "2024-03-10 06:30:00 w7"},
        {"20240310T120000-0100", "2024-03-10 13:00:00 w7"},
        {"2024-03-10T12:00:00+02", "2024-03-10 10:00:00 w7"},
        /* the offset moves the date across day, month, leap day and year ends */
        {"2000-01-01T01:00:00+02:00", "1999-12-31 23:00:00 w5"},
        {"2024-02-28T23:30:00-01:00", "2024-02-29 00:30:00 w4"},
        {"2023-02-28T23:30:00-01:00", "2023-03-01 00:30:00 w3"},
        {"2255-12-31T23:59:59-00:01", "2256-01-01 00:00:59 w2"},
        {"2024-12-31T23:59:59+00:00", "2024-12-31 23:59:59 w2"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DateTime dt{};
        ASSERT_TRUE(datetime_parse_timestamp(c.text, &dt));
        EXPECT_EQ(show(dt), c.utc);
    }
}

TEST(DatetimeParse, RefusedTextsLeaveTheResultAlone) {
    const char* const texts[] = {
        "",
        "2024-03-10T12:00:00",        /* no offset */
        "2024-03-10T12:00",           /* no seconds */
        "2024-03-10",                 /* no time */
        "2024-0310T12:00:00Z",        /* mixed date separators */
        "202403-10T12:00:00Z",
        "2024-03-10T12:0000Z",        /* mixed time separators */
        "2024-03-10T1200:00Z",
        "2024-3-10T12:00:00Z",        /* short fields */
        "2024-03-10T12:00:0Z",
        "2024-03-10T12:00:00+2:00",
        "2024-03-10T12:00:00+02:0",
        "2024-03-10T12:00:00+0",
        "2024-03-10T12:00:00+02:",
        "2024-03-10 12:00:00Z",       /* separators that are not ISO 8601's */
        "2024-03-10t12:00:00Z",
        "2024-03-10T12:00:00z",
        "2024-03-10T12:00:00Zx",      /* text after the offset */
        "2024-03-10T12:00:00+02:00 ",
        "1999-12-31T23:59:59Z",       /* outside 2000-2255 */
        "2256-01-01T00:00:00Z",
        "2023-02-29T00:00:00Z",       /* not a date */
        "2024-04-31T00:00:00Z",
        "2024-00-10T00:00:00Z",
        "2024-13-10T00:00:00Z",
        "2024-03-00T00:00:00Z",
        "2024-03-10T24:00:00Z",       /* not a time */
        "2024-03-10T12:60:00Z",
        "2024-03-10T12:00:60Z",
        "2024-03-10T12:00:00+24:00",  /* not an offset */
        "2024-03-10T12:00:00+02:60",
        "2024-03-10T12:00:00*02:00",
        "2O24-03-10T12:00:00Z",       /* a letter in a number */
    };
    for(const char* text : texts) {
        SCOPED_TRACE(text);
        // A recognisable starting value, so that a parser storing fields before it has accepted
        // the whole text is caught. The weekday 7 is not the calendar's (that day was a Saturday,
        // 6), so recalculating it would show too.
        DateTime dt = make_datetime(2001, 2, 3, 4, 5, 6, 7);
        EXPECT_FALSE(datetime_parse_timestamp(text, &dt));
        EXPECT_EQ(show(dt), "2001-02-03 04:05:06 w7");
    }
}

TEST(DatetimeFormat, Offsets) {
    struct Case {
        int8_t hours;
        uint8_t minutes;
        const char* text;
    };
    // Minutes always count forward from the signed hours: -4 hours plus 30 minutes is -03:30. For
    // -1 and 15 the result is -00:45, where the sign must survive although the printed hours are
    // zero.
    const Case cases[] = {
        {0, 0, "+00:00"},  {1, 0, "+01:00"},   {5, 45, "+05:45"}, {14, 0, "+14:00"},
        {-4, 30, "-03:30"}, {-5, 0, "-05:00"}, {-1, 15, "-00:45"}, {-12, 0, "-12:00"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Designated initialisers must follow the order in which the struct declares its members,
        // so minutes come before hours here, unlike in the table.
        const utz_offset_t offset = {.minutes = c.minutes, .hours = c.hours};
        char text[DATETIME_OFFSET_TEXT_SIZE];
        // Filled with x so that the terminator has to come from the formatter and not from zeros
        // that happened to be in the buffer.
        memset(text, 'x', sizeof(text));
        datetime_format_offset(&offset, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(DatetimeFormat, TimestampsReadBackAsTheSameMoment) {
    struct Case {
        LocalTime local;
        const char* text;
        const char* utc;
    };
    // The text keeps the local time and appends the offset. Hours -4 with 30 minutes print as
    // -03:30, and 08:30 then reads back as 12:00 UTC. The local dates are given no weekday, so the
    // one in the last column comes from the parser.
    const Case cases[] = {
        {{make_datetime(2024, 1, 5, 7, 8, 9), {.minutes = 0, .hours = 1}},
         "2024-01-05T07:08:09+01:00", "2024-01-05 06:08:09 w5"},
        {{make_datetime(2024, 3, 10, 8, 30, 0), {.minutes = 30, .hours = -4}},
         "2024-03-10T08:30:00-03:30", "2024-03-10 12:00:00 w7"},
        {{make_datetime(2000, 1, 1, 0, 0, 0), {.minutes = 0, .hours = 0}},
         "2000-01-01T00:00:00+00:00", "2000-01-01 00:00:00 w6"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[DATETIME_TIMESTAMP_TEXT_SIZE];
        datetime_format_timestamp(&c.local, text);
        EXPECT_STREQ(text, c.text);
        DateTime utc{};
        ASSERT_TRUE(datetime_parse_timestamp(text, &utc));
        EXPECT_EQ(show(utc), c.utc);
    }
}

}  // namespace
