/*
 * The label widget: sizes and line breaks per long mode, dots, scroll timelines in stepped
 * ticks, recolour and fonts loaded from files that fontgen made.
 */
#include "test_fonts.h"
#include "widget_fixture.h"

#include <cstring>

namespace {

// Gives both screens the 5x7 font and white text. Text font and colour are inherited, so labels
// made on either screen pick them up without styles of their own, and expected widths can be
// counted as 5 px a letter.
class LabelTest : public WidgetTest {
protected:
    void SetUp() override {
        // The base class goes first: the lines below already style the screens.
        WidgetTest::SetUp();
        /* Every glyph of the 5x7 test font advances 5 pixels; lines are 7 high. */
        lv_obj_set_style_text_font(back_screen(), &test_font_5x7_compiled, LV_PART_MAIN);
        lv_obj_set_style_text_color(back_screen(), lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_text_font(front_screen(), &test_font_5x7_compiled, LV_PART_MAIN);
        lv_obj_set_style_text_color(front_screen(), lv_color_white(), LV_PART_MAIN);
    }

    /* The animation timer runs every few ticks; run it now so values are those of this tick. */
    void sample_animations() {
        // Marks the animation timer as due, so the handler call after it runs the timer however
        // little of its period has passed. Without this an offset could be that of an earlier
        // tick.
        lv_timer_ready(lv_anim_get_timer());
        lv_timer_handler();
    }

    // Makes a label on the back screen, where it stays as a child of that screen. The closing
    // layout update settles size and scroll state, so a caller can step time or read sizes
    // straight away.
    lv_obj_t* label(const char* text, lv_label_long_mode_t mode, int32_t w, int32_t h) {
        lv_obj_t* l = lv_label_create(back_screen());
        lv_label_set_long_mode(l, mode);
        lv_obj_set_size(l, w, h);
        lv_label_set_text(l, text);
        lv_obj_update_layout(l);
        return l;
    }
};

// One row of the size table: what is set on the label, then the width, height and text it must
// have after layout.
struct LayoutCase {
    const char* name;
    const char* text;
    lv_label_long_mode_t mode;
    int32_t width;  /* px or LV_SIZE_CONTENT */
    int32_t height;
    int32_t letter_space;
    int32_t line_space;
    int32_t expect_w;
    int32_t expect_h;
    const char* drawn; /* the text as drawn */
};

TEST_F(LabelTest, SizesAndDrawnTextFollowTheLongMode) {
    const int32_t C = LV_SIZE_CONTENT;
    // Worked sizes: "hello world" is 11 letters, 55 px. At 40 px it wraps to two lines, 14 high,
    // or 7 - 2 + 7 = 12 with line space -2. "abc" with letter space 1 is 15 + 2 gaps = 17. Dots
    // count as letters: "hello..." is 8 x 5 = 40, and "aaa b..." is the lines "aaa " and "b...",
    // the second exactly 20 px. The hair space has no glyph, so the last row is 4 x 5 = 20. Its
    // literals are split because a following "a" or "b" would be read as part of the hex escape.
    const LayoutCase cases[] = {
        {"content size", "hello world", LV_LABEL_LONG_WRAP, C, C, 0, 0, 55, 7, "hello world"},
        {"wrap at a fixed width", "hello world", LV_LABEL_LONG_WRAP, 40, C, 0, 0, 40, 14, "hello world"},
        {"wrap with negative line spacing", "hello world", LV_LABEL_LONG_WRAP, 40, C, 0, -2, 40, 12, "hello world"},
        {"letter spacing", "abc", LV_LABEL_LONG_WRAP, C, C, 1, 0, 17, 7, "abc"},
        {"dots: one line high, cut with dots", "hello world foo", LV_LABEL_LONG_DOT, 40, C, 0, 0, 40, 7, "hello..."},
        {"dots: letters go until the dots fit", "aaa bbb ccc ddd", LV_LABEL_LONG_DOT, 20, 14, 0, 0, 20, 14, "aaa b..."},
        {"dots: text that fits is left alone", "abc", LV_LABEL_LONG_DOT, 40, C, 0, 0, 40, 7, "abc"},
        {"scroll keeps one line", "hello world", LV_LABEL_LONG_SCROLL, 20, C, 0, 0, 20, 7, "hello world"},
        {"circular keeps one line", "hello world", LV_LABEL_LONG_SCROLL_CIRCULAR, 20, C, 0, 0, 20, 7, "hello world"},
        {"clip keeps one line", "hello world", LV_LABEL_LONG_CLIP, 20, C, 0, 0, 20, 7, "hello world"},
        {"UTF-8 and the hair space", "\xE2\x80\xB9" "a\xE2\x80\x8A" "b\xE2\x80\xBA", LV_LABEL_LONG_WRAP, C, C, 0, 0, 20, 7,
         "\xE2\x80\xB9" "a\xE2\x80\x8A" "b\xE2\x80\xBA"},
    };
    for(const LayoutCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        lv_obj_t* l = lv_label_create(back_screen());
        lv_obj_set_style_text_letter_space(l, tc.letter_space, LV_PART_MAIN);
        lv_obj_set_style_text_line_space(l, tc.line_space, LV_PART_MAIN);
        lv_label_set_long_mode(l, tc.mode);
        lv_obj_set_size(l, tc.width, tc.height);
        lv_label_set_text(l, tc.text);
        // Sizes are worked out by the layout, so it has to run before width, height and drawn text
        // are read.
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_width(l), tc.expect_w);
        EXPECT_EQ(lv_obj_get_height(l), tc.expect_h);
        // In the dot rows the drawn text is the shortened one, which can differ from the text that
        // was set.
        EXPECT_STREQ(lv_label_get_drawn_text(l), tc.drawn);
        lv_obj_delete(l);
    }
}

// The maximum of 40 decides where the lines break, but the label is then only as wide as its
// widest line: "hello " and "world" both measure 25, as the space at the line's end is not
// counted.
TEST_F(LabelTest, ContentWidthWrapsAtTheMaximumWidth) {
    lv_obj_t* l = lv_label_create(back_screen());
    lv_obj_set_style_max_width(l, 40, LV_PART_MAIN);
    lv_label_set_text(l, "hello world");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 25);
    EXPECT_EQ(lv_obj_get_height(l), 14);
}

TEST_F(LabelTest, TextIsCopiedOrKeptByReference) {
    lv_obj_t* l = lv_label_create(back_screen());
    char buffer[16] = "first";
    lv_label_set_text(l, buffer);
    // EXPECT_EQ and EXPECT_NE on char pointers compare addresses, EXPECT_STREQ compares
    // characters. Here the address must differ, which shows that the label holds a copy.
    EXPECT_NE(lv_label_get_text(l), buffer);
    // Overwriting the source must leave the label's copy as it was.
    std::strcpy(buffer, "changed");
    EXPECT_STREQ(lv_label_get_text(l), "first");
    // From here the label points at the local buffer, which has to live as long as the label
    // refers to it. The formatted text below replaces that reference before the buffer goes out of
    // scope.
    lv_label_set_text_static(l, buffer);
    EXPECT_EQ(lv_label_get_text(l), buffer);
    lv_label_set_text_fmt(l, "%02d:%02d", 7, 5);
    EXPECT_STREQ(lv_label_get_text(l), "07:05");
    // The argument points into the label's own storage, so the setter may not release or overwrite
    // that storage before it has taken the text from it.
    lv_label_set_text(l, lv_label_get_text(l)); /* its own text again */
    EXPECT_STREQ(lv_label_get_text(l), "07:05");
}

struct TimelineCase {
    const char* name;
    lv_label_long_mode_t mode;
    const char* text;
    int32_t width;
    int32_t height;
    uint32_t duration; /* anim_duration style, ms */
    // Times must not go down within a row: the test steps by the unsigned difference to the
    // previous time, and a smaller one would wrap round to a huge step.
    std::vector<std::pair<uint32_t, lv_point_t>> points; /* offset at ms since start */
};

TEST_F(LabelTest, ScrollOffsetsFollowTheirTimelines) {
    // More worked offsets: in the circular row 1150 ms is 50 ms into the second period, 55 x 50 /
    // 1100 = 2.5, cut to -2. At the default speed the 20 px that stick out take 20 / 25 s = 800
    // ms, so 1200 ms is halfway back. Three lines are 21 px in a height of 7, which leaves 14 to
    // scroll in 600 ms. "ab" is 10 px in 20 and has nothing to scroll.
    const TimelineCase cases[] = {
        /* 40 px of text in 20: one way to -20 in 1000 ms, back in 1000, again. */
        {"back and forth", LV_LABEL_LONG_SCROLL, "abcdefgh", 20, 7, 1000,
         {{0, {0, 0}}, {500, {-10, 0}}, {1000, {-20, 0}}, {1500, {-10, 0}}, {2000, {0, 0}}, {2250, {-5, 0}}}},
        /* One period is the text and a gap of three spaces: 40 + 15 = 55 px in 1100 ms. */
        {"circular", LV_LABEL_LONG_SCROLL_CIRCULAR, "abcdefgh", 20, 7, 1100,
         {{0, {0, 0}}, {200, {-10, 0}}, {1000, {-50, 0}}, {1150, {-2, 0}}, {1300, {-10, 0}}}},
        {"default speed: 25 pixels a second", LV_LABEL_LONG_SCROLL, "abcdefgh", 20, 7, 0,
         {{0, {0, 0}}, {400, {-10, 0}}, {800, {-20, 0}}, {1200, {-10, 0}}}},
        {"taller than the label scrolls up", LV_LABEL_LONG_SCROLL, "a\nb\nc", 20, 7, 600,
         {{0, {0, 0}}, {300, {0, -7}}, {600, {0, -14}}, {900, {0, -7}}}},
        {"text that fits stays", LV_LABEL_LONG_SCROLL_CIRCULAR, "ab", 20, 7, 500, {{0, {0, 0}}, {300, {0, 0}}}},
    };
    for(const TimelineCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        lv_obj_t* l = lv_label_create(back_screen());
        lv_obj_set_style_anim_duration(l, tc.duration, LV_PART_MAIN);
        lv_obj_set_size(l, tc.width, tc.height);
        lv_label_set_text(l, tc.text);
        lv_label_set_long_mode(l, tc.mode);
        lv_obj_update_layout(l);
        uint32_t now = 0;
        for(const auto& [at, offset] : tc.points) {
            // Points are given from the start of the scroll, so only the time since the last point
            // is stepped; the first step is 0.
            step(at - now);
            now = at;
            sample_animations();
            lv_point_t got = lv_label_get_scroll_offset(l);
            EXPECT_EQ(got.x, offset.x) << "at " << at << " ms";
            EXPECT_EQ(got.y, offset.y) << "at " << at << " ms";
        }
        lv_obj_delete(l);
        // The count covers all running animations, so one left behind by a deleted label would
        // show here and not disturb the next row.
        EXPECT_EQ(lv_anim_count_running(), 0) << "deleting the label ends its scrolling";
    }
}

struct StyleChangeCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(lv_obj_t* label);
    int32_t offset_after; /* offset 250 ms after the change */
};

// Each row runs a scroll to its middle, makes one change and looks again 250 ms later. An offset
// of -15 means that the old animation went on, a smaller distance that it began again from 0.
TEST_F(LabelTest, AStyleChangeRestartsTheScrollOnlyWhenTheTextOrItsTimingChanges) {
    /* 40 px of text in 20 px, 1000 ms a pass: -10 at 500 ms, -15 at 750 ms. Restarted at
     * 500 ms: -5 250 ms later; with a letter space the text is 47 px (27 px in 1000 ms: -6);
     * in 2000 ms a pass: -2. */
    const StyleChangeCase cases[] = {
        {"text colour", [](lv_obj_t* l) { lv_obj_set_style_text_color(l, lv_color_hex(0x808080), LV_PART_MAIN); }, -15},
        {"focused state", [](lv_obj_t* l) { lv_obj_add_state(l, LV_STATE_FOCUSED); }, -15},
        {"background", [](lv_obj_t* l) { lv_obj_set_style_bg_opa(l, 128, LV_PART_MAIN); }, -15},
        {"parent's inherited colour",
         [](lv_obj_t* l) { lv_obj_set_style_text_color(lv_obj_get_parent(l), lv_color_hex(0x404040), LV_PART_MAIN); }, -15},
        {"letter spacing makes the text wider",
         [](lv_obj_t* l) { lv_obj_set_style_text_letter_space(l, 1, LV_PART_MAIN); }, -6},
        {"a new duration", [](lv_obj_t* l) { lv_obj_set_style_anim_duration(l, 2000, LV_PART_MAIN); }, -2},
    };
    for(const StyleChangeCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        lv_obj_t* l = lv_label_create(back_screen());
        lv_obj_set_style_anim_duration(l, 1000, LV_PART_MAIN);
        lv_obj_set_size(l, 20, 7);
        lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL);
        lv_label_set_text(l, "abcdefgh");
        lv_obj_update_layout(l);
        step(500);
        sample_animations();
        // Confirms that the scroll is halfway before the change; otherwise the offset after it
        // would prove nothing.
        ASSERT_EQ(lv_label_get_scroll_offset(l).x, -10);
        tc.change(l);
        // The layout runs before time moves on, so that a restart counts from 500 ms and the step
        // below is its first 250 ms.
        lv_obj_update_layout(l);
        step(250);
        sample_animations();
        EXPECT_EQ(lv_label_get_scroll_offset(l).x, tc.offset_after);
        EXPECT_EQ(lv_anim_count_running(), 1) << "one scroll animation, not a second one";
        lv_obj_delete(l);
        // One row changes the colour of the screen itself, which outlives the label, so white is
        // put back for the rows that follow.
        lv_obj_set_style_text_color(back_screen(), lv_color_white(), LV_PART_MAIN);
    }
}

TEST_F(LabelTest, CircularScrollDrawsTheCopyAfterTheGap) {
    lv_obj_t* l = label("|||", LV_LABEL_LONG_SCROLL_CIRCULAR, 4, 7); /* 15 px of text in 4 */
    lv_obj_set_style_anim_duration(l, 400, LV_PART_MAIN);             /* a 15 + 15 = 30 px period */
    // No time has passed since the label was made, so the new duration applies from the start of
    // the scroll.
    lv_obj_update_layout(l);
    // 30 px x 100 / 400 = 7.5, cut to -7.
    step(100);
    sample_animations(); /* offset -7: the first '|' (x 2) has left; the second is at 0, the third at 5 */
    ASSERT_EQ(lv_label_get_scroll_offset(l).x, -7);
    render();
    EXPECT_EQ(back_rows(0, 0, 4, 1), (std::vector<std::string>{"#..."}));
    // 387 ms in all: 30 x 387 / 400 = 29.02, so -29, just short of the end of the period at 400
    // ms.
    step(287);
    sample_animations(); /* offset -29: the copy starts at 1, its first '|' at 3 */
    ASSERT_EQ(lv_label_get_scroll_offset(l).x, -29);
    render();
    EXPECT_EQ(back_rows(0, 0, 4, 1), (std::vector<std::string>{"...#"}));
}

// The padding moves the text from (10, 20) to (12, 21) and adds to the content size: 5 + 2 = 7
// wide and 7 + 1 = 8 high.
TEST_F(LabelTest, LabelsDrawTheirTextInTheContentArea) {
    lv_obj_t* l = lv_label_create(back_screen());
    lv_obj_set_pos(l, 10, 20);
    lv_obj_set_style_pad_left(l, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_top(l, 1, LV_PART_MAIN);
    lv_label_set_text(l, "H");
    render();
    EXPECT_EQ(back_rows(12, 21, 4, 6), (std::vector<std::string>{"#..#", "#..#", "####", "#..#", "#..#", "#..#"}));
    EXPECT_EQ(back_px(12, 20), 0) << "the padding row stays empty";
    EXPECT_EQ(lv_obj_get_width(l), 7);
    EXPECT_EQ(lv_obj_get_height(l), 8);
}

TEST_F(LabelTest, ClipModeCutsAtTheLabelsEdge) {
    lv_obj_t* l = label("H|H", LV_LABEL_LONG_CLIP, 6, 7);
    lv_obj_set_pos(l, 0, 0);
    render();
    /* 'H' at 0..3; '|' would be at x 7, outside the 6-pixel label. */
    EXPECT_EQ(back_rows(0, 0, 9, 1), (std::vector<std::string>{"#..#....."}));
}

// Each '|' is drawn in the third column of its 5 px cell. If the commands take no space, the three
// bars stand at x 2, 7 and 12, the last one outside both spans and so in the white of the screen.
TEST_F(LabelTest, RecolourSpansDrawInTheirColour) {
    lv_obj_t* l = lv_label_create(front_screen());
    lv_label_set_recolor(l, true);
    lv_label_set_text(l, "#ff0000 |##00ff00 |#|");
    render();
    EXPECT_EQ(front_px(2, 0), 0xFF0000u);
    EXPECT_EQ(front_px(7, 0), 0x00FF00u);
    EXPECT_EQ(front_px(12, 0), 0xFFFFFFu);
    EXPECT_EQ(lv_obj_get_width(l), 15) << "the commands take no space";
    lv_label_set_recolor(l, false);
    lv_obj_update_layout(l);
    // With recolouring off the commands are ordinary letters: two spans of 10 characters and the
    // last '|' make 21.
    EXPECT_EQ(lv_obj_get_width(l), 5 * 21);
}

TEST_F(LabelTest, InheritedTextStylesReachTheLabel) {
    lv_obj_t* box = lv_obj_create(back_screen());
    lv_obj_set_style_text_color(box, lv_color_hex(0x808080), LV_PART_MAIN);
    lv_obj_set_style_text_opa(box, 255, LV_PART_MAIN);
    // Padding and border would shift the label inside the box. With both at 0 the '|' falls on x
    // 2, where the pixel is read.
    lv_obj_set_style_pad_all(box, 0, LV_PART_MAIN);
    lv_obj_set_style_border_width(box, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(box, 0, LV_PART_MAIN);
    lv_obj_set_pos(box, 0, 0);
    lv_obj_set_size(box, 40, 20);
    lv_obj_t* l = lv_label_create(box);
    lv_label_set_text(l, "|");
    render();
    EXPECT_EQ(back_px(2, 0), 128) << "grey 0x808080 has luminance 128";
}

TEST_F(LabelTest, AFontMadeByFontgenLoadsAndDraws) {
    drive_.put_host_file("/ext/fonts/fixed_5x7.font", TEST_FONT_5X7);
    lv_font_t* font = lv_binfont_create("/ext/fonts/fixed_5x7.font");
    // Stops the test here when loading fails, before the label is given a null font.
    ASSERT_NE(font, nullptr);
    lv_obj_t* l = lv_label_create(back_screen());
    lv_obj_set_style_text_font(l, font, LV_PART_MAIN);
    lv_obj_set_pos(l, 3, 2);
    lv_label_set_text(l, "Hg");
    render();
    // 'H' fills columns 0 to 3 and 'g' begins at column 5, one advance later; its tail reaches the
    // seventh row.
    EXPECT_EQ(back_rows(3, 2, 10, 7), (std::vector<std::string>{"#..#......", "#..#......", "####..###.",
                                                               "#..#.#..#.", "#..#..##..", "#..#.#....", "......###."}));
    // The label refers to the font, so it has to go before the font is destroyed.
    lv_obj_delete(l);
    lv_binfont_destroy(font);
}

} // namespace
