/* Number parsing, paths, colours, table lookup, hex text, property output, the low-pass filter
 * and the timers. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolbox/color/color.h"
#include "toolbox/dsp/dsp.h"
#include "toolbox/hex/hex.h"
#include "toolbox/path/path.h"
#include "toolbox/property/property.h"
#include "toolbox/strint/strint.h"
#include "toolbox/timer/coarse_timer.h"
#include "toolbox/timer/precise_timer.h"
#include "toolbox/value_index/value_index.h"
#include "toolbox_test.h"

namespace {

using toolbox_test::Text;

// Checks small helpers by known inputs and outputs, many of them in tables whose rows hold an
// input and its expected result. Helpers that need the kernel, such as those working on its
// strings or its tick, are called inside a harness job, while the others are called directly.
// Output variables often start with a marker value, which shows whether a failed call left them
// alone. Timer tests move the stepped clock by hand, so expiry can be checked to the exact tick.
TEST(StrintTest, Int32Table) {
    // Base 0 takes the base from the prefix: "017" is octal 15 there and 17 in base 10. The end
    // offset counts blanks, sign and prefix too, so "  -0x1F" ends at 2 + 1 + 2 + 2 = 7. On
    // overflow the end still lies behind all the digits, which is why "2147483648" gives 10.
    const struct {
        const char* text;
        uint8_t base;
        StrintParseError error;
        int32_t value;
        size_t end; /* offset of the first unparsed byte */
    } cases[] = {
        {"  -0x1F", 0, StrintParseNoError, -31, 7},
        {"12abc", 0, StrintParseNoError, 12, 2},
        {"12abc", 16, StrintParseNoError, 0x12abc, 5},
        {"-", 0, StrintParseAbsentError, 0, 1},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"2147483648", 0, StrintParseOverflowError, 0, 10},
        {"2147483647", 0, StrintParseNoError, 2147483647, 10},
        {"-2147483648", 0, StrintParseNoError, INT32_MIN, 11},
        {"-2147483649", 0, StrintParseOverflowError, 0, 11},
        {"+-5", 0, StrintParseSignError, 0, 1},
        {"--5", 10, StrintParseSignError, 0, 1},
        {"\t\n\v\f\r 42", 10, StrintParseNoError, 42, 8},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0", 10, StrintParseNoError, 0, 1},
        {"017", 0, StrintParseNoError, 15, 3},
        {"017", 10, StrintParseNoError, 17, 3},
        {"0B101", 0, StrintParseNoError, 5, 5},
        {"0b101", 2, StrintParseNoError, 5, 5},
        {"0XfF", 16, StrintParseNoError, 255, 4},
        /* A prefix of another base is not skipped: "0b" is a digit pair in base 16, "0x" ends
         * a decimal number at the "x". */
        {"0b1", 16, StrintParseNoError, 0xB1, 3},
        {"0x1F", 10, StrintParseNoError, 0, 1},
        {"0x1F", 2, StrintParseNoError, 0, 1},
        {"0x", 0, StrintParseAbsentError, 0, 2},
        {"z", 36, StrintParseNoError, 35, 1},
        {"9", 8, StrintParseAbsentError, 0, 0},
        {"x9", 10, StrintParseAbsentError, 0, 0},
    };
    for(const auto& c : cases) {
        // The marker is a value no row expects, so a write on a failed parse shows up below.
        int32_t value = -777;
        char* end = nullptr;
        const StrintParseError error = strint_to_int32(c.text, &end, &value, c.base);
        EXPECT_EQ(error, c.error) << "\"" << c.text << "\" base " << int(c.base);
        // Success must store the number; any error must leave the marker in place.
        EXPECT_EQ(value, error == StrintParseNoError ? c.value : -777) << "\"" << c.text << "\"";
        // The end is set on errors as well, so a caller can point at the offending character: for
        // "+-5" it is offset 1, the second sign.
        EXPECT_EQ(size_t(end - c.text), c.end) << "\"" << c.text << "\"";
    }
}

TEST(StrintTest, UnsignedAndSixtyFourBitRanges) {
    uint32_t u = 0;
    // The end pointer may be null when the caller does not need it.
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &u, 0), StrintParseNoError);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &u, 0), StrintParseOverflowError);
    // A minus sign is refused for unsigned numbers and not wrapped round to 4294967295.
    EXPECT_EQ(strint_to_uint32("-1", nullptr, &u, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("+0xFFFFFFFF", nullptr, &u, 0), StrintParseNoError);
    EXPECT_EQ(u, 0xFFFFFFFFu);

    int64_t v = 0;
    EXPECT_EQ(strint_to_int64("9223372036854775807", nullptr, &v, 10), StrintParseNoError);
    EXPECT_EQ(v, INT64_MAX);
    // The magnitude is one larger than INT64_MAX, so the limit has to depend on the sign; the same
    // digits without the minus overflow two checks below.
    EXPECT_EQ(strint_to_int64("-9223372036854775808", nullptr, &v, 10), StrintParseNoError);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(strint_to_int64("9223372036854775808", nullptr, &v, 10), StrintParseOverflowError);
    // One beyond the magnitude of INT64_MIN, written in hex.
    EXPECT_EQ(strint_to_int64("-0x8000000000000001", nullptr, &v, 0), StrintParseOverflowError);
    // Too large for 64 unsigned bits as well, so the overflow has to be noticed while digits are
    // still being added, not by comparing the finished sum.
    EXPECT_EQ(strint_to_int64("99999999999999999999999", nullptr, &v, 10), StrintParseOverflowError);
}

class PathTest : public toolbox_test::Fixture {};

// The strings live on the firmware heap, so they are made and freed within one kernel job.
TEST_F(PathTest, TextFunctions) {
    ASSERT_TRUE(mivo_test::run([] {
        // Each row brings its own call as a lambda without captures, which is what lets it convert
        // to the plain function pointer. Rows without a second argument pass null and their lambda
        // ignores it. Two results are easy to trip over: cleaning "/" leaves an empty text, and
        // the dirname of a path without a slash is the whole name.
        const struct {
            const char* name;
            const char* path;
            const char* suffix;
            std::string (*apply)(const char* path, const char* suffix);
            const char* expected;
        } cases[] = {
            {"cleanup trims blanks and trailing slashes", " \t/ext/dir///\r\n", nullptr,
                [](const char* p, const char*) { Text t(p); path_cleanup(t); return t.str(); }, "/ext/dir"},
            {"cleanup of the root is empty", "/", nullptr,
                [](const char* p, const char*) { Text t(p); path_cleanup(t); return t.str(); }, ""},
            {"append cleans both sides", "/ext/", "/a/",
                [](const char* p, const char* s) { Text t(p); path_append(t, s); return t.str(); }, "/ext/a"},
            {"append keeps inner slashes", "/ext", " b/c/ ",
                [](const char* p, const char* s) { Text t(p); path_append(t, s); return t.str(); }, "/ext/b/c"},
            {"concat", "/ext/apps_data", "clock",
                [](const char* p, const char* s) { Text t; path_concat(p, s, t); return t.str(); }, "/ext/apps_data/clock"},
            {"dirname", "/ext/dir/file.txt", nullptr,
                [](const char* p, const char*) { Text t; path_extract_dirname(p, t); return t.str(); }, "/ext/dir"},
            {"dirname of a trailing slash path", "/ext/dir/", nullptr,
                [](const char* p, const char*) { Text t; path_extract_dirname(p, t); return t.str(); }, "/ext"},
            {"dirname without slash", "file.txt", nullptr,
                [](const char* p, const char*) { Text t; path_extract_dirname(p, t); return t.str(); }, "file.txt"},
            {"filename", "/ext/dir/file.tar.gz", nullptr,
                [](const char* p, const char*) { Text t; path_extract_filename(p, t, false); return t.str(); }, "file.tar.gz"},
            {"filename without extension", "/ext/dir/file.tar.gz", nullptr,
                [](const char* p, const char*) { Text t; path_extract_filename(p, t, true); return t.str(); }, "file.tar"},
            {"filename of a bare name", "name", nullptr,
                [](const char* p, const char*) { Text t; path_extract_filename_no_ext(p, t); return t.str(); }, "name"},
            {"no_ext ignores dots of folders", "/ext/v1.2/readme", nullptr,
                [](const char* p, const char*) { Text t; path_extract_filename_no_ext(p, t); return t.str(); }, "readme"},
        };
        for(const auto& c : cases) EXPECT_EQ(c.apply(c.path, c.suffix), c.expected) << c.name;
    }));
}

TEST(ColorTest, ConversionsAndParsing) {
    // A 24-bit colour gets full opacity in its top byte.
    EXPECT_EQ(color_hex_to_rgb(0x123456), 0xFF123456u);
    // Alpha moves from the lowest byte to the highest, and the three colour bytes shift down:
    // 0x11223344 becomes 0x44112233.
    EXPECT_EQ(color_hexa_to_rgb(0x11223344), 0x44112233u);

    Color color{1, 2, 3, 4};
    // The last pair is alpha: hex 80 is 128.
    ASSERT_TRUE(color_parse_hexa_string("#FF000080", &color));
    EXPECT_EQ(color.r, 255);
    EXPECT_EQ(color.g, 0);
    EXPECT_EQ(color.b, 0);
    EXPECT_EQ(color.a, 128);
    ASSERT_TRUE(color_parse_hexa_string("#0a1B2c3D", &color));
    EXPECT_EQ((std::vector<int>{color.r, color.g, color.b, color.a}), (std::vector<int>{0x0a, 0x1b, 0x2c, 0x3d}));

    // The form is strict: a '#' and exactly eight hex digits. The blank, the plus sign and the
    // "0x" matter because general number parsers such as strtoul accept them in some places.
    for(const char* bad : {"FF000080", "#FF00008", "#FF0000801", "#FF00 080", "#FF00008G", "#+F000080", "",
            "0xFF000080"}) {
        Color untouched{9, 9, 9, 9};
        EXPECT_FALSE(color_parse_hexa_string(bad, &untouched)) << "\"" << bad << "\"";
        // A refused text must leave the colour as it was; checking red catches a parser that
        // stores channels as it goes.
        EXPECT_EQ(untouched.r, 9) << "\"" << bad << "\"";
    }
    EXPECT_FALSE(color_parse_hexa_string(nullptr, &color));

    // The largest valid value is 0xFFFFFF. For larger ones the function returns false and the
    // marker 7 stays in the output.
    const struct {
        uint32_t hex;
        bool ok;
        uint32_t rgb;
    } values[] = {{0x000000, true, 0xFF000000u}, {0xFFFFFF, true, 0xFFFFFFFFu}, {0x1000000, false, 7},
        {0xFFFFFFFFu, false, 7}};
    for(const auto& v : values) {
        uint32_t rgb = 7;
        EXPECT_EQ(color_try_hex_to_rgb(v.hex, &rgb), v.ok) << std::hex << v.hex;
        EXPECT_EQ(rgb, v.rgb) << std::hex << v.hex;
    }
}

TEST(ColorTest, GreyPacking) {
    const uint8_t src[] = {0x10, 0xF0, 0xAB, 0x3C, 0xFF, 0x00};
    uint8_t dst[3] = {};
    // The 3 counts output bytes, so six grey pixels are read. Each keeps its upper four bits, and
    // the first of a pair goes into the low half: 0x10 and 0xF0 give 0xF1.
    color_buf_l8_to_l4(dst, src, 3);
    EXPECT_EQ(dst[0], 0xF1);
    EXPECT_EQ(dst[1], 0x3A);
    EXPECT_EQ(dst[2], 0x0F);
}

class ColorDeathTest : public toolbox_test::Fixture {};

// Unlike the trying variant, which returns false, this conversion stops the firmware on the same
// out-of-range value.
TEST_F(ColorDeathTest, HexBeyondTwentyFourBitsCrashes) {
    MIVO_EXPECT_CRASH(mivo_test::run([] { color_hex_to_rgb(0x1000000); }), "mivo_check failed");
}

TEST(ValueIndexTest, FindsTheFirstMatchOrTheDefault) {
    // The null entry stands before the matches, so the search must step over it without comparing.
    // "low" appears twice to show that the first index wins.
    const char* const values[] = {"off", nullptr, "low", "high", "low"};
    const char* const labels[] = {"Off", "-", "Low", "High", "Low again"};
    EXPECT_EQ(value_index_string("low", values, 5), 2u);
    EXPECT_EQ(value_index_string("high", values, 5), 3u);
    // A missing value gives index 0, the same as a match on the first entry, so callers cannot
    // tell the two apart and the first entry has to be a sensible default.
    EXPECT_EQ(value_index_string("medium", values, 5), 0u);
    EXPECT_EQ(value_index_string("LOW", values, 5), 0u);
    EXPECT_STREQ(value_index_map_string(values, labels, 5, "high"), "High");
    EXPECT_STREQ(value_index_map_string(values, labels, 5, "nothing"), "Off");
}

class HexPropertyTest : public toolbox_test::Fixture {};

TEST_F(HexPropertyTest, HexTextAndPropertyLines) {
    ASSERT_TRUE(mivo_test::run([] {
        // Starts with old text to show that the output is replaced and not appended to.
        Text hex("old");
        const uint8_t bytes[] = {0x00, 0x9f, 0xA0, 0xff};
        hex_bytes_to_string(bytes, sizeof(bytes), hex);
        EXPECT_EQ(hex.str(), "009fa0ff");
        // A null pointer is accepted together with a size of zero, and the result is an empty
        // text.
        hex_bytes_to_string(nullptr, 0, hex);
        EXPECT_EQ(hex.str(), "");

        // The strings are copied here, since the context uses the same key and value buffers for
        // the next property.
        struct Line {
            std::string key, value;
            bool last;
        };
        std::vector<Line> lines;
        Text key, value;
        PropertyValueContext ctx{key, value,
            [](const char* k, const char* v, bool last, void* context) {
                static_cast<std::vector<Line>*>(context)->push_back({k, v, last});
            },
            '.', false, &lines};
        // The number after the format tells how many of the following arguments are key parts, and
        // the rest feed the format. Here 2 parts are joined by the dot and 1 and 5 print as
        // "1.05". A wrong count would make the function read arguments as the wrong type.
        property_value_out(&ctx, "%d.%02d", 2, "firmware", "version", 1, 5);
        // The flag is passed on from the context, so the caller sets it before the final property.
        ctx.last = true;
        // Without a format, the argument after the key parts is itself the value, taken as text.
        property_value_out(&ctx, nullptr, 3, "radio", "mac", "wifi", "aa:bb");
        // Stops here on a wrong count, because the checks below index both entries.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].key, "firmware.version");
        EXPECT_EQ(lines[0].value, "1.05");
        EXPECT_FALSE(lines[0].last);
        EXPECT_EQ(lines[1].key, "radio.mac.wifi");
        EXPECT_EQ(lines[1].value, "aa:bb");
        EXPECT_TRUE(lines[1].last);
    }));
}

TEST(DspTest, LowPassWeighsThePreviousOutputByAlpha) {
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 1.0f), 0.0f);
    // 0.25 of the previous 20 plus 0.75 of the new 10: 5 + 7.5 = 12.5.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 0.25f), 12.5f);
    float output = 0.0f;
    // The remaining gap shrinks to 0.9 of itself per step, so from 100 it falls below the
    // tolerance of 0.01 after about 88 steps; 200 leave a wide margin.
    for(int step = 0; step < 200; step++) output = dsp_low_pass(100.0f, output, 0.9f);
    EXPECT_NEAR(output, 100.0f, 0.01f) << "a constant input is reached";
}

class TimerTest : public toolbox_test::Fixture {};

TEST_F(TimerTest, CoarseTimerExpiresOnItsTick) {
    CoarseTimer timer{};
    ASSERT_TRUE(mivo_test::run([&] { timer = coarse_timer_create(50); }));
    // Starts as true, so the first check fails if the job does not store a result.
    bool expired = true;
    // One tick short of the 50, then exactly on it: the timer counts as expired when the elapsed
    // ticks equal its length.
    mivo_test::advance(49);
    ASSERT_TRUE(mivo_test::run([&] { expired = coarse_timer_is_expired(&timer); }));
    EXPECT_FALSE(expired);
    mivo_test::advance(1);
    ASSERT_TRUE(mivo_test::run([&] { expired = coarse_timer_is_expired(&timer); }));
    EXPECT_TRUE(expired);
}

TEST_F(TimerTest, CoarseTimerSurvivesTheTickWrap) {
    // Built by hand to place the start just before the wrap. With the tick at 10, unsigned
    // subtraction gives 10 - (2^32 - 6) = 16, which is past the length of 10.
    const CoarseTimer timer{UINT32_MAX - 5, 10};
    mivo_test::advance(10);
    ASSERT_TRUE(mivo_test::run([&] {
        /* The tick is at least 10 here: 16 ticks past the start across the wrap. */
        EXPECT_TRUE(coarse_timer_is_expired(&timer));
        const CoarseTimer fresh = coarse_timer_create(1000);
        EXPECT_FALSE(coarse_timer_is_expired(&fresh));
    }));
}

TEST_F(TimerTest, PreciseWaitReportsWhetherTheConditionCameFirst) {
    ASSERT_TRUE(mivo_test::run([] {
        const PreciseTimer expired = precise_timer_create(0);
        EXPECT_TRUE(precise_timer_is_expired(&expired));
        int polls = 0;
        // The condition would need more than 1000 polls to come true, so the wait can only end
        // through the timer. The condition is still polled once, even though the time is already
        // up.
        EXPECT_FALSE(precise_timer_wait_for(&expired, [](void* c) { return ++*static_cast<int*>(c) > 1000; }, &polls));
        EXPECT_EQ(polls, 1) << "an expired timer stops after one poll";
        const PreciseTimer later = precise_timer_create(1000000);
        polls = 0;
        // The condition comes true on the third poll, long before the timeout, and polling stops
        // right there.
        EXPECT_TRUE(precise_timer_wait_for(&later, [](void* c) { return ++*static_cast<int*>(c) == 3; }, &polls));
        EXPECT_EQ(polls, 3);
    }));
}

TEST_F(TimerTest, PreciseTimeoutBeyondThirtyTwoBitsOfCyclesCrashes) {
    // The timeout is converted to processor cycles, and this one no longer fits 32 bits. It must
    // stop the firmware, since a wrapped value would give a much shorter wait.
    MIVO_EXPECT_CRASH(mivo_test::run([] { precise_timer_create(UINT32_MAX); }), "mivo_check failed");
}

} // namespace
