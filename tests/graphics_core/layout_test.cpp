/*
 * Geometry: sizes (px, percent, content, limits), alignment, align_to, the flex layout, and the
 * size, layout and child events.
 */
#include "graphics_test.h"

#include <algorithm>
#include <vector>

#include <functional>

namespace {

// Gives each test an empty 160 x 80 screen in `scr`. The display itself is not kept, because these
// tests read coordinates and never pixels.
class GfxLayoutTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        scr = lv_screen_active();
    }
    // Sets a size and no position, so outside a layout the box starts at the top left of its
    // parent's content area. The sizes may also be LV_PCT or LV_SIZE_CONTENT values.
    lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_size(o, w, h);
        return o;
    }
    lv_obj_t* scr = nullptr;
};

// One way to size a child and the outer size it must end up with. Percentages are cut to whole
// pixels: 25 % of the 38 px content height is 9.5 and gives 9, and a maximum of 60 % of 88 px is
// 52.8 and gives 52.
struct SizeCase {
    const char* name;
    // Runs on a child that already sits in the styled parent, before the layout is updated.
    std::function<void(lv_obj_t* child)> setup;
    int32_t w, h;
};

/* The parent is 100 x 50 with padding 5 and a border of 1: its content area is 88 x 38. */
const SizeCase kSizes[] = {
    {"pixels", [](lv_obj_t* c) { lv_obj_set_size(c, 20, 10); }, 20, 10},
    {"zero", [](lv_obj_t* c) { lv_obj_set_size(c, 0, 0); }, 0, 0},
    {"percent of the content area", [](lv_obj_t* c) { lv_obj_set_size(c, LV_PCT(50), LV_PCT(25)); }, 44, 9},
    {"content: children plus padding",
     [](lv_obj_t* c) {
         lv_obj_set_size(c, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_set_style_pad_all(c, 1, 0);
         lv_obj_t* g = lv_obj_create(c);
         lv_obj_set_size(g, 7, 3);
         // The width reaches from the child's offset over its size, plus padding on both sides: 2
         // + 7 + 1 + 1 = 11. The height is 1 + 3 + 1 + 1 = 6.
         lv_obj_set_pos(g, 2, 1);
     },
     11, 6},
    {"content ignores hidden and floating children",
     [](lv_obj_t* c) {
         lv_obj_set_size(c, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_t* g = lv_obj_create(c);
         lv_obj_set_size(g, 7, 3);
         lv_obj_t* hidden = lv_obj_create(c);
         lv_obj_set_size(hidden, 70, 30);
         // Were it counted, the container would be 70 x 30 instead of 7 x 3.
         lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
         lv_obj_t* floating = lv_obj_create(c);
         lv_obj_set_size(floating, 50, 20);
         lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
     },
     7, 3},
    {"content: a child in percent takes its share afterwards",
     [](lv_obj_t* c) {
         lv_obj_set_size(c, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_t* g = lv_obj_create(c);
         lv_obj_set_size(g, 12, 4);
         lv_obj_t* half = lv_obj_create(c);
         // This size depends on the container's, so it cannot help to find it: the container is
         // measured from the 12 x 4 child alone.
         lv_obj_set_size(half, LV_PCT(50), LV_PCT(100));
     },
     12, 4},
    {"maximum width in pixels", [](lv_obj_t* c) { lv_obj_set_size(c, 80, 5); lv_obj_set_style_max_width(c, 26, 0); }, 26, 5},
    {"maximum width in percent",
     [](lv_obj_t* c) { lv_obj_set_size(c, 80, 5); lv_obj_set_style_max_width(c, LV_PCT(60), 0); }, 52, 5},
    {"minimum beats maximum",
     [](lv_obj_t* c) {
         lv_obj_set_size(c, 10, 5);
         lv_obj_set_style_max_width(c, 20, 0);
         // The maximum leaves the width of 10 as it is, then the minimum lifts it to 30, above the
         // maximum of 20.
         lv_obj_set_style_min_width(c, 30, 0);
     },
     30, 5},
    {"content limited by a maximum",
     [](lv_obj_t* c) {
         lv_obj_set_size(c, LV_SIZE_CONTENT, 5);
         lv_obj_set_style_max_width(c, 4, 0);
         lv_obj_t* g = lv_obj_create(c);
         // The content asks for 9 px and the maximum cuts that to 4. The height is fixed, so the
         // child's 3 px do not matter.
         lv_obj_set_size(g, 9, 3);
     },
     4, 5},
};

// Joins the layout fixture with a table row, so each row of kSizes runs as a test of its own on a
// fresh library.
class GfxSizeTest : public GfxLayoutTest, public ::testing::WithParamInterface<SizeCase> {};

} // namespace

TEST_P(GfxSizeTest, ResolvesTheSize) {
    const SizeCase& c = GetParam();
    // Padding and border come off on both sides: 100 - 2 * (5 + 1) = 88 wide and 50 - 12 = 38
    // high.
    lv_obj_t* parent = box(scr, 100, 50);
    lv_obj_set_style_pad_all(parent, 5, 0);
    lv_obj_set_style_border_width(parent, 1, 0);
    lv_obj_t* child = lv_obj_create(parent);
    c.setup(child);
    // Setters take effect on the coordinates at the layout update, so the sizes are read after it.
    lv_obj_update_layout(child);
    EXPECT_EQ(lv_obj_get_width(child), c.w) << c.name;
    EXPECT_EQ(lv_obj_get_height(child), c.h) << c.name;
    EXPECT_EQ(lv_obj_get_content_width(parent), 88);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GfxSizeTest, ::testing::ValuesIn(kSizes));

TEST_F(GfxLayoutTest, ContentChildInPercentGetsItsShareOfTheFoundSize) {
    lv_obj_t* c = lv_obj_create(scr);
    lv_obj_set_size(c, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    box(c, 12, 4);
    // 50 % of the 12 px found from the other child is 6, and 100 % of its height is 4.
    lv_obj_t* half = box(c, LV_PCT(50), LV_PCT(100));
    lv_obj_update_layout(c);
    EXPECT_EQ(lv_obj_get_width(half), 6);
    EXPECT_EQ(lv_obj_get_height(half), 4);
}

namespace {

// The offset is added to the aligned position: centred gives (100 - 10) / 2 + 2 = 47 and (50 - 6)
// / 2 + 1 = 23, while right and bottom give 100 - 10 + 2 = 92 and 50 - 6 + 1 = 45.
struct AlignCase {
    lv_align_t align;
    int32_t x, y; /* relative to the parent's content area */
};

/* Parent content 100 x 50 at (4, 3) (padding 1); child 10 x 6 with offset (2, 1). */
const AlignCase kAligns[] = {
    {LV_ALIGN_DEFAULT, 2, 1},       {LV_ALIGN_TOP_LEFT, 2, 1},      {LV_ALIGN_TOP_MID, 47, 1},
    {LV_ALIGN_TOP_RIGHT, 92, 1},    {LV_ALIGN_BOTTOM_LEFT, 2, 45},  {LV_ALIGN_BOTTOM_MID, 47, 45},
    {LV_ALIGN_BOTTOM_RIGHT, 92, 45}, {LV_ALIGN_LEFT_MID, 2, 23},    {LV_ALIGN_RIGHT_MID, 92, 23},
    {LV_ALIGN_CENTER, 47, 23},
};

class GfxAlignTest : public GfxLayoutTest, public ::testing::WithParamInterface<AlignCase> {};

} // namespace

TEST_P(GfxAlignTest, PlacesTheChildInItsParent) {
    const AlignCase& c = GetParam();
    // 1 px of padding on each side leaves the 100 x 50 content area, and the position (3, 2) plus
    // that padding puts its corner at (4, 3).
    lv_obj_t* parent = box(scr, 102, 52);
    lv_obj_set_pos(parent, 3, 2);
    lv_obj_set_style_pad_all(parent, 1, 0);
    lv_obj_t* child = box(parent, 10, 6);
    lv_obj_align(child, c.align, 2, 1);
    lv_obj_update_layout(child);
    EXPECT_EQ(lv_obj_get_x(child), c.x) << "align " << c.align;
    EXPECT_EQ(lv_obj_get_y(child), c.y) << "align " << c.align;
    // `coords` holds screen positions, while lv_obj_get_x counts from the parent's content area,
    // so the two differ by that corner.
    EXPECT_EQ(child->coords.x1, 4 + c.x);
    EXPECT_EQ(child->coords.y1, 3 + c.y);
    EXPECT_EQ(lv_obj_get_width(child), 10);
}

INSTANTIATE_TEST_SUITE_P(Codes, GfxAlignTest, ::testing::ValuesIn(kAligns));

// The OUT codes put the object outside the base's edges, then add the offset. Left-mid gives x =
// 30 - 6 + 1 = 25 and y = 20 + (10 - 4) / 2 - 1 = 22; right-bottom gives x = 30 + 20 + 1 = 51 and
// y = 20 + 10 - 4 - 1 = 25. The centre code works on the base as if it were the parent.
TEST_F(GfxLayoutTest, AlignToPutsTheObjectBesideItsBase) {
    struct Case {
        lv_align_t align;
        int32_t x, y;
    };
    /* Base 20 x 10 at (30, 20); object 6 x 4; offset (1, -1). */
    const Case cases[] = {{LV_ALIGN_OUT_LEFT_MID, 25, 22},  {LV_ALIGN_OUT_RIGHT_MID, 51, 22},
                          {LV_ALIGN_OUT_TOP_MID, 38, 15},   {LV_ALIGN_OUT_BOTTOM_MID, 38, 29},
                          {LV_ALIGN_OUT_TOP_LEFT, 31, 15},  {LV_ALIGN_OUT_RIGHT_BOTTOM, 51, 25},
                          {LV_ALIGN_CENTER, 38, 22}};
    lv_obj_t* base = box(scr, 20, 10);
    lv_obj_set_pos(base, 30, 20);
    for(const Case& c : cases) {
        lv_obj_t* obj = box(scr, 6, 4);
        lv_obj_align_to(obj, base, c.align, 1, -1);
        lv_obj_update_layout(obj);
        EXPECT_EQ(obj->coords.x1, c.x) << "align " << c.align;
        EXPECT_EQ(obj->coords.y1, c.y) << "align " << c.align;
        lv_obj_delete(obj);
    }
}

namespace {

// One flex set-up on three fixed children. Heights are not compared, so a case about height shows
// only through the y positions.
struct FlexCase {
    const char* name;
    lv_flex_flow_t flow;
    // `main` spreads the free space along the flow, here 60 - 23 = 37 px. Evenly makes four spaces
    // of 9; around makes three shares of 12 with half a share, 6, at the start; between makes two
    // of 18, and the odd pixel stays at the end. `cross` places a child within its track, which is
    // as thick as its thickest child (6 px in a row), and `track` places that track in the
    // container: centred, it starts at (20 - 6) / 2 = 7.
    lv_flex_align_t main, cross, track;
    int32_t gap;
    // May be null; otherwise it changes the children after creation and before the layout update.
    std::function<void(lv_obj_t* k[3])> tweak;
    std::vector<std::array<int32_t, 3>> expected; /* x, y, width of each child */
};

/* Container 60 x 20 at (0, 0) without padding; children 10 x 4, 5 x 6 and 8 x 2. */
const FlexCase kFlex[] = {
    {"row start", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, nullptr,
     {{0, 0, 10}, {10, 0, 5}, {15, 0, 8}}},
    {"row end", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, nullptr,
     {{37, 0, 10}, {47, 0, 5}, {52, 0, 8}}},
    {"row centre", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, nullptr,
     {{18, 0, 10}, {28, 0, 5}, {33, 0, 8}}},
    {"space evenly", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
     nullptr, {{9, 0, 10}, {28, 0, 5}, {42, 0, 8}}},
    {"space around", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
     nullptr, {{6, 0, 10}, {28, 0, 5}, {45, 0, 8}}},
    {"space between", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
     nullptr, {{0, 0, 10}, {28, 0, 5}, {51, 0, 8}}},
    {"gap", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 2, nullptr,
     {{0, 0, 10}, {12, 0, 5}, {19, 0, 8}}},
    {"negative gap overlaps", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, -2,
     nullptr, {{0, 0, 10}, {8, 0, 5}, {11, 0, 8}}},
    {"cross centre in the track", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, 0,
     nullptr, {{0, 1, 10}, {10, 0, 5}, {15, 2, 8}}},
    {"track centred too", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, 0,
     nullptr, {{0, 8, 10}, {10, 7, 5}, {15, 9, 8}}},
    {"cross and track at the end", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, 0,
     nullptr, {{0, 16, 10}, {10, 14, 5}, {15, 18, 8}}},
    {"column", LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, nullptr,
     {{0, 0, 10}, {0, 4, 5}, {0, 10, 8}}},
    {"column reverse", LV_FLEX_FLOW_COLUMN_REVERSE, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
     nullptr, {{0, 8, 10}, {0, 2, 5}, {0, 0, 8}}},
    {"column with row gap and centred across", LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
     LV_FLEX_ALIGN_START, 1, nullptr, {{0, 0, 10}, {2, 5, 5}, {1, 12, 8}}},
    {"margins, a negative one too", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 1,
     [](lv_obj_t* k[3]) {
         // The margin adds to the gap: the second child starts at 10 + 1 - 3 = 8, and the third at
         // 8 + 5 + 2 + 1 = 16.
         lv_obj_set_style_margin_left(k[1], -3, 0);
         lv_obj_set_style_margin_right(k[1], 2, 0);
         lv_obj_set_style_margin_top(k[0], 2, 0);
     },
     {{0, 2, 10}, {8, 0, 5}, {16, 0, 8}}},
    {"grow shares the free space", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
     [](lv_obj_t* k[3]) {
         // A growing child's own width is dropped, so 60 - 10 = 50 px are shared 1 to 2. The first
         // share is cut to 16 and the last child takes the remaining 34, which leaves no gap at
         // the end.
         lv_obj_set_flex_grow(k[1], 1);
         lv_obj_set_flex_grow(k[2], 2);
     },
     {{0, 0, 10}, {10, 0, 16}, {26, 0, 34}}},
    {"grow after gaps and margins", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 3,
     [](lv_obj_t* k[3]) {
         // What is left is 60 - 10 - 8 for the fixed children, - 6 for two gaps and - 4 for the
         // margin, which makes 32.
         lv_obj_set_flex_grow(k[1], 1);
         lv_obj_set_style_margin_right(k[1], 4, 0);
     },
     {{0, 0, 10}, {13, 0, 32}, {52, 0, 8}}},
    {"hidden child skipped", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 2,
     [](lv_obj_t* k[3]) { lv_obj_add_flag(k[1], LV_OBJ_FLAG_HIDDEN); }, {{0, 0, 10}, {0, 0, 5}, {12, 0, 8}}},
    {"ignore-layout child placed by itself", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
     LV_FLEX_ALIGN_START, 2,
     [](lv_obj_t* k[3]) {
         lv_obj_add_flag(k[1], LV_OBJ_FLAG_IGNORE_LAYOUT);
         // The child lands at 60 - 5 = 55 and 20 - 6 = 14. The third child follows the first
         // directly at 10 + 2 = 12, with one gap and not two.
         lv_obj_align(k[1], LV_ALIGN_BOTTOM_RIGHT, 0, 0);
     },
     {{0, 0, 10}, {55, 14, 5}, {12, 0, 8}}},
    {"floating child placed by itself", LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
     LV_FLEX_ALIGN_START, 0,
     [](lv_obj_t* k[3]) {
         lv_obj_add_flag(k[0], LV_OBJ_FLAG_FLOATING);
         // Out of the column, the first child keeps its own position, and the second starts at the
         // top as if it were first.
         lv_obj_set_pos(k[0], 30, 3);
     },
     {{30, 3, 10}, {0, 0, 5}, {0, 6, 8}}},
};

class GfxFlexTest : public GfxLayoutTest, public ::testing::WithParamInterface<FlexCase> {};

} // namespace

TEST_P(GfxFlexTest, PlacesTheChildren) {
    const FlexCase& c = GetParam();
    // At the screen's corner and without padding, so screen coordinates equal positions in the
    // container.
    lv_obj_t* cont = box(scr, 60, 20);
    lv_obj_set_flex_flow(cont, c.flow);
    lv_obj_set_flex_align(cont, c.main, c.cross, c.track);
    // Both gaps get the same value, so a table row need not care whether its flow runs along x or
    // y.
    lv_obj_set_style_pad_column(cont, c.gap, 0);
    lv_obj_set_style_pad_row(cont, c.gap, 0);
    lv_obj_t* k[3] = {box(cont, 10, 4), box(cont, 5, 6), box(cont, 8, 2)};
    if(c.tweak) c.tweak(k);
    lv_obj_update_layout(cont);
    for(int i = 0; i < 3; i++) {
        EXPECT_EQ(k[i]->coords.x1, c.expected[i][0]) << c.name << ", child " << i;
        EXPECT_EQ(k[i]->coords.y1, c.expected[i][1]) << c.name << ", child " << i;
        EXPECT_EQ(lv_obj_get_width(k[i]), c.expected[i][2]) << c.name << ", child " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, GfxFlexTest, ::testing::ValuesIn(kFlex));

// Along the flow the sizes and gaps add up, across it the largest item counts. The row is 10 + 5 +
// 8 + 0 + 3 * 2 + 2 = 31 wide and 6 + 2 = 8 high; the column is 10 + 2 = 12 wide and 4 + 6 + 2 + 0
// + 6 + 2 = 20 high. The empty grower still costs a gap.
TEST_F(GfxLayoutTest, ContentSizedFlexContainersWrapTheirItems) {
    struct Case {
        lv_flex_flow_t flow;
        int32_t w, h;
    };
    /* Items 10 x 4, 5 x 6, 8 x 2 and an empty grower, gaps of 2, padding 1; one hidden item. */
    for(const Case& c : {Case{LV_FLEX_FLOW_ROW, 31, 8}, Case{LV_FLEX_FLOW_COLUMN, 12, 20}}) {
        lv_obj_t* cont = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(cont, c.flow);
        lv_obj_set_style_pad_all(cont, 1, 0);
        lv_obj_set_style_pad_gap(cont, 2, 0);
        box(cont, 10, 4);
        box(cont, 5, 6);
        box(cont, 8, 2);
        // Larger than all the others, so counting it would show at once in both directions.
        lv_obj_add_flag(box(cont, 40, 40), LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* grower = box(cont, 0, 0);
        lv_obj_set_flex_grow(grower, 1); /* nothing to share in a container sized by its items */
        lv_obj_update_layout(cont);
        EXPECT_EQ(lv_obj_get_width(cont), c.w) << "flow " << c.flow;
        EXPECT_EQ(lv_obj_get_height(cont), c.h) << "flow " << c.flow;
        EXPECT_EQ(lv_obj_get_width(grower), 0);
        lv_obj_delete(cont);
    }
}

TEST_F(GfxLayoutTest, LongListsPlaceEveryItemInOrder) {
    /* 40 items 5 x 3 with gaps of 1, every tenth hidden, in a column and a reversed column. */
    for(lv_flex_flow_t flow : {LV_FLEX_FLOW_COLUMN, LV_FLEX_FLOW_COLUMN_REVERSE}) {
        lv_obj_t* list = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(list, flow);
        lv_obj_set_style_pad_row(list, 1, 0);
        std::vector<lv_obj_t*> shown;
        for(int i = 0; i < 40; i++) {
            lv_obj_t* item = box(list, 5, 3);
            if(i % 10 == 9)
                lv_obj_add_flag(item, LV_OBJ_FLAG_HIDDEN);
            else
                shown.push_back(item);
        }
        // The reversed flow puts the last child at the top. After this, index i in `shown` is the
        // i-th item from the top in both flows.
        if(flow == LV_FLEX_FLOW_COLUMN_REVERSE) std::reverse(shown.begin(), shown.end());
        lv_obj_update_layout(list);
        // The 36 visible items take 3 px plus a gap each, except that no gap follows the last: 36
        // * 4 - 1 = 143. That is taller than the 80 px screen, which must not limit the list.
        EXPECT_EQ(lv_obj_get_height(list), int32_t(shown.size()) * 4 - 1) << "flow " << flow;
        for(size_t i = 0; i < shown.size(); i++) EXPECT_EQ(lv_obj_get_y(shown[i]), int32_t(i) * 4) << "flow " << flow;
        lv_obj_delete(list);
    }
}

// The column's content area runs from 7 to 42 across and from 7 to 32 down, both ends included, so
// it is 36 x 26. The header takes 6 rows and the gap 1, which leaves 19 for the growing row, from
// 14 to 32.
TEST_F(GfxLayoutTest, NestedFlexRowsInAColumn) {
    lv_obj_t* col = box(scr, 40, 30);
    lv_obj_set_pos(col, 5, 5);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_all(col, 2, 0);
    lv_obj_set_style_pad_row(col, 1, 0);
    lv_obj_t* header = box(col, LV_PCT(100), 6);
    // The content height is overruled by the grow factor set below; without it the row would be as
    // high as its label, 5 px.
    lv_obj_t* row = box(col, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_grow(row, 1);
    lv_obj_t* label = box(row, 12, 5);
    lv_obj_t* fill = box(row, 1, 3);
    lv_obj_set_flex_grow(fill, 1);
    lv_obj_update_layout(col);
    EXPECT_EQ(header->coords, (lv_area_t{7, 7, 42, 12}));
    EXPECT_EQ(row->coords, (lv_area_t{7, 14, 42, 32})) << "grows to the rest of the column";
    EXPECT_TRUE(lv_obj_is_height_from_layout(row));
    // The width comes from the row's own percentage, not from the column's flow, so only the
    // height counts as set by the layout.
    EXPECT_FALSE(lv_obj_is_width_from_layout(row));
    EXPECT_EQ(label->coords, (lv_area_t{7, 14, 18, 18}));
    // Takes the 36 - 12 = 24 px beside the label. Growing works along the row only, so its height
    // stays 3.
    EXPECT_EQ(fill->coords, (lv_area_t{19, 14, 42, 16}));
    EXPECT_TRUE(lv_obj_is_width_from_layout(fill));
}

TEST_F(GfxLayoutTest, SizeAndLayoutEventsFollowRealChanges) {
    lv_obj_t* cont = box(scr, 60, 20);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW);
    lv_obj_t* a = box(cont, 10, 4);
    lv_obj_t* b = box(cont, 10, 4);
    struct Seen {
        int size = 0;
        int layout = 0;
        lv_area_t old{};
    } seen;
    // Settles the first layout before the handlers are added, so that the changes caused by
    // creation are not counted.
    lv_obj_update_layout(cont);
    lv_obj_add_event_cb(b, [](lv_event_t* e) {
        auto* s = static_cast<Seen*>(lv_event_get_user_data(e));
        s->size++;
        // The event's parameter is the area before the change. It is copied, since the test looks
        // at it after the event is over.
        s->old = *static_cast<lv_area_t*>(lv_event_get_param(e));
    }, LV_EVENT_SIZE_CHANGED, &seen);
    lv_obj_add_event_cb(cont, [](lv_event_t* e) { static_cast<Seen*>(lv_event_get_user_data(e))->layout++; },
                        LV_EVENT_LAYOUT_CHANGED, &seen);
    lv_obj_update_layout(cont);
    EXPECT_EQ(seen.size, 0);
    EXPECT_EQ(seen.layout, 0) << "nothing changed";
    lv_obj_set_width(b, 14);
    lv_obj_update_layout(cont);
    EXPECT_EQ(seen.size, 1);
    // The old area is 10 px wide although the object is 14 by now; corners are inclusive, so 10 to
    // 19 is 10 px.
    EXPECT_EQ(seen.old, (lv_area_t{10, 0, 19, 3}));
    EXPECT_EQ(seen.layout, 1);
    // Hiding a child changes no size by itself, yet the row has to be laid out again and the
    // container told.
    lv_obj_add_flag(a, LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(cont);
    EXPECT_EQ(seen.layout, 2);
    EXPECT_EQ(b->coords.x1, 0) << "the hidden item left the row";
}

TEST_F(GfxLayoutTest, SizeHandlersMayDeleteObjectsDuringTheUpdate) {
    lv_obj_t* cont = box(scr, 60, 20);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW);
    lv_obj_t* a = box(cont, 10, 4);
    lv_obj_t* b = box(cont, 10, 4);
    // Makes the deletion take a small subtree with it, not just a single object.
    lv_obj_t* c = box(b, 3, 3);
    (void)c;
    lv_obj_update_layout(cont);
    /* a's handler deletes b (with its child), which comes later in the same update. */
    lv_obj_add_event_cb(a, [](lv_event_t* e) { lv_obj_delete(static_cast<lv_obj_t*>(lv_event_get_user_data(e))); },
                        LV_EVENT_SIZE_CHANGED, b);
    // Both widths change, so b still has work waiting in the update when a's handler deletes it.
    // The update must then not touch b or its child again.
    lv_obj_set_width(b, 12);
    lv_obj_set_width(a, 12);
    lv_obj_update_layout(cont);
    // Only a is left, and it keeps its new width although its handler changed the tree in the
    // middle of the update.
    EXPECT_EQ(lv_obj_get_child_count(cont), 1u);
    EXPECT_EQ(lv_obj_get_width(a), 12);
}
