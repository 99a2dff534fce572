/* The flex box, the flex layout and the mirror card. */
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "modules/flex_box.h"
#include "modules/flex_layout.h"
#include "modules/mirror_card.h"
#include "modules_fixture.h"

namespace modules_test {
namespace {

/* A fixed-size child. */
Widget* block(Widget* parent, int32_t w, int32_t h) {
    // The size is set after creation, and the order matters inside a flex layout: the layout
    // stretches a child as it is created, and only a size set afterwards holds.
    Widget* b = widget_alloc(parent);
    widget_set_width(b, w);
    widget_set_height(b, h);
    return b;
}

TEST_F(ModulesTest, FlexBoxTable) {
    struct Case {
        const char* name;
        FlexBoxFlow flow;
        FlexBoxAlign main, cross;
        int32_t spacing;
        int32_t box_w, box_h;       /* content-sized */
        int32_t second_x, second_y; /* the second child (4 x 2) after a first of 6 x 3 */
    };
    // Along the flow the box is the sum of its children plus the spacing, across it the larger
    // child. The first row is 6 + 2 + 4 = 12 wide and 3 high, and the second child starts at 8. In
    // the centred column a spacing of -1 makes the children overlap: the height is 3 - 1 + 2 = 4,
    // the second child's y is 3 - 1 = 2 and its x is (6 - 4) / 2 = 1. Centring 2 in 3 rounds down
    // to 0.
    const Case cases[] = {
        {"row", FlexBoxFlowRow, FlexBoxAlignStart, FlexBoxAlignStart, 2, 12, 3, 8, 0},
        {"row, centred across", FlexBoxFlowRow, FlexBoxAlignStart, FlexBoxAlignCenter, 0, 10, 3, 6, 0},
        {"row, at the end across", FlexBoxFlowRow, FlexBoxAlignStart, FlexBoxAlignEnd, 1, 11, 3, 7, 1},
        {"column", FlexBoxFlowColumn, FlexBoxAlignStart, FlexBoxAlignStart, 3, 6, 8, 0, 6},
        {"column, centred", FlexBoxFlowColumn, FlexBoxAlignCenter, FlexBoxAlignCenter, -1, 6, 4, 1, 2},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locked([&] {
            FlexBox* box = flex_box_alloc(root(GuiDisplayIdBack));
            // The flow has to be set before the alignment and the spacing; the next test shows
            // both refused without it.
            flex_box_set_flow(box, c.flow);
            flex_box_set_align(box, c.main, c.cross);
            flex_box_set_spacing(box, c.spacing);
            block(flex_box_get_base(box), 6, 3);
            Widget* second = block(flex_box_get_base(box), 4, 2);
            // Sizes and positions are only computed on a layout pass, so one is forced before they
            // are read.
            lv_obj_update_layout(flex_box_get_base(box));
            EXPECT_EQ(widget_get_width(flex_box_get_base(box)), c.box_w);
            EXPECT_EQ(widget_get_height(flex_box_get_base(box)), c.box_h);
            EXPECT_EQ(lv_obj_get_x(second), c.second_x);
            EXPECT_EQ(lv_obj_get_y(second), c.second_y);
            flex_box_free(box);
        });
    }
}

TEST_F(ModulesTest, AFlexBoxNeedsItsFlowFirst) {
    MIVO_EXPECT_CRASH(locked([&] {
        flex_box_set_align(flex_box_alloc(root(GuiDisplayIdBack)), FlexBoxAlignStart, FlexBoxAlignStart);
    }), "");
    MIVO_EXPECT_CRASH(locked([&] { flex_box_set_spacing(flex_box_alloc(root(GuiDisplayIdBack)), 2); }), "");
    MIVO_EXPECT_CRASH(locked([&] { flex_box_set_flow(flex_box_alloc(root(GuiDisplayIdBack)), FlexBoxFlowMax); }), "");
    MIVO_EXPECT_CRASH(locked([&] {
        FlexBox* box = flex_box_alloc(root(GuiDisplayIdBack));
        // With a valid flow set, the unknown alignment is the only thing left that can stop the
        // system.
        flex_box_set_flow(box, FlexBoxFlowRow);
        flex_box_set_align(box, FlexBoxAlignMax, FlexBoxAlignStart);
    }), "");
}

TEST_F(ModulesTest, AFlexLayoutStretchesItsOwnChildrenAcrossTheFlow) {
    locked([&] {
        FlexLayout* column = flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeColumn);
        flex_layout_set_spacing(column, 4);
        Widget* content = widget_alloc(flex_layout_get_base(column));
        widget_set_height(content, 10);
        lv_obj_t* deeper = lv_label_create(content); /* content-sized by its class */
        // A grandchild of the column and no relative of the row, which makes it the odd one out
        // for the grow call below.
        Widget* inner = block(content, 5, 5);
        FlexLayout* row = flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeRow);
        widget_set_height(flex_layout_get_base(row), 30);
        lv_obj_t* tall = lv_label_create(flex_layout_get_base(row)); /* content-sized by its class */
        Widget* grower = block(flex_layout_get_base(row), 7, 3);
        widget_set_height(grower, 3);
        // As the only child that grows, it takes all the width the label leaves, in place of its
        // own 7.
        flex_layout_set_child_widget_grow(row, grower, 1);
        flex_layout_set_child_widget_grow(row, inner, 1); /* not the row's: nothing */
        // Updating from the root lays out the column and the row in one pass.
        lv_obj_update_layout(root(GuiDisplayIdBack));

        // The style is read instead of the width, because a computed width would not tell whether
        // the setting was replaced.
        EXPECT_EQ(lv_obj_get_style_width(deeper, LV_PART_MAIN), LV_SIZE_CONTENT) << "a child's child is left alone";
        EXPECT_EQ(widget_get_width(content), widget_get_width(flex_layout_get_base(column)));
        EXPECT_EQ(lv_obj_get_height(tall), 30) << "full height in a row";
        // The sum works out without a gap because spacing was set on the column only, not on the
        // row.
        EXPECT_EQ(widget_get_width(grower), widget_get_width(flex_layout_get_base(row)) - lv_obj_get_width(tall));
        EXPECT_EQ(lv_obj_get_style_flex_grow(inner, LV_PART_MAIN), 0);
        flex_layout_free(column);
        flex_layout_free(row);
    });
}

TEST_F(ModulesTest, AChildCreatedInAColumnLayoutIsAsWideAsTheLayout) {
    locked([&] {
        FlexLayout* column = flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeColumn);
        // With space between, the first child sits at the start and the last at the end, which the
        // position check below relies on.
        flex_layout_set_align(column, FlexLayoutAlignSpaceBetween, FlexLayoutAlignCenter, FlexLayoutAlignStart);
        Widget* first = block(flex_layout_get_base(column), 5, 5);
        /* A widget whose class asks for its content's width. */
        Widget* box = lv_obj_class_create_obj(&widget_lvgl_class, flex_layout_get_base(column));
        // The size is set between creating and initialising the object, as if its class had asked
        // for it. LVGL tells the parent about a new child during initialisation, so the layout
        // finds the content width already there and must replace it.
        lv_obj_set_width(box, LV_SIZE_CONTENT);
        lv_obj_set_height(box, 10);
        lv_obj_class_init_obj(box);
        lv_obj_update_layout(root(GuiDisplayIdBack));
        EXPECT_EQ(widget_get_width(first), 5) << "its own width, set after its creation, holds";
        EXPECT_EQ(widget_get_width(box), widget_get_width(flex_layout_get_base(column)));
        EXPECT_EQ(lv_obj_get_y(box) + widget_get_height(box), widget_get_height(flex_layout_get_base(column)))
            << "space between puts the last child at the end";
        flex_layout_free(column);
    });
    MIVO_EXPECT_CRASH(locked([&] {
        FlexLayout* l = flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeRow);
        // Space between was accepted as the first alignment above; a spacing mode as the second
        // one stops the system.
        flex_layout_set_align(l, FlexLayoutAlignStart, FlexLayoutAlignSpaceEvenly, FlexLayoutAlignStart);
    }), "");
    MIVO_EXPECT_CRASH(locked([&] { flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeMax); }), "");
}

TEST_F(ModulesTest, HidingTheMirrorCardsHeaderOrFooterMovesNothing) {
    // Declared outside the locked sections because the card lives across several of them, with
    // time stepped in between.
    MirrorCard* card = nullptr;
    lv_area_t mirror_before{};
    locked([&] {
        card = mirror_card_alloc(root(GuiDisplayIdBack));
        mirror_card_set_header_text(card, "ZOLT");
        mirror_card_set_footer_primary_text(card, "25:00");
        mirror_card_set_footer_secondary_text(card, "work");
        lv_obj_update_layout(mirror_card_get_base(card));
        // The card's second child is the mirror, between the header and the footer. Its area is
        // the fixed point: a header that gave up its space when hidden would shift it.
        lv_obj_get_coords(lv_obj_get_child(mirror_card_get_base(card), 1), &mirror_before);
    });
    settle();
    // Kept as the reference both for finding the texts' pixels and for the exact comparison at the
    // end.
    const Frame shown = frame(GuiDisplayIdBack);
    locked([&] {
        mirror_card_set_show_header(card, false);
        mirror_card_set_show_footer(card, false);
        lv_obj_update_layout(mirror_card_get_base(card));
        lv_area_t after;
        lv_obj_get_coords(lv_obj_get_child(mirror_card_get_base(card), 1), &after);
        EXPECT_EQ(after.x1, mirror_before.x1);
        EXPECT_EQ(after.y1, mirror_before.y1);
        EXPECT_EQ(after.y2, mirror_before.y2);
    });
    settle();
    const Frame hidden = frame(GuiDisplayIdBack);
    /* The texts were black on the white card: hidden, their pixels are white. */
    uint32_t darker_when_shown = 0;
    for(uint32_t y = 0; y < 80; y++) {
        for(uint32_t x = 0; x < 148; x++) {
            // Rows covered by the mirror are left out, so only header and footer pixels are
            // counted.
            if(y >= uint32_t(mirror_before.y1) && y <= uint32_t(mirror_before.y2)) continue;
            // On the back display a smaller value is darker, so this counts pixels that turned
            // lighter once the texts were hidden.
            if(shown.at(x, y) < hidden.at(x, y)) darker_when_shown++;
        }
    }
    EXPECT_GT(darker_when_shown, 10u);
    locked([&] {
        mirror_card_set_show_header(card, true);
        mirror_card_set_show_footer(card, true);
    });
    settle();
    // Showing both again must restore the whole display exactly, byte for byte, which also proves
    // that the texts were kept while hidden.
    EXPECT_EQ(frame(GuiDisplayIdBack).bytes, shown.bytes);
    locked([&] { mirror_card_free(card); });
}

} // namespace
} // namespace modules_test
