/* The canvas, the snap image and the display mirror. */
#include <gtest/gtest.h>

#include <climits>

#include "graphics/graphics.h"
#include "modules/canvas.h"
#include "modules/display_mirror.h"
#include "modules/snap_image.h"
#include "modules_fixture.h"
#include "mivo_test.h"

namespace modules_test {
namespace {

/* Rows of the canvas buffer: '#' where the pixel is not black. */
std::vector<std::string> canvas_rows(Canvas* canvas) {
    // The first child of the canvas's base is the LVGL canvas that owns the pixels. The buffer is
    // read directly, without waiting for a refresh, and no lock is taken here: callers must
    // already be inside locked().
    lv_obj_t* inner = lv_obj_get_child(canvas_get_base(canvas), 0);
    const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(inner);
    std::vector<std::string> out;
    for(uint32_t y = 0; y < buf->header.h; y++) {
        std::string row;
        for(uint32_t x = 0; x < buf->header.w; x++) {
            const lv_color32_t c = lv_canvas_get_px(inner, int32_t(x), int32_t(y));
            // Any channel that is not zero makes the pixel count, so a dark colour such as
            // 0x202020 is still a '#'.
            row += (c.red | c.green | c.blue) != 0 ? '#' : '.';
        }
        out.push_back(row);
    }
    return out;
}

// Packs a pixel as 0xRRGGBB and leaves its alpha out. Like canvas_rows, it must be called with the
// lock held.
uint32_t canvas_px(Canvas* canvas, int32_t x, int32_t y) {
    const lv_color32_t c = lv_canvas_get_px(lv_obj_get_child(canvas_get_base(canvas), 0), x, y);
    return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

TEST_F(ModulesTest, CanvasLinesTable) {
    struct Case {
        const char* name;
        int32_t x0, y0, x1, y1;
        std::vector<std::string> rows; /* of an 8 x 4 canvas */
    };
    // A line steps along its longer axis and rounds the other. For the shallow one y is x * 3 / 7:
    // x = 1 gives 0.43, so row 0, and x = 2 gives 0.86, so row 1. The far-off ends are 4294967295
    // apart, more than an int32_t holds, and their lines must still cross the canvas in the right
    // pixels.
    const Case cases[] = {
        {"horizontal", 1, 1, 5, 1, {"........", ".#####..", "........", "........"}},
        {"vertical, upwards", 7, 3, 7, 0, {".......#", ".......#", ".......#", ".......#"}},
        {"one point", 2, 2, 2, 2, {"........", "........", "..#.....", "........"}},
        {"shallow", 0, 0, 7, 3, {"##......", "..##....", "....##..", "......##"}},
        {"diagonal, backwards", 3, 3, 0, 0, {"#.......", ".#......", "..#.....", "...#...."}},
        {"steep", 0, 0, 1, 3, {"#.......", "#.......", ".#......", ".#......"}},
        /* Only what falls inside is drawn. */
        {"leaves on the right", 5, 2, 12, 2, {"........", "........", ".....###", "........"}},
        {"enters from above", 2, -5, 2, 1, {"..#.....", "..#.....", "........", "........"}},
        {"wholly outside", -9, -9, -2, 9, {"........", "........", "........", "........"}},
        {"far-off ends", INT32_MIN, 1, INT32_MAX, 1, {"........", "########", "........", "........"}},
        {"far-off diagonal", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX,
         {"#.......", ".#......", "..#.....", "...#...."}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locked([&] {
            // A new canvas for each case starts black, so no line is left over from the case
            // before.
            Canvas* canvas = canvas_alloc(root(GuiDisplayIdBack), 8, 4);
            canvas_set_line_width(canvas, 5); /* lines are one pixel whatever the width */
            // Lines need no canvas_draw_begin, unlike the rectangles in the next test.
            canvas_draw_line(canvas, c.x0, c.y0, c.x1, c.y1);
            EXPECT_EQ(canvas_rows(canvas), c.rows);
            canvas_free(canvas);
        });
    }
}

TEST_F(ModulesTest, CanvasRectanglesNeedADrawingBracket) {
    locked([&] {
        Canvas* canvas = canvas_alloc(root(GuiDisplayIdFront), 8, 5);
        canvas_draw_rect(canvas, 0, 0, 8, 5, true);
        EXPECT_EQ(canvas_rows(canvas), std::vector<std::string>(5, "........")) << "outside a bracket";

        // Red lines and a blue fill let the checks below tell a border pixel from a filled one.
        canvas_set_line_color(canvas, rgb(0xFF0000));
        canvas_set_fill_color(canvas, rgb(0x0000FF));
        canvas_draw_begin(canvas);
        // Brackets nest. The first canvas_draw_end closes only the inner one, so the second
        // rectangle, drawn between the two ends, still appears.
        canvas_draw_begin(canvas);
        // Not filled: columns 1 to 4 and rows 1 to 3 get a border one pixel wide, and the black
        // hole at (2, 2) and (3, 2) stays.
        canvas_draw_rect(canvas, 1, 1, 4, 3, false);
        canvas_draw_end(canvas);
        // With a line width of 0 a rectangle has no border, only its fill.
        canvas_set_line_width(canvas, 0);
        canvas_draw_rect(canvas, 6, 0, 2, 5, true);
        canvas_draw_end(canvas);
        EXPECT_EQ(canvas_rows(canvas), (std::vector<std::string>{"......##", ".####.##", ".#..#.##", ".####.##",
                                                                 "......##"}));
        EXPECT_EQ(canvas_px(canvas, 1, 1), 0xFF0000u);
        // (6, 2) lies on the left edge of the second rectangle, so blue here shows that no red
        // border was drawn over it.
        EXPECT_EQ(canvas_px(canvas, 6, 2), 0x0000FFu);

        // The pixel goes into the hole of the outline, which is black. Blending at 0x10 would
        // leave a dark green, so a full 0x00FF00 shows that the second argument of rgb() has no
        // effect here.
        canvas_draw_pixel(canvas, 2, 2, rgb(0x00FF00, 0x10));
        // Columns -1 and 8 are the first ones outside the canvas, which is 8 wide.
        canvas_draw_pixel(canvas, -1, 2, rgb(0x00FF00));
        canvas_draw_pixel(canvas, 8, 2, rgb(0x00FF00));
        EXPECT_EQ(canvas_px(canvas, 2, 2), 0x00FF00u) << "pixels are opaque";

        canvas_set_fill_color(canvas, rgb(0x202020));
        canvas_fill(canvas);
        // Opposite corners of the 8 x 5 canvas stand for the whole fill.
        EXPECT_EQ(canvas_px(canvas, 0, 0), 0x202020u);
        EXPECT_EQ(canvas_px(canvas, 7, 4), 0x202020u);
        canvas_clear(canvas);
        EXPECT_EQ(canvas_rows(canvas), std::vector<std::string>(5, "........"));
        canvas_free(canvas);
    });
}

TEST_F(ModulesTest, TheCanvasIsShownOnTheDisplay) {
    locked([&] {
        Canvas* canvas = canvas_alloc(root(GuiDisplayIdFront), 3, 2);
        widget_set_pos(canvas_get_base(canvas), 10, 4);
        canvas_set_fill_color(canvas, rgb(0x00FF00));
        canvas_fill(canvas);
    });
    // The fill has only reached the canvas's own buffer; stepping the clock lets the display
    // refresh and bring it to the frame buffer.
    settle();
    const Frame f = frame(GuiDisplayIdFront);
    // The window starts one pixel left of and above the canvas at (10, 4) and ends one pixel past
    // it, so the empty rim checks both its place and its 3 x 2 size.
    EXPECT_EQ(f.rows(9, 3, 5, 4), (std::vector<std::string>{".....", ".###.", ".###.", "....."}));
    EXPECT_EQ(f.at(10, 4), 0x00FF00u);
    // Deleting the root's children also removes the canvas, which has no canvas_free in this test.
    locked([&] { lv_obj_clean(root(GuiDisplayIdFront)); });
}

/* A white pixel at (x, y) of the front display, on a black screen. */
void white_dot(Widget* parent, int32_t x, int32_t y) {
    // The dot is not handed back: the caller removes it by cleaning the parent.
    Widget* dot = widget_alloc(parent);
    widget_set_width(dot, 1);
    widget_set_height(dot, 1);
    widget_set_pos(dot, x, y);
    widget_set_background_color(dot, rgb(0xFFFFFF));
}

TEST_F(ModulesTest, ASnapImageCopiesTheDisplayWithItsEffects) {
    struct Case {
        uint8_t blur;
        uint8_t dim;
        uint32_t at_dot;       /* 0xRRGGBB at the dot (10, 5) */
        uint32_t beside;       /* at (11, 6) */
        uint32_t corner;       /* the dot at (0, 0), seen at (0, 0) */
    };
    // The blur strength divided by 127 gives the number of passes, and each averages 3 x 3 pixels.
    // One pass turns a lone 255 into 28 (0x1C) over its whole neighbourhood. In the second, the
    // dot has nine such pixels and stays at 28, while (11, 6) has four: 4 * 28 / 9 = 12 (0x0C).
    // The corner gets the same 12, so pixels beyond the edge count as black and the divisor stays
    // 9.
    const Case cases[] = {
        {0, 0, 0xFFFFFF, 0x000000, 0xFFFFFF},
        {126, 0, 0xFFFFFF, 0x000000, 0xFFFFFF},  /* below one pass */
        {127, 0, 0x1C1C1C, 0x1C1C1C, 0x1C1C1C},  /* 255 / 9 wherever the dot is a neighbour */
        {254, 0, 0x1C1C1C, 0x0C0C0C, 0x0C0C0C},  /* two passes */
        {0, 255, 0x000000, 0x000000, 0x000000},
    };
    locked([&] {
        white_dot(root(GuiDisplayIdFront), 10, 5);
        white_dot(root(GuiDisplayIdFront), 0, 0);
    });
    settle();
    // Taken once, before any snap image exists, as the reference for the plain copy.
    const Frame screen = frame(GuiDisplayIdFront);
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blur) + " " + std::to_string(c.dim));
        locked([&] {
            /* On the top layer, so that it does not copy itself. */
            SnapImage* snap = snap_image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdFront));
            // The copy is read from the snap image's own canvas, so it never needs to be visible.
            widget_set_visible(snap_image_get_base(snap), false);
            snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
            snap_image_set_effect(snap, SnapImageEffectDim, c.dim);
            // The effects have to be set before the capture, since the pixels are checked right
            // after it.
            snap_image_capture_display(snap);
            lv_obj_t* canvas = lv_obj_get_child(snap_image_get_base(snap), 0);
            auto px = [&](int32_t x, int32_t y) {
                const lv_color32_t p = lv_canvas_get_px(canvas, x, y);
                return uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue;
            };
            EXPECT_EQ(px(10, 5), c.at_dot);
            EXPECT_EQ(px(11, 6), c.beside);
            EXPECT_EQ(px(0, 0), c.corner);
            if(c.blur == 0 && c.dim == 0) {
                // The comparison is byte for byte over 72 * 16 * 3 bytes, so it also requires the
                // same channel order and rows without padding.
                const lv_draw_buf_t* copy = lv_canvas_get_draw_buf(canvas);
                EXPECT_EQ(std::vector<uint8_t>(copy->data, copy->data + screen.bytes.size()), screen.bytes)
                    << "a plain copy of the display";
            }
            snap_image_free(snap);
        });
    }
    locked([&] { lv_obj_clean(root(GuiDisplayIdFront)); });
}

TEST_F(ModulesTest, ASnapImageOfTheBackDisplayCopiesItsGreys) {
    locked([&] {
        // The box has no position set and sits at the origin, so the first byte of the frame is
        // one of its pixels.
        Widget* box = widget_alloc(root(GuiDisplayIdBack));
        widget_set_width(box, 2);
        widget_set_height(box, 2);
        widget_set_background_color(box, rgb(0x808080));
    });
    settle();
    locked([&] {
        SnapImage* snap = snap_image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack));
        snap_image_capture_display(snap);
        const lv_draw_buf_t* copy = lv_canvas_get_draw_buf(lv_obj_get_child(snap_image_get_base(snap), 0));
        // The back display is greyscale with one byte per pixel, and the copy keeps that format
        // instead of widening it to colour.
        EXPECT_EQ(copy->header.cf, LV_COLOR_FORMAT_L8);
        EXPECT_EQ(copy->header.w, 160u);
        EXPECT_EQ(copy->data[0], gui_display_get_frame_buffer(gui, GuiDisplayIdBack)[0]);
        // Without this, two black bytes would satisfy the check above even if the box had never
        // been drawn.
        EXPECT_NE(copy->data[0], 0);
        snap_image_free(snap);
        lv_obj_clean(root(GuiDisplayIdBack));
    });
}

TEST_F(ModulesTest, EffectsOnAGreyDisplayOrUnknownEffectsStopTheSystem) {
    // Capturing the back display without effects works in the test before, so the dim of 10 is all
    // that differs here.
    MIVO_EXPECT_CRASH(locked([&] {
        SnapImage* snap = snap_image_alloc(root(GuiDisplayIdBack));
        snap_image_set_effect(snap, SnapImageEffectDim, 10);
        snap_image_capture_display(snap);
    }), "");
    // The front display is used because effects are allowed there, which leaves the unknown effect
    // as the only cause.
    MIVO_EXPECT_CRASH(locked([&] { snap_image_set_effect(snap_image_alloc(root(GuiDisplayIdFront)), SnapImageEffectMax, 1); }), "");
    MIVO_EXPECT_CRASH(locked([&] { canvas_alloc(root(GuiDisplayIdFront), 0, 4); }), "");
}

// The mirror and the box it watches live on different displays. The tests only switch the box's
// visibility, step the clock and look at both frame buffers.
class MirrorTest : public ModulesTest {
protected:
    /* A mirror on the back, a white 2 x 2 box at (4, 4) on the front, hidden. */
    void SetUp() override {
        ModulesTest::SetUp();
        locked([&] {
            mirror = display_mirror_alloc(root(GuiDisplayIdBack));
            box = widget_alloc(root(GuiDisplayIdFront));
            widget_set_width(box, 2);
            widget_set_height(box, 2);
            widget_set_pos(box, 4, 4);
            widget_set_background_color(box, rgb(0xFFFFFF));
            widget_set_visible(box, false);
            // LVGL computes positions lazily, so the image's coordinates mean nothing until the
            // layout has been updated.
            lv_obj_update_layout(display_mirror_get_base(mirror));
            lv_obj_t* image = lv_obj_get_child(display_mirror_get_base(mirror), 0);
            // These are absolute display coordinates, so adding twice a front position gives the
            // matching pixel in the back frame.
            origin_x = uint32_t(image->coords.x1);
            origin_y = uint32_t(image->coords.y1);
        });
        // Lets the refreshes caused by the setup run out, so that a test's own change is the first
        // one it measures.
        settle(200);
    }
    void TearDown() override {
        locked([&] {
            display_mirror_free(mirror);
            widget_free(box);
        });
        ModulesTest::TearDown();
    }
    /* The box's first pixel on the mirror (the front's (4, 4), twice as large). */
    bool mirrored_lit() { return frame(GuiDisplayIdBack).at(origin_x + 8, origin_y + 8) != 0; }
    bool front_lit() { return frame(GuiDisplayIdFront).at(4, 4) != 0; }
    /* Steps the clock 1 ms at a time until `lit` holds; the ms it took, or -1 after a second. */
    int ms_until(const std::function<bool()>& lit) {
        for(int ms = 0; ms <= 1000; ms++) {
            if(lit()) return ms;
            mivo_test::advance(1);
        }
        return -1;
    }

    DisplayMirror* mirror = nullptr;
    Widget* box = nullptr;
    uint32_t origin_x = 0;
    uint32_t origin_y = 0;
};

TEST_F(MirrorTest, TheMirrorShowsTheFrontTwiceAsLarge) {
    locked([&] {
        lv_obj_t* image = lv_obj_get_child(display_mirror_get_base(mirror), 0);
        // The front is 72 x 16 pixels, doubled in both directions.
        EXPECT_EQ(lv_obj_get_width(image), 144);
        EXPECT_EQ(lv_obj_get_height(image), 32);
        widget_set_visible(box, true);
    });
    settle(200);
    const Frame back = frame(GuiDisplayIdBack);
    // The front's (4, 4) lands at (8, 8) and the 2 x 2 box becomes 4 x 4, so a 6 x 6 window from
    // (7, 7) shows it with a dark rim.
    EXPECT_EQ(back.rows(origin_x + 7, origin_y + 7, 6, 6),
              (std::vector<std::string>{"......", ".####.", ".####.", ".####.", ".####.", "......"}));
    EXPECT_EQ(back.at(origin_x + 8, origin_y + 8), 255u) << "white in grey";
}

TEST_F(MirrorTest, AChangeOnTheFrontReachesTheMirrorWithin33Ms) {
    locked([&] { widget_set_visible(box, true); });
    const int to_front = ms_until([&] { return front_lit(); });
    ASSERT_GE(to_front, 0);
    // The count starts once the change is in the front's frame buffer, so the time the front
    // itself took to refresh is not charged to the mirror.
    EXPECT_LE(ms_until([&] { return mirrored_lit(); }), 33);
}

TEST_F(MirrorTest, AChangeRightAfterAnotherStillReachesTheMirror) {
    /* The first change starts the mirror's 33 ms; the second comes while they run, and nothing
     * changes on the front after it: the refreshes that follow still bring it over. */
    locked([&] { widget_set_visible(box, true); });
    ASSERT_GE(ms_until([&] { return mirrored_lit(); }), 0);
    locked([&] { widget_set_visible(box, false); });
    ASSERT_GE(ms_until([&] { return !front_lit(); }), 0);
    const int ms = ms_until([&] { return !mirrored_lit(); });
    // A timeout is reported as -1, which would pass the upper limit below, so this lower limit is
    // what catches it.
    EXPECT_GE(ms, 0) << "the mirror kept the old frame";
    EXPECT_LE(ms, 33 + 16);
}

} // namespace
} // namespace modules_test
