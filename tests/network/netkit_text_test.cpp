/* The networking library's text helpers: pattern matching, JSON getters, formatted output. */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "netkit_glob.h"
#include "netkit_json.h"
#include "netkit_printf.h"
#include "network_fixture.h"

using namespace network_test;

namespace {

// Feeds tables of inputs to the text helpers and compares each result with the expected one. Input
// goes in as a NetkitString, a pointer with a length, and JSON lookups return an offset and a
// length within that input. Unescaped JSON strings and netkit_mprintf() output come back as heap
// text that the caller must free, and the tests that receive such text do it inside run().
class NetkitTextTest : public NetworkTest {};

TEST_F(NetkitTextTest, PatternsMatchWholeTexts) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // The last row guards against runaway backtracking: its text has no 'c', so it must be
    // refused, yet seven '*' over a long run of 'a' can be split in a huge number of ways.
    const Case cases[] = {
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a/b", "a?b", true}, /* '?' takes any character */
        {"abc", "*", true},
        {"a/c", "*", false}, /* '*' stops at '/' */
        {"a/c", "#", true},
        {"", "#", true},
        {"", "*", true},
        {"", "?", false},
        {"dev/1/down/v1/timer/set", "*/*/down/v1/#", true},
        {"a/down/v1/x", "*/*/down/v1/#", false}, /* one level too few */
        {"a/b/c/down/v1/x", "*/*/down/v1/#", false}, /* one level too many */
        {"xa/ab", "#a*b", true}, /* '#' has to grow past a '*' that cannot */
        {"/api/v1/status", "/api/#", true},
        {"/apix", "/api/#", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
    };
    for(const Case& c : cases) {
        // Null in place of the captures asks only for the verdict.
        EXPECT_EQ(netkit_match(netkit_str(c.text), netkit_str(c.pattern), nullptr), c.matches)
            << c.text << " ~ " << c.pattern;
    }
}

TEST_F(NetkitTextTest, CapturesGiveWhatEachWildcardMatched) {
    NetkitString caps[3];
    ASSERT_TRUE(netkit_match(netkit_str("acct/dev7/down/v1/timer/set"), netkit_str("*/*/down/v1/#"), caps));
    EXPECT_EQ(std::string(caps[0].buf, caps[0].len), "acct");
    EXPECT_EQ(std::string(caps[1].buf, caps[1].len), "dev7");
    EXPECT_EQ(std::string(caps[2].buf, caps[2].len), "timer/set");
    // With '#' as "x", the 'a' matches but '*' cannot cross the '/' to reach 'b'. So '#' grows to
    // "xa/", the second 'a' matches, and '*' is left with nothing, which is a capture of length 0.
    ASSERT_TRUE(netkit_match(netkit_str("xa/ab"), netkit_str("#a*b"), caps));
    EXPECT_EQ(std::string(caps[0].buf, caps[0].len), "xa/");
    EXPECT_EQ(caps[1].len, 0u);
}

// Raw literals, so the backslash escapes reach the parser as written instead of being resolved by
// the compiler. The two pieces join into one document.
constexpr const char* kDoc = R"({"name":"Zolt \"bar\"\n\u00e9","n":-12.5e1,"on":true,"off":false,"nil":null,)"
                             R"("list":[1,{"deep":[10,20,30]},"x"],"empty":{},"int":42})";

TEST_F(NetkitTextTest, JsonPathsFindTheirValues) {
    struct Case {
        const char* path;
        // The raw text of the value: a string keeps its quotes and a number its spelling.
        const char* value; /* nullptr: not found */
    };
    const Case cases[] = {
        {"$.int", "42"},
        {"$.n", "-12.5e1"},
        {"$.list[1].deep[2]", "30"},
        {"$.list[2]", "\"x\""},
        {"$.list[3]", nullptr},
        {"$.empty", "{}"},
        {"$.empty.x", nullptr},
        {"$.missing", nullptr},
        {"$.int.x", nullptr},
        {"$.list.x", nullptr},
        {"$.list[x]", nullptr},
        {"$[0]", nullptr},
        {"int", nullptr},
    };
    const NetkitString doc = netkit_str(kDoc);
    for(const Case& c : cases) {
        int length = 0;
        const int at = netkit_json_get(doc, c.path, &length);
        // A miss is any negative offset; 0 is a valid one, as the lookup of "$" below shows.
        if(c.value == nullptr) {
            EXPECT_LT(at, 0) << c.path;
        } else {
            ASSERT_GE(at, 0) << c.path;
            EXPECT_EQ(std::string(kDoc + at, static_cast<size_t>(length)), c.value) << c.path;
        }
    }
    int length = 0;
    EXPECT_EQ(netkit_json_get(doc, "$", &length), 0);
    // The document has no space around its outer braces, so the root value spans all of it.
    EXPECT_EQ(static_cast<size_t>(length), doc.len);
}

TEST_F(NetkitTextTest, TypedGettersCheckTheirType) {
    ASSERT_TRUE(run([] {
        const NetkitString doc = netkit_str(kDoc);
        double n = 0;
        EXPECT_TRUE(netkit_json_get_num(doc, "$.n", &n));
        // -12.5e1 is -125, which a double holds exactly, so plain equality is enough.
        EXPECT_EQ(n, -125.0);
        EXPECT_FALSE(netkit_json_get_num(doc, "$.on", &n));
        EXPECT_FALSE(netkit_json_get_num(doc, "$.name", &n));
        bool b = false;
        EXPECT_TRUE(netkit_json_get_bool(doc, "$.on", &b));
        EXPECT_TRUE(b);
        EXPECT_TRUE(netkit_json_get_bool(doc, "$.off", &b));
        EXPECT_FALSE(b);
        EXPECT_FALSE(netkit_json_get_bool(doc, "$.nil", &b));
        EXPECT_EQ(netkit_json_get_long(doc, "$.int", -1), 42);
        // The last argument is what comes back when the value is not a number.
        EXPECT_EQ(netkit_json_get_long(doc, "$.name", -1), -1);
        char* name = netkit_json_get_str(doc, "$.name");
        ASSERT_NE(name, nullptr);
        // U+00E9 becomes two UTF-8 bytes: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        EXPECT_STREQ(name, "Zolt \"bar\"\n\xc3\xa9");
        free(name);
        EXPECT_EQ(netkit_json_get_str(doc, "$.int"), nullptr);
        EXPECT_EQ(netkit_json_get_str(netkit_str(R"({"s":"bad\q"})"), "$.s"), nullptr);
        EXPECT_EQ(netkit_json_get_str(netkit_str(R"({"s":"\u12"})"), "$.s"), nullptr);
    }));
}

TEST_F(NetkitTextTest, AStringValueIsUnescapedWholeOrNotAtAll) {
    struct Case {
        const char* json;
        const char* value; /* NULL: refused */
    };
    const Case cases[] = {
        {R"({"s":"a\/b\\c\"d\te"})", "a/b\\c\"d\te"},
        {R"({"s":"\u0041\u00e9\u20ac"})", "A\xc3\xa9\xe2\x82\xac"},
        {R"({"s":"\ud83d\ude00!"})", "\xf0\x9f\x98\x80!"},
        {R"({"s":"\uD83D\uDE00"})", "\xf0\x9f\x98\x80"},
        /* A zero byte would end the text early. */
        {R"({"s":"tok\u0000en"})", nullptr},
        /* Surrogate halves alone, or a high one followed by something else. */
        {R"({"s":"\ud83d"})", nullptr},
        {R"({"s":"\ude00"})", nullptr},
        {R"({"s":"\ud83dx"})", nullptr},
        {R"({"s":"\ud83d\u0041"})", nullptr},
        {R"({"s":"\ud83d\ud83d"})", nullptr},
        {R"({"s":"\ud83d\u12"})", nullptr},
        {R"({"s":7})", nullptr},
        {R"({"s":null})", nullptr},
        {R"({"t":"x"})", nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_TRUE(run([&] {
            char* value = netkit_json_get_str(netkit_str(c.json), "$.s");
            if(c.value == nullptr) {
                // The message is evaluated only when the check fails, and then `value` is not null
                // and can be printed.
                EXPECT_EQ(value, nullptr) << value;
            } else {
                // EXPECT rather than ASSERT, so that the free() below is reached; free() accepts
                // null.
                EXPECT_NE(value, nullptr);
                if(value != nullptr) {
                    EXPECT_STREQ(value, c.value);
                }
            }
            free(value);
        }));
    }
}

TEST_F(NetkitTextTest, BrokenOrTooDeepJsonIsRefused) {
    /* Only what lies before the value has to be sound: {"a":1 gives 1. */
    const char* broken[] = {
        R"({"a":)", R"({"a" 1})", R"({"a":tru})", R"({"a":"x)", R"({"a":[1,]})", R"({a:1})", "",
        R"({"a":"tab	in string"})", "+1",
    };
    for(const char* text : broken) {
        EXPECT_LT(netkit_json_get(netkit_str(text), "$.a", nullptr), 0) << text;
    }
    std::string deep;
    // One level more than allowed, so the root itself must be refused.
    for(int i = 0; i < NETKIT_JSON_MAX_DEPTH + 1; ++i) deep += "[";
    for(int i = 0; i < NETKIT_JSON_MAX_DEPTH + 1; ++i) deep += "]";
    EXPECT_LT(netkit_json_get(netkit_str(deep.c_str()), "$", nullptr), 0);
    // Skipping the first '[' leaves exactly the allowed depth and one ']' too many at the end.
    // With a limit of 2, "[[[]]]" becomes "[[]]]". It still gives offset 0, because what follows
    // the value is not examined.
    EXPECT_EQ(netkit_json_get(netkit_str(deep.c_str() + 1), "$", nullptr), 0) << "the limit itself is fine";
}

TEST_F(NetkitTextTest, FormattedOutputWithJsonAndBase64Conversions) {
    ASSERT_TRUE(run([] {
        struct Case {
            std::string got;
            const char* expected;
        };
        // Copies the heap text into a string and frees it. A null result turns into "<null>",
        // since a std::string cannot be built from null.
        auto format = [](auto... args) {
            char* text = netkit_mprintf(args...);
            std::string out = text == nullptr ? "<null>" : text;
            free(text);
            return out;
        };
        const char bytes[] = {'\x00', '\xff', 'a', 'b'};
        // %m writes a quoted and escaped JSON string, %M writes base64. The byte array holds a
        // zero, so its length has to come from the precision: 00 ff 61 gives "AP9h" and the
        // remaining 62 gives "Yg==".
        const Case cases[] = {
            {format("{\"name\":%m}", "a\"b\\c\n\x01"), "{\"name\":\"a\\\"b\\\\c\\n\\u0001\"}"},
            {format("%.*m", 3, "abcdef"), "\"abc\""},
            {format("%M", "hello"), "aGVsbG8="},
            {format("%.*M", 4, bytes), "AP9hYg=="},
            {format("%.*M", 0, bytes), ""},
            {format("%d|%5s|%-3u|%lu|%zu|%x|%.2f|%%|%c", -7, "ab", 4u, 123456789ul, size_t{9}, 255, 3.14159, 'z'),
                "-7|   ab|4  |123456789|9|ff|3.14|%|z"},
            {format("%*d|%.*s", 4, 12, 2, "xyz"), "  12|xy"},
            {format("%lld", -9000000000ll), "-9000000000"},
        };
        for(const Case& c : cases) EXPECT_EQ(c.got, c.expected);
        std::string big(300, 'q');
        EXPECT_EQ(format("<%s>", big.c_str()), "<" + big + ">");
        char small[6];
        // Like snprintf(), it returns the full length of 9 although only 5 characters and the
        // terminator fit, so a result of at least the buffer size means the text was cut.
        EXPECT_EQ(netkit_snprintf(small, sizeof(small), "%s", "truncated"), 9u);
        EXPECT_STREQ(small, "trunc");
    }));
}

} // namespace
