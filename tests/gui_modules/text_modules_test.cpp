/* The label, image, title card, status view and progress bar modules on both displays. */
#include <gtest/gtest.h>

#include <cstring>

#include "font_registry.h"
#include "graphics/graphics.h"
#include "modules/flex_layout.h"
#include "modules/image.h"
#include "modules/label.h"
#include "modules/progress_bar.h"
#include "modules/status_view.h"
#include "modules/title_card.h"
#include "modules_fixture.h"
#include "solid_anim.h"
#include "mivo/core/record.h"
#include "mivo_test.h"

namespace modules_test {
namespace {

// The tests change modules under the GUI lock and then check them in one of two ways: through the
// LVGL objects inside a module (styles, flags, coordinates), or through the pixels of a frame
// taken after settle(). Files a module should find are put on the card before it is given their
// path. Sizes and positions read inside a locked block need a layout update first if no refresh
// has run since the change. Font tests also compare the registry's reference counts and cache
// positions before and after a call.
const std::string kFont = "/ext/fonts/seven.font";

// The base of a label is a wrapper, and the LVGL label that holds the text, the font and the
// scroll offset is its first child. The tests rely on that order.
lv_obj_t* inner(Widget* widget) {
    return lv_obj_get_child(widget, 0);
}

TEST_F(ModulesTest, ALabelGivesBackItsFontWhenDeleted) {
    put_card_font("zolt_regular_7", kFont);
    FontRegistry* fonts = registry();
    const lv_font_t* held = nullptr;
    // The test holds a reference of its own, so the count goes 1, 2, 1, 2, 1 as the label takes
    // and gives back the font, and the pointer stays valid for the comparison below.
    run([&] { held = font_registry_load_font(fonts, kFont.c_str()); });
    ASSERT_EQ(font_references(kFont), 1);
    Label* label = nullptr;
    locked([&] {
        label = label_alloc(root(GuiDisplayIdBack));
        label_set_font(label, kFont.c_str());
        // The same address shows that the label shares the cached font and did not load a second
        // one.
        EXPECT_EQ(lv_obj_get_style_text_font(inner(label_get_base(label)), LV_PART_MAIN), held);
    });
    EXPECT_EQ(font_references(kFont), 2);
    locked([&] {
        // This path stands for a font linked into the program, so the label ends up with the
        // address of that font object.
        label_set_font(label, FONT_REGISTRY_ZOLT_REGULAR_5_PATH);
        EXPECT_EQ(lv_obj_get_style_text_font(inner(label_get_base(label)), LV_PART_MAIN), &lv_font_zolt_regular_5);
    });
    EXPECT_EQ(font_references(kFont), 1) << "a new font releases the one before";
    locked([&] {
        label_set_font(label, kFont.c_str());
        // The label is freed while it uses the card font, so the count falls back to 1 only if
        // label_free() releases it as well.
        label_free(label);
    });
    EXPECT_EQ(font_references(kFont), 1);
    run([&] { font_registry_unload_font(fonts, held); });
}

TEST_F(ModulesTest, SettingTheFontALabelHasKeepsItInTheCache) {
    /* Seven more fonts in use fill the cache to eight: a font released there while nothing else
     * is unused is evicted at once, and would be read from the card again. */
    put_card_font("zolt_regular_7", kFont);
    std::vector<std::string> others;
    for(char c = 'a'; c <= 'g'; c++) {
        others.push_back(std::string("/ext/fonts/") + c + ".font");
        put_card_font("zolt_regular_7", others.back());
    }
    Label* label = nullptr;
    locked([&] {
        label = label_alloc(root(GuiDisplayIdBack));
        // The label takes its font before the seven others are loaded, which puts it ahead of them
        // in the cache order.
        label_set_font(label, kFont.c_str());
    });
    FontRegistry* fonts = registry();
    std::vector<const lv_font_t*> held;
    run([&] {
        for(const std::string& path : others) held.push_back(font_registry_load_font(fonts, path.c_str()));
    });
    // The position is taken once all eight fonts are loaded. A font that is evicted and read again
    // joins the end of the load order, so it would move behind the seven others and its index
    // would change.
    const long index = font_cache_index(kFont);
    ASSERT_GE(index, 0);
    locked([&] { label_set_font(label, kFont.c_str()); });
    EXPECT_EQ(font_cache_index(kFont), index) << "the font was evicted and read again";
    // Setting the same font again must leave the label with one reference: a second would keep the
    // font in use after the label is gone.
    EXPECT_EQ(font_references(kFont), 1);
    locked([&] { label_free(label); });
    run([&] {
        for(const lv_font_t* font : held) font_registry_unload_font(fonts, font);
    });
}

TEST_F(ModulesTest, ALabelKeepsItsOwnCopyOfTheText) {
    locked([&] {
        Label* label = label_alloc(root(GuiDisplayIdFront));
        char text[] = "abc";
        label_set_text(label, text);
        // The caller's buffer is overwritten after the call, so a label that had kept only the
        // pointer would now show "xyz".
        std::strcpy(text, "xyz");
        EXPECT_STREQ(lv_label_get_text(inner(label_get_base(label))), "abc");
        label_set_text_fmt(label, "%d:%s", 42, "ok");
        EXPECT_STREQ(lv_label_get_text(inner(label_get_base(label))), "42:ok");
        label_free(label);
    });
}

TEST_F(ModulesTest, ALabelsTextFillsItsSizeOrSizesIt) {
    locked([&] {
        // Three ways to get a size are compared: from the text, from a width and height set on the
        // label, and from a parent layout.
        Label* content = label_alloc(root(GuiDisplayIdBack));
        label_set_text(content, "content");
        Label* sized = label_alloc(root(GuiDisplayIdBack));
        label_set_text(sized, "x");
        widget_set_width(label_get_base(sized), 50);
        widget_set_height(label_get_base(sized), 20);
        FlexLayout* column = flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeColumn);
        Label* stretched = label_alloc(flex_layout_get_base(column));
        label_set_text(stretched, "y");
        // LVGL works out sizes lazily, so without this call the widths read below would be those
        // from before the changes.
        lv_obj_update_layout(root(GuiDisplayIdBack));

        EXPECT_GT(widget_get_width(label_get_base(content)), 0);
        // With no size set, the wrapper is as wide as its text.
        EXPECT_EQ(widget_get_width(label_get_base(content)), lv_obj_get_width(inner(label_get_base(content))));
        // A size set on the wrapper must reach the inner label, or the text would be aligned and
        // cut within its own narrow width.
        EXPECT_EQ(lv_obj_get_width(inner(label_get_base(sized))), 50);
        EXPECT_EQ(lv_obj_get_height(inner(label_get_base(sized))), 20);
        // The column stretches its child to its own width although nobody set one on the label.
        EXPECT_EQ(widget_get_width(label_get_base(stretched)), widget_get_width(flex_layout_get_base(column)));
        EXPECT_EQ(lv_obj_get_width(inner(label_get_base(stretched))), widget_get_width(flex_layout_get_base(column)))
            << "a width the layout gave fills the label";
        label_free(content);
        label_free(sized);
        flex_layout_free(column);
    });
}

TEST_F(ModulesTest, AScrollDurationCoversTheTextAndTheGapBeforeItsCopy) {
    locked([&] {
        Label* label = label_alloc(root(GuiDisplayIdBack));
        label_set_text(label, "a longer text");
        label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 0);
        // The letter spacing is set on the wrapper and reaches the inner label by style
        // inheritance. It widens the text measured below, but the gap is counted from the bare
        // glyph width.
        lv_obj_set_style_text_letter_space(label_get_base(label), 1, LV_PART_MAIN);
        lv_obj_update_layout(label_get_base(label));
        const int32_t text_width = lv_obj_get_width(inner(label_get_base(label)));
        const lv_font_t* font = lv_obj_get_style_text_font(inner(label_get_base(label)), LV_PART_MAIN);
        // The gap between the text and its following copy is three spaces of the label's own font.
        const int32_t gap = 3 * lv_font_get_glyph_width(font, ' ', ' ');
        // The speed is in pixels a minute, so the duration is distance * 60000 / speed. With a
        // text of 50 px and a gap of 6 px, 60000 gives 56 ms and 30000 gives 112 ms.
        EXPECT_EQ(label_calculate_scroll_duration(label, 60000), uint32_t(text_width + gap))
            << "one pixel a millisecond";
        EXPECT_EQ(label_calculate_scroll_duration(label, 30000), uint32_t(2 * (text_width + gap)));
        // A speed of 0 gives a duration of 0 and must not end in a division by zero.
        EXPECT_EQ(label_calculate_scroll_duration(label, 0), 0u);
        label_free(label);
    });
}

TEST_F(ModulesTest, RestylingAScrollingLabelLetsItScrollOn) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(Label* label);
    };
    const Case cases[] = {
        {"focused", [](Label* l) { lv_obj_add_state(label_get_base(l), LV_STATE_FOCUSED); }},
        {"text colour", [](Label* l) { label_set_text_color(l, rgb(0x00FF00)); }},
        {"fading out", [](Label* l) { lv_obj_set_style_opa(label_get_base(l), 128, LV_PART_MAIN); }},
        {"line spacing", [](Label* l) { label_set_line_spacing(l, -1); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Label* label = nullptr;
        locked([&] {
            // Every case gets a new label, so a change made by one case cannot affect the
            // scrolling of the next.
            label = label_alloc(root(GuiDisplayIdFront));
            widget_set_width(label_get_base(label), 20);
            label_set_text(label, "a text much wider than twenty pixels");
            label_set_long_content_mode(label, LabelLongContentModeScroll, 4000);
        });
        // The text needs time to move away from its start, or a restart could not be told from
        // scrolling on.
        settle(1000);
        int32_t before = 0;
        locked([&] {
            // The offset is negative while the text moves left, so further along means a smaller
            // number.
            before = lv_label_get_scroll_offset(inner(label_get_base(label))).x;
            c.change(label);
        });
        settle(100);
        locked([&] {
            const int32_t after = lv_label_get_scroll_offset(inner(label_get_base(label))).x;
            // This guards the next check: if the text had never moved, both offsets would be 0 and
            // the comparison would pass without showing anything.
            EXPECT_LT(before, -5);
            // A label that started over would be back near 0. One that went from -60 to -66, say,
            // has scrolled on.
            EXPECT_LE(after, before) << "the text went back to its start";
            label_free(label);
        });
    }
}

TEST_F(ModulesTest, InlineColoursAndAlignmentOfALabel) {
    locked([&] {
        Label* label = label_alloc(root(GuiDisplayIdFront));
        widget_set_width(label_get_base(label), 72);
        label_set_inline_text_color_formatting(label, true);
        label_set_text_color(label, rgb(0x0000FF));
        label_set_text(label, "#FF0000 I# I");
        label_set_text_align(label, TextAlignRight);
    });
    settle();
    const Frame f = frame(GuiDisplayIdFront);
    std::vector<uint32_t> colours;
    for(uint32_t x = 0; x < 72; x++) {
        // Row 3 crosses both letters. Black columns are skipped and a run of one colour counts
        // once, so the list holds the colours from left to right. A blended edge would show up as
        // an extra entry.
        const uint32_t c = f.at(x, 3);
        if(c != 0 && (colours.empty() || colours.back() != c)) colours.push_back(c);
    }
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
    uint32_t last_lit = 0;
    for(uint32_t x = 0; x < 72; x++) {
        if(f.at(x, 3) != 0) last_lit = x;
    }
    // The last column is 71, so up to three dark columns may remain to the right of the last
    // letter.
    EXPECT_GE(last_lit, 68u) << "aligned to the right";
    locked([&] { lv_obj_clean(root(GuiDisplayIdFront)); });
}

/* The load-error picture: the border and both diagonals of 9 x 9. */
const std::vector<std::string> kLoadError = {
    "#########", "##.....##", "#.#...#.#", "#..#.#..#", "#...#...#",
    "#..#.#..#", "#.#...#.#", "##.....##", "#########",
};

TEST_F(ModulesTest, AnImageThatCannotBeLoadedShowsTheLoadErrorPicture) {
    // The length is passed because the text holds zero bytes, and a string built from the pointer
    // alone would end at the first of them.
    put_host_file("/ext/broken.image", std::string("\x19\x0f\x00\x00", 4));
    // One file does not exist and the other exists but is no complete picture. Both have to end in
    // the same way.
    for(const char* path : {"/ext/missing.image", "/ext/broken.image"}) {
        SCOPED_TRACE(path);
        Image* image = nullptr;
        locked([&] {
            image = image_alloc(root(GuiDisplayIdFront));
            // The call reports the failure, yet the image stays usable and shows the error picture
            // instead of nothing.
            EXPECT_FALSE(image_set_source(image, path));
        });
        settle();
        const Frame f = frame(GuiDisplayIdFront);
        EXPECT_EQ(f.rows(0, 0, 9, 9), kLoadError);
        // rows() only tells lit from black, so the colour is checked apart at a corner, and the
        // black pixel at column 9 shows that the picture ends after nine columns.
        EXPECT_EQ(f.at(0, 0), 0xFF00FFu);
        EXPECT_EQ(f.at(9, 0), 0u);
        locked([&] { image_free(image); });
    }
}

TEST_F(ModulesTest, AnImageShowsItsFileAndReadsItAgainWithoutTheCache) {
    put_card_image("/ext/red.image", 4, 3, 0xFF0000);
    Image* image = nullptr;
    locked([&] {
        image = image_alloc(root(GuiDisplayIdFront));
        EXPECT_TRUE(image_set_source(image, "/ext/red.image"));
        lv_obj_update_layout(image_get_base(image));
        EXPECT_EQ(widget_get_width(image_get_base(image)), 4);
        EXPECT_EQ(widget_get_height(image_get_base(image)), 3);
    });
    settle();
    // (3, 2) is the last pixel of a 4 x 3 picture and (4, 2) the first one beyond it, so the
    // picture is neither cut nor enlarged.
    EXPECT_EQ(frame(GuiDisplayIdFront).at(3, 2), 0xFF0000u);
    EXPECT_EQ(frame(GuiDisplayIdFront).at(4, 2), 0u);

    put_card_image("/ext/red.image", 4, 3, 0x00FF00); /* the file changes on the card */
    // The cache answers for a path it already knows without looking at the card, so the old red
    // pixels stay although the file is green by now.
    locked([&] { EXPECT_TRUE(image_set_source(image, "/ext/red.image")); });
    settle();
    EXPECT_EQ(frame(GuiDisplayIdFront).at(0, 0), 0xFF0000u) << "from the cache";
    // Only this variant goes back to the card for a path that has been loaded before.
    locked([&] { EXPECT_TRUE(image_set_source_no_cache(image, "/ext/red.image")); });
    settle();
    EXPECT_EQ(frame(GuiDisplayIdFront).at(0, 0), 0x00FF00u);
    locked([&] { image_free(image); });
}

TEST_F(ModulesTest, AStatusViewShowsOnlyWhatWasSet) {
    put_card_image("/ext/icon.image", 6, 6, 0xFFFFFF);
    StatusView* views[GuiDisplayIdMax] = {};
    locked([&] {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) views[d] = status_view_alloc(root(GuiDisplayId(d)));
    });
    settle();
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        const Frame f = frame(GuiDisplayId(d));
        // On the back the check stops 12 columns short of the right edge, and on the front it
        // covers the whole width. The rectangle and the expected rows must leave out the same
        // columns.
        EXPECT_EQ(f.rows(0, 0, f.width - (d == GuiDisplayIdBack ? 12 : 0), f.height),
                  std::vector<std::string>(f.height, std::string(f.width - (d == GuiDisplayIdBack ? 12 : 0), '.')))
            << "nothing set, nothing shown on display " << int(d);
    }
    locked([&] {
        for(StatusView* v : views) {
            status_view_set_icon(v, "/ext/icon.image");
            status_view_set_primary_text(v, "Ok");
            status_view_set_auxiliary_text(v, "aux");
        }
    });
    settle();
    locked([&] {
        /* Back: icon, primary, auxiliary top to bottom, centred; front: the icon left of the texts. */
        Widget* back_container = lv_obj_get_child(status_view_get_base(views[GuiDisplayIdBack]), 0);
        lv_obj_t* back_icon = lv_obj_get_child(back_container, 0);
        lv_obj_t* back_labels = lv_obj_get_child(back_container, 2); /* after the hidden animated icon */
        EXPECT_EQ(lv_obj_get_y(back_icon), 0);
        EXPECT_EQ(back_icon->coords.y1, 8) << "padding top 8";
        // The icon's object is 5 px wider than the 6 px of the file, so positions next to it have
        // to be reckoned from the object and not from the picture.
        EXPECT_EQ(lv_obj_get_width(back_icon), 6 + 2 + 3);
        // The texts start 6 px below the icon's object.
        EXPECT_EQ(lv_obj_get_y(back_labels), lv_obj_get_height(back_icon) + 6);
        const int32_t centre = (back_container->coords.x1 + back_container->coords.x2) / 2;
        // Both centres are halves rounded to whole pixels, so they may differ by one.
        EXPECT_NEAR((back_icon->coords.x1 + back_icon->coords.x2) / 2, centre, 1);
        lv_obj_t* primary = lv_obj_get_child(back_labels, 0);
        lv_obj_t* auxiliary = lv_obj_get_child(back_labels, 1);
        EXPECT_LT(primary->coords.y2, auxiliary->coords.y1);
        EXPECT_EQ(lv_obj_get_style_text_color(auxiliary, LV_PART_MAIN).red, 0x88);

        Widget* front_container = lv_obj_get_child(status_view_get_base(views[GuiDisplayIdFront]), 0);
        lv_obj_t* front_icon = lv_obj_get_child(front_container, 0);
        lv_obj_t* front_labels = lv_obj_get_child(front_container, 2);
        // x2 is the last column of the icon itself, hence the extra 1: an icon ending at column 10
        // puts the texts at column 13.
        EXPECT_EQ(front_labels->coords.x1, front_icon->coords.x2 + 1 + 2) << "a column gap of 2";
        EXPECT_EQ(lv_obj_get_style_text_font(lv_obj_get_child(front_labels, 0), LV_PART_MAIN), &lv_font_zolt_regular_5);

        // Null is a valid auxiliary text and hides its label, whereas label_set_text() and
        // title_card_set_title() stop the system on null.
        status_view_set_auxiliary_text(views[GuiDisplayIdBack], nullptr);
        EXPECT_TRUE(lv_obj_has_flag(auxiliary, LV_OBJ_FLAG_HIDDEN));
        // The ending of the path decides which icon object is used: an ".anim" path hides the
        // still one, even though this test puts no such file on the card.
        status_view_set_icon(views[GuiDisplayIdBack], "/ext/spinner.anim");
        EXPECT_TRUE(lv_obj_has_flag(back_icon, LV_OBJ_FLAG_HIDDEN));
        for(StatusView* v : views) status_view_free(v);
    });
}

/* An ".anim" icon plays in place of the still one, frame by frame at the file's rate, on both
 * displays; a still icon stops it, and the same animation set again plays from its start. */
TEST_F(ModulesTest, AStatusViewPlaysAnAnimatedIcon) {
    using solid_anim::kColours;
    /* Red, green, blue, a tenth of a second each, looping. */
    put_host_file("/ext/rgb.anim", solid_anim::solid_anim({1, 1, 1}, 10, {}, 6, 6));
    put_card_image("/ext/icon.image", 6, 6, 0xFFFFFF);
    // Gives the colour of a step in the form Frame::at() returns. The index wraps after three, so
    // step 3 is red again.
    auto colour = [](size_t frame) {
        const solid_anim::Rgb c = kColours[frame % 3];
        return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    };
    StatusView* views[GuiDisplayIdMax] = {};
    lv_point_t centre[GuiDisplayIdMax] = {};
    locked([&] {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            views[d] = status_view_alloc(root(GuiDisplayId(d)));
            status_view_set_icon(views[d], "/ext/rgb.anim");
            status_view_set_primary_text(views[d], "Ok");
        }
    });
    /* The step at once, then one every 100 ms: probe halfway between steps. */
    settle(50);
    locked([&] {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            Widget* container = lv_obj_get_child(status_view_get_base(views[d]), 0);
            EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(container, 0), LV_OBJ_FLAG_HIDDEN)) << "no still icon";
            lv_obj_t* animated = lv_obj_get_child(container, 1);
            ASSERT_FALSE(lv_obj_has_flag(animated, LV_OBJ_FLAG_HIDDEN));
            EXPECT_EQ(lv_obj_get_width(animated), 6);
            // The centre is kept as a display position while the lock is held, so later probes
            // need only a frame. For columns 10 to 15 it is (10 + 15) / 2 = 12, well inside the
            // icon.
            centre[d] = {(animated->coords.x1 + animated->coords.x2) / 2, (animated->coords.y1 + animated->coords.y2) / 2};
        }
    });
    auto at = [&](GuiDisplayId d) { return frame(d).at(uint32_t(centre[d].x), uint32_t(centre[d].y)); };
    std::vector<uint32_t> back_levels;
    // The probes fall about 50, 150, 250 and 350 ms after the start, in the middle of steps 0 to
    // 3. Some delay in a refresh therefore does not shift a probe into the next step.
    for(size_t step = 0; step < 4; step++) {
        SCOPED_TRACE(step);
        EXPECT_EQ(at(GuiDisplayIdFront), colour(step));
        back_levels.push_back(at(GuiDisplayIdBack));
        settle(100);
    }
    /* The grey back shows each colour as its own level, and the loop comes round. */
    EXPECT_NE(back_levels[0], 0u);
    EXPECT_NE(back_levels[0], back_levels[1]);
    EXPECT_NE(back_levels[1], back_levels[2]);
    EXPECT_EQ(back_levels[3], back_levels[0]);

    locked([&] { for(StatusView* v : views) status_view_set_icon(v, "/ext/icon.image"); });
    // 250 ms is longer than two animation steps, so an animation that was still running would have
    // drawn over the still icon by now.
    settle(250);
    locked([&] {
        for(StatusView* v : views) {
            Widget* container = lv_obj_get_child(status_view_get_base(v), 0);
            EXPECT_FALSE(lv_obj_has_flag(lv_obj_get_child(container, 0), LV_OBJ_FLAG_HIDDEN));
            EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(container, 1), LV_OBJ_FLAG_HIDDEN));
        }
    });
    // The whole front is searched, because a leftover frame need not lie where the still icon is.
    const Frame still = frame(GuiDisplayIdFront);
    for(uint32_t x = 0; x < 72; x++) {
        for(uint32_t y = 0; y < 16; y++) {
            const uint32_t px = still.at(x, y);
            EXPECT_TRUE(px != colour(0) && px != colour(1) && px != colour(2)) << "no frame left at " << x << ", " << y;
        }
    }

    /* Back to the animation: it starts again at its first frame, wherever it had stopped. */
    settle(50);
    locked([&] { for(StatusView* v : views) status_view_set_icon(v, "/ext/rgb.anim"); });
    settle(50);
    EXPECT_EQ(at(GuiDisplayIdFront), colour(0));
    settle(100);
    // The second probe shows that the animation runs again and does not just stand on its first
    // frame.
    EXPECT_EQ(at(GuiDisplayIdFront), colour(1));

    /* A file that cannot be opened shows the load-error picture where the icon goes. */
    lv_point_t cross{};
    locked([&] {
        status_view_set_icon(views[GuiDisplayIdFront], "/ext/missing.anim");
        lv_obj_t* animated = lv_obj_get_child(lv_obj_get_child(status_view_get_base(views[GuiDisplayIdFront]), 0), 1);
        // The object has just changed from 6 to 9 px and no refresh has run since, so its
        // coordinates are stale until the layout is updated.
        lv_obj_update_layout(animated);
        EXPECT_EQ(lv_obj_get_width(animated), 9);
        // The error picture is 9 x 9, so both diagonals meet 4 px from its top left corner.
        cross = {animated->coords.x1 + 4, animated->coords.y1 + 4};
    });
    settle();
    EXPECT_EQ(frame(GuiDisplayIdFront).at(uint32_t(cross.x), uint32_t(cross.y)), 0xFF00FFu) << "the cross's centre";
    locked([&] { for(StatusView* v : views) status_view_free(v); });
}

TEST_F(ModulesTest, AProgressBarFillsItsPercentage) {
    struct Case {
        GuiDisplayId display;
        int32_t percent;
        // The width follows from 40 * percent / 100: 25 gives 10 px and 50 gives 20 px.
        int32_t fill_width; /* of a bar 40 px wide */
    };
    const Case cases[] = {
        {GuiDisplayIdFront, 0, 0}, {GuiDisplayIdFront, 50, 20}, {GuiDisplayIdFront, 100, 40},
        {GuiDisplayIdBack, 25, 10}, {GuiDisplayIdBack, 100, 40},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display) + " " + std::to_string(c.percent) + "%");
        ProgressBar* bar = nullptr;
        locked([&] {
            bar = progress_bar_alloc(root(c.display));
            widget_set_width(progress_bar_get_base(bar), 40);
            widget_set_height(progress_bar_get_base(bar), 4);
            progress_bar_set_value(bar, c.percent);
            lv_obj_update_layout(progress_bar_get_base(bar));
            // The fill is a child object of the bar, and its width alone shows the value. Its
            // height follows the bar.
            lv_obj_t* fill = lv_obj_get_child(progress_bar_get_base(bar), 0);
            EXPECT_EQ(lv_obj_get_width(fill), c.fill_width);
            EXPECT_EQ(lv_obj_get_height(fill), 4);
        });
        settle();
        const Frame f = frame(c.display);
        // An empty or full bar has no edge to compare, and for 0 the unsigned column 0 - 2 would
        // wrap to a huge number.
        if(c.fill_width > 0 && c.fill_width < 40) {
            /* Inside the fill it is brighter than in the rest of the bar. */
            auto light = [&](uint32_t x) { return c.display == GuiDisplayIdBack ? f.at(x, 2) : (f.at(x, 2) >> 8) & 0xFF; };
            // With a fill of 20 px the probes are at columns 18 and 22, two to either side of the
            // edge, so a blended edge pixel does not count.
            EXPECT_GT(light(uint32_t(c.fill_width) - 2), light(uint32_t(c.fill_width) + 2));
        }
        locked([&] { progress_bar_free(bar); });
    }
}

TEST_F(ModulesTest, MisuseOfTheTextModulesStopsTheSystem) {
    MIVO_EXPECT_CRASH(locked([&] { label_set_text(label_alloc(root(GuiDisplayIdBack)), nullptr); }), "");
    // The end markers of the two enums serve as values just outside the valid range.
    MIVO_EXPECT_CRASH(locked([&] { label_set_text_align(label_alloc(root(GuiDisplayIdBack)), TextAlignMax); }), "");
    MIVO_EXPECT_CRASH(locked([&] {
        label_set_long_content_mode(label_alloc(root(GuiDisplayIdBack)), LabelLongContentModeCount, 0);
    }), "");
    MIVO_EXPECT_CRASH(locked([&] { image_set_source(image_alloc(root(GuiDisplayIdBack)), nullptr); }), "");
    MIVO_EXPECT_CRASH(locked([&] { title_card_set_title(title_card_alloc(root(GuiDisplayIdBack)), nullptr); }), "");
    MIVO_EXPECT_CRASH(locked([&] { label_alloc(nullptr); }), "");
}

} // namespace
} // namespace modules_test
