/*
 * Text: UTF-8 decoding, line breaking, measurement with letter and line spacing, and recolour
 * spans. The font is the 5x7 test font: every glyph advances 5 pixels, so widths are easy to
 * check by hand.
 */
#include "graphics/text.h"
#include "test_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const lv_font_t* const kFont = &test_font_5x7_compiled;

// A line as the breaker returns it: its bytes, including the spaces or line end that closed it,
// and its measured width. Comparison and printing let gtest check whole vectors and show the
// difference.
struct Line {
    std::string bytes;
    int32_t width;
    bool operator==(const Line& o) const { return bytes == o.bytes && width == o.width; }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{\"" << l.bytes << "\", " << l.width << "}";
}

// Splits the text by asking for one line after another, each from where the last one ended. Joined
// together, the pieces give the text again unless the breaker stops early.
std::vector<Line> lines_of(const char* text, int32_t max_width, int32_t letter_space, lv_text_flag_t flag) {
    std::vector<Line> lines;
    auto len = static_cast<uint32_t>(std::strlen(text));
    uint32_t start = 0;
    while(start < len) {
        // A width that the call does not write stays -1 and cannot match an expected one.
        int32_t width = -1;
        uint32_t n = lv_text_get_next_line(text + start, len - start, kFont, letter_space, max_width, &width, flag);
        // A line of 0 bytes would keep start where it is and loop for ever; stopping leaves lines
        // missing, and the comparison fails.
        if(n == 0) break;
        lines.push_back({std::string(text + start, n), width});
        start += n;
    }
    return lines;
}

struct BreakCase {
    const char* name;
    const char* text;
    int32_t max_width;
    int32_t letter_space;
    lv_text_flag_t flag;
    std::vector<Line> lines;
};

TEST(TextLayoutTest, LinesBreakAtSpacesBreakCharactersAndLineEnds) {
    // Spaces at a break belong to the line's bytes but not its width: "hello " is 25, and
    // "well-known  " fits 50 exactly. Letter space lies between letters only: "ab" with 1 is 11,
    // "abcd" with -1 is 20 - 3 = 17, and a fifth letter would make 21. A maximum width of 0 sets
    // no limit, as the 70 px line shows. That line has 14 characters; with recolouring only "red
    // x" counts, 5 x 5 = 25.
    const BreakCase cases[] = {
        {"break after the space that fits", "hello world", 40, 0, LV_TEXT_FLAG_NONE, {{"hello ", 25}, {"world", 25}}},
        {"expand never wraps", "hello world", 40, 0, LV_TEXT_FLAG_EXPAND, {{"hello world", 55}}},
        {"a word wider than the line breaks between letters", "abcdefghij", 22, 0, LV_TEXT_FLAG_NONE,
         {{"abcd", 20}, {"efgh", 20}, {"ij", 10}}},
        {"hard breaks", "a\nb\r\nc\rd", 100, 0, LV_TEXT_FLAG_NONE, {{"a\n", 5}, {"b\r\n", 5}, {"c\r", 5}, {"d", 5}}},
        {"an exact fit, then hanging spaces", "well-known  words", 50, 0, LV_TEXT_FLAG_NONE, {{"well-known  ", 50}, {"words", 25}}},
        {"after a hyphen", "well-known", 30, 0, LV_TEXT_FLAG_NONE, {{"well-", 25}, {"known", 25}}},
        {"letter spacing counts between letters only", "ab cd", 12, 1, LV_TEXT_FLAG_NONE, {{"ab ", 11}, {"cd", 11}}},
        {"negative letter spacing packs more in", "abcd", 17, -1, LV_TEXT_FLAG_NONE, {{"abcd", 17}}},
        {"negative letter spacing, one too many", "abcde", 17, -1, LV_TEXT_FLAG_NONE, {{"abcd", 17}, {"e", 5}}},
        {"recolour commands take no space", "#ff0000 red# x", 0, 0, LV_TEXT_FLAG_RECOLOR, {{"#ff0000 red# x", 25}}},
        {"without the flag they are letters", "#ff0000 red# x", 0, 0, LV_TEXT_FLAG_NONE, {{"#ff0000 red# x", 70}}},
        {"UTF-8 letters are one glyph each", "\xE2\x80\xB9\xE2\x96\xB6\xE2\x80\xBA", 0, 0, LV_TEXT_FLAG_NONE,
         {{"\xE2\x80\xB9\xE2\x96\xB6\xE2\x80\xBA", 15}}},
        {"a letter without a glyph takes no space", "a\xE4\xB8\xAD" "b", 0, 0, LV_TEXT_FLAG_NONE, {{"a\xE4\xB8\xAD" "b", 10}}},
        {"the hair space without a glyph is a break point", "ab\xE2\x80\x8A" "cd", 12, 0, LV_TEXT_FLAG_NONE,
         {{"ab\xE2\x80\x8A", 10}, {"cd", 10}}},
    };
    for(const BreakCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(lines_of(tc.text, tc.max_width, tc.letter_space, tc.flag), tc.lines);
    }
}

struct SizeCase {
    const char* name;
    const char* text;
    int32_t max_width;
    int32_t letter_space;
    int32_t line_space;
    lv_text_flag_t flag;
    lv_point_t size;
};

TEST(TextLayoutTest, TextSizeIsTheWidestLineAndTheLinesWithTheirSpacing) {
    const SizeCase cases[] = {
        {"empty text is one line high", "", 100, 0, 0, LV_TEXT_FLAG_NONE, {0, 7}},
        {"one line", "abc", 100, 0, 0, LV_TEXT_FLAG_NONE, {15, 7}},
        {"letter spacing", "abc", 100, 2, 0, LV_TEXT_FLAG_NONE, {19, 7}},
        {"wrapped with negative line spacing", "hello world", 40, 0, -2, LV_TEXT_FLAG_NONE, {25, 12}},
        {"wrapped with line spacing", "hello world", 40, 0, 3, LV_TEXT_FLAG_NONE, {25, 17}},
        {"a trailing line break adds an empty line", "ab\n", 100, 0, 1, LV_TEXT_FLAG_NONE, {10, 15}},
        {"widest of three lines", "a\nabcd\nab", 100, 0, 0, LV_TEXT_FLAG_NONE, {20, 21}},
        /* The span opens on the first line and closes on the second: the closing '#' must still
         * count as a command there. */
        {"a recolour span across a line break", "#0000ff aaa bbb#", 20, 0, 0, LV_TEXT_FLAG_RECOLOR, {15, 14}},
    };
    for(const SizeCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Starts from values that no row expects, so a call that writes nothing fails.
        lv_point_t size{-1, -1};
        lv_text_get_size(&size, tc.text, kFont, tc.letter_space, tc.line_space, tc.max_width, tc.flag);
        EXPECT_EQ(size.x, tc.size.x);
        EXPECT_EQ(size.y, tc.size.y);
    }
    // Two letters and one gap: 5 + 1 + 5.
    EXPECT_EQ(lv_text_get_width("abc", 2, kFont, 1), 11) << "only the first `length` bytes";
    EXPECT_EQ(lv_font_get_glyph_width(kFont, ' ', 0), 5);
}

struct ColourRun {
    std::string text;
    uint32_t color; /* 0xRRGGBB, or kDefault */
    bool operator==(const ColourRun& o) const { return text == o.text && color == o.color; }
};
// Lies outside the 24-bit range, so no span colour can be taken for it, not even white.
constexpr uint32_t kDefault = 0xFFFFFFFF;

std::ostream& operator<<(std::ostream& os, const ColourRun& r) {
    return os << "{\"" << r.text << "\", " << std::hex << r.color << "}";
}

/* The text as runs of one colour, the way the renderer walks it. */
std::vector<ColourRun> colour_runs(const char* text) {
    std::vector<ColourRun> runs;
    lv_text_recolor_state_t state{};
    auto len = static_cast<uint32_t>(std::strlen(text));
    uint32_t i = 0;
    while(i < len) {
        // A command moves i past itself and changes the state but adds no text, so the loop starts
        // again without touching the runs.
        if(lv_text_recolor_take_command(text, len, &i, &state)) continue;
        uint32_t start = i;
        lv_text_encoded_next(text, &i);
        // The state was brought up to date by the commands before this letter, so it holds the
        // colour that applies here.
        uint32_t color = state.in_span ? lv_color_to_int(state.span_color) : kDefault;
        // A new run starts only when the colour changes; otherwise the letter's bytes join the
        // last run.
        if(runs.empty() || runs.back().color != color) runs.push_back({"", color});
        runs.back().text.append(text + start, i - start);
    }
    return runs;
}

TEST(TextRecolorTest, SpansBecomeColourRuns) {
    // In "a##222222 b#" the first '#' closes one span and the second opens the next. Where the six
    // digits and the space are not complete no span opens, and a later '#' is then a plain letter
    // too.
    const std::pair<const char*, std::vector<ColourRun>> cases[] = {
        {"a #00ff00 bc# d", {{"a ", kDefault}, {"bc", 0x00FF00}, {" d", kDefault}}},
        {"#FF8800 upper# case", {{"upper", 0xFF8800}, {" case", kDefault}}},
        {"#ff0000 open to the end", {{"open to the end", 0xFF0000}}},
        {"five digits #12345 x#", {{"five digits #12345 x#", kDefault}}},
        {"not hex #zzzzzz x", {{"not hex #zzzzzz x", kDefault}}},
        {"no space #123456x", {{"no space #123456x", kDefault}}},
        {"#111111 a##222222 b#", {{"a", 0x111111}, {"b", 0x222222}}},
    };
    for(const auto& [text, runs] : cases) EXPECT_EQ(colour_runs(text), runs) << text;
}

TEST(TextUtf8Test, DecodesForwardAndBackward) {
    struct Case {
        const char* text;
        std::vector<uint32_t> letters;
    };
    // Bytes that form no whole sequence are returned one at a time with their own value, so a
    // broken text loses no bytes. A valid pair such as C3 A9 joins its payload bits: 3 x 64 + 0x29
    // = 0xE9.
    const Case cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0x41, 0xE9, 0x20AC, 0x1F600}},
        {"\xE2\x80\x8A\xE2\x88\x9E", {0x200A, 0x221E}},
        {"\xC3" "A", {0xC3, 0x41}},     /* a lead byte without its continuation */
        {"\x80x", {0x80, 'x'}},         /* a stray continuation byte */
        {"\xF0\x9F", {0xF0, 0x9F}},     /* a sequence cut short by the end of the text */
    };
    for(const Case& tc : cases) {
        SCOPED_TRACE(tc.text);
        std::vector<uint32_t> forward;
        uint32_t i = 0;
        while(tc.text[i] != '\0') forward.push_back(lv_text_encoded_next(tc.text, &i));
        EXPECT_EQ(forward, tc.letters);
        // The count must agree with the decoder on broken text as well, where each stray byte is a
        // letter.
        EXPECT_EQ(lv_text_get_encoded_length(tc.text), tc.letters.size());
        // Walks from the end and inserts at the front, so the result is in reading order and both
        // directions can be held against the same list.
        std::vector<uint32_t> backward;
        uint32_t j = static_cast<uint32_t>(std::strlen(tc.text));
        while(j > 0) backward.insert(backward.begin(), lv_text_encoded_prev(tc.text, &j));
        EXPECT_EQ(backward, tc.letters);
    }
    // Letter 2 is the "b", which comes after one byte of "a" and two of the accented letter.
    EXPECT_EQ(lv_text_encoded_get_byte_id("a\xC3\xA9" "b", 2), 3u);
}

} // namespace
