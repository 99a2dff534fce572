/* The overlap fader: each side's gradient and place, waiting for the target's layout, and either
 * of the two deleted first. */
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"
#include "overlap_fader.h"

namespace gui_test {
namespace {

using OverlapFaderTest = ModulesTest;

Widget* sized(Widget* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
    Widget* widget = widget_alloc(parent);
    widget_set_pos(widget, x, y);
    widget_set_width(widget, w);
    widget_set_height(widget, h);
    return widget;
}

TEST_F(OverlapFaderTest, EachSideHasItsGradientAndPlaceOutsideTheTarget) {
    struct Case {
        OverlapFaderSide side;
        lv_grad_dir_t dir;
        lv_opa_t start, end;
        int32_t x, y; /* the fader's top left */
    };
    /* Target 40 x 20 at (50, 30); fader 10 x 10. */
    const Case cases[] = {
        {OverlapFaderSideLeft, LV_GRAD_DIR_HOR, 0, 255, 40, 35},
        {OverlapFaderSideRight, LV_GRAD_DIR_HOR, 255, 0, 90, 35},
        {OverlapFaderSideTop, LV_GRAD_DIR_VER, 0, 255, 65, 20},
        {OverlapFaderSideBottom, LV_GRAD_DIR_VER, 255, 0, 65, 50},
    };
    locked([&] {
        Widget* target = sized(root(GuiDisplayIdBack), 50, 30, 40, 20);
        OverlapFader* fader = overlap_fader_alloc(root(GuiDisplayIdBack));
        Widget* base = overlap_fader_get_base(fader);
        widget_set_width(base, 10);
        widget_set_height(base, 10);
        lv_obj_update_layout(root(GuiDisplayIdBack));
        EXPECT_TRUE(lv_obj_has_flag(base, LV_OBJ_FLAG_FLOATING));
        for(const Case& c : cases) {
            SCOPED_TRACE(c.side);
            overlap_fader_align_to(fader, target, c.side);
            const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(base, LV_PART_MAIN);
            ASSERT_NE(grad, nullptr);
            EXPECT_EQ(grad->dir, c.dir);
            EXPECT_EQ(grad->stops_count, 2);
            EXPECT_EQ(grad->stops[0].opa, c.start);
            EXPECT_EQ(grad->stops[1].opa, c.end);
            EXPECT_EQ(lv_color_to_int(grad->stops[0].color), 0u);
            EXPECT_EQ(lv_color_to_int(grad->stops[1].color), 0u);
            lv_obj_update_layout(root(GuiDisplayIdBack));
            EXPECT_EQ(lv_obj_get_x(base), c.x);
            EXPECT_EQ(lv_obj_get_y(base), c.y);
        }
        overlap_fader_free(fader);
        widget_free(target);
    });
}

TEST_F(OverlapFaderTest, TheGradientFadesTheContentTowardsTheTarget) {
    locked([&] {
        Widget* content = sized(root(GuiDisplayIdBack), 0, 0, 40, 20);
        widget_set_background_color(content, Color{255, 255, 255, 255});
        Widget* target = sized(root(GuiDisplayIdBack), 40, 0, 40, 20);
        OverlapFader* fader = overlap_fader_alloc(root(GuiDisplayIdBack));
        widget_set_width(overlap_fader_get_base(fader), 20);
        widget_set_height(overlap_fader_get_base(fader), 20);
        overlap_fader_align_to(fader, target, OverlapFaderSideLeft);
    });
    std::vector<uint8_t> f = frame(GuiDisplayIdBack);
    EXPECT_EQ(back_at(f, 10, 10), 255) << "left of the fader";
    EXPECT_GT(back_at(f, 20, 10), 200) << "the fader's outer edge lets the content through";
    EXPECT_LT(back_at(f, 39, 10), 20) << "and is black where it meets the target";
    EXPECT_GT(back_at(f, 25, 10), back_at(f, 35, 10));
}

/* A flex column whose second child is the target: the fader lands beside it once laid out. */
struct Laid {
    Widget* column;
    Widget* target;
    OverlapFader* fader;
    uint32_t column_events; /* the column's event callbacks before the fader */
    uint32_t target_events;
};

Laid laid_out(Widget* parent) {
    Laid l{};
    l.column = widget_alloc(parent);
    widget_set_width(l.column, 60);
    widget_set_height(l.column, 60);
    lv_obj_set_flex_flow(l.column, LV_FLEX_FLOW_COLUMN);
    sized(l.column, 0, 0, 40, 15);
    l.target = sized(l.column, 0, 0, 40, 15);
    lv_obj_update_layout(parent);
    l.column_events = lv_obj_get_event_count(l.column);
    l.target_events = lv_obj_get_event_count(l.target);
    l.fader = overlap_fader_alloc(parent);
    widget_set_width(overlap_fader_get_base(l.fader), 8);
    widget_set_height(overlap_fader_get_base(l.fader), 15);
    return l;
}

TEST_F(OverlapFaderTest, AFaderWaitsForTheTargetsLayoutOnceAndLetsGoOfWhatIsDeleted) {
    locked([&] {
        Widget* parent = root(GuiDisplayIdBack);
        /* Aligning places the fader beside the target as laid out now, and waits for the
         * column's next layout: when that moves the target, the fader follows, once. */
        Laid l = laid_out(parent);
        Widget* first = lv_obj_get_child(l.column, 0);
        overlap_fader_align_to(l.fader, l.target, OverlapFaderSideRight);
        lv_obj_update_layout(parent);
        EXPECT_EQ(lv_obj_get_x(overlap_fader_get_base(l.fader)), 40);
        EXPECT_EQ(lv_obj_get_y(overlap_fader_get_base(l.fader)), 15);
        EXPECT_EQ(lv_obj_get_event_count(l.column), l.column_events + 1) << "waiting for the column";
        widget_set_height(first, 25);
        lv_obj_update_layout(parent);
        EXPECT_EQ(lv_obj_get_y(overlap_fader_get_base(l.fader)), 25) << "beside the target where the layout put it";
        EXPECT_EQ(lv_obj_get_event_count(l.column), l.column_events) << "the wait is over";
        widget_set_height(first, 5);
        lv_obj_update_layout(parent);
        EXPECT_EQ(lv_obj_get_y(overlap_fader_get_base(l.fader)), 25) << "once";

        /* The fader goes first: the target and the column keep nothing of it. */
        overlap_fader_align_to(l.fader, l.target, OverlapFaderSideRight);
        overlap_fader_free(l.fader);
        EXPECT_EQ(lv_obj_get_event_count(l.column), l.column_events);
        EXPECT_EQ(lv_obj_get_event_count(l.target), l.target_events);
        widget_free(l.column);

        /* The target goes first: the fader stops waiting, and goes later without touching it. */
        l = laid_out(parent);
        overlap_fader_align_to(l.fader, l.target, OverlapFaderSideBottom);
        widget_free(l.target);
        EXPECT_EQ(lv_obj_get_event_count(l.column), l.column_events);
        lv_obj_update_layout(parent);
        overlap_fader_align_to(l.fader, lv_obj_get_child(l.column, 0), OverlapFaderSideTop);
        widget_free(l.column);
        overlap_fader_free(l.fader);

        /* Both in one deletion, the fader before or after its target in the tree. */
        for(bool fader_first : {true, false}) {
            Widget* holder = widget_alloc(parent);
            OverlapFader* early = fader_first ? overlap_fader_alloc(holder) : nullptr;
            Widget* target = sized(holder, 0, 0, 20, 10);
            OverlapFader* late = fader_first ? nullptr : overlap_fader_alloc(holder);
            overlap_fader_align_to(fader_first ? early : late, target, OverlapFaderSideLeft);
            widget_free(holder);
        }
    });
    /* The GUI goes on drawing and laying out with nothing dangling. */
    std::vector<uint8_t> f = frame(GuiDisplayIdBack);
    EXPECT_EQ(f.size(), 160u * 80u);
}

TEST_F(OverlapFaderTest, ANullTargetStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MIVO_EXPECT_CRASH(
        locked([&] { overlap_fader_align_to(overlap_fader_alloc(root(GuiDisplayIdBack)), nullptr, OverlapFaderSideLeft); }),
        "CRASH");
}

} // namespace
} // namespace gui_test
