/*
 * Scrolling (bounded, absolute, into view, centre snapping, animated, scroll bars) and focus
 * groups.
 */
#include "graphics_test.h"

namespace {

/* A 60 x 30 list at the top left of a 160 x 80 L8 display, six 10-pixel items in a column. */
class GfxListTest : public GraphicsTest {
protected:
    // The base set-up runs first, and the display must exist before lv_screen_active() can give
    // its screen. The content is 6 * 10 = 60 pixels high in a view of 30, so the bounded scroll
    // range is 0..30.
    void SetUp() override {
        GraphicsTest::SetUp();
        d = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        list = lv_obj_create(lv_screen_active());
        lv_obj_set_size(list, 60, 30);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_scroll_dir(list, LV_DIR_VER);
        for(auto& it : items) {
            it = lv_obj_create(list);
            lv_obj_set_size(it, LV_PCT(100), 10);
        }
        // Coordinates are computed by the layout pass, so it has to run before a test reads item_y
        // or scrolls.
        lv_obj_update_layout(list);
    }
    // Screen coordinate of the item's top. As the list sits at y 0, item i is at 10 * i minus the
    // scroll offset, for example -10 for item 0 at offset 10.
    int32_t item_y(int i) const { return items[i]->coords.y1; }
    gfx_test::Display* d = nullptr;
    lv_obj_t* list = nullptr;
    lv_obj_t* items[6] = {};
};

// Filled through the callback's user data, so an instance must live as long as the list can still
// scroll.
struct ScrollEvents {
    int begin = 0;
    int begin_with_anim = 0;
    int end = 0;
    int scroll = 0;
    // Makes the callback set the duration of each announced animation to 0.
    bool make_instant = false;
};

void scroll_events_cb(lv_event_t* e) {
    auto* s = static_cast<ScrollEvents*>(lv_event_get_user_data(e));
    switch(lv_event_get_code(e)) {
        case LV_EVENT_SCROLL_BEGIN:
            s->begin++;
            // The animation is null for a scroll that is applied at once, so it must be tested
            // before it is changed. The duration can be changed here because this event comes
            // before the animation starts.
            if(lv_event_get_scroll_anim(e) != nullptr) {
                s->begin_with_anim++;
                if(s->make_instant) lv_event_get_scroll_anim(e)->duration = 0;
            }
            break;
        case LV_EVENT_SCROLL_END: s->end++; break;
        case LV_EVENT_SCROLL: s->scroll++; break;
        default: break;
    }
}

} // namespace

TEST_F(GfxListTest, BoundedScrollStopsAtBothEnds) {
    EXPECT_EQ(lv_obj_get_scroll_top(list), 0);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 30);
    lv_obj_scroll_by_bounded(list, 0, 10, LV_ANIM_OFF); /* would move the content down, past its top */
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    // The sign is that of the content's movement: -10 moves the content up and raises the offset
    // to 10.
    lv_obj_scroll_by_bounded(list, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
    EXPECT_EQ(item_y(0), -10);
    // Only 20 of the 100 pixels are left before the end, so the offset stops at 60 - 30 = 30.
    lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
    lv_obj_scroll_to_y(list, 15, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 15);
    lv_obj_scroll_to_y(list, 999, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    /* The offset survives later layout updates. */
    lv_obj_set_height(items[5], 12);
    lv_obj_update_layout(list);
    EXPECT_EQ(item_y(0), -30);
}

TEST_F(GfxListTest, ScrollToViewMovesOnlyAsFarAsNeeded) {
    // Item 4 covers 40..49; bringing its last row to row 29 of the view takes an offset of 20.
    // Item 3 then lies at 10..19 and needs no move, while item 0 lies above the view and pulls the
    // offset back to 0.
    lv_obj_scroll_to_view(items[4], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 20) << "item 4 ends at the bottom edge";
    lv_obj_scroll_to_view(items[3], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 20) << "already visible";
    lv_obj_scroll_to_view(items[0], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
}

TEST_F(GfxListTest, FocusMovesWithCentreSnappingAndScrollBeginCanMakeItInstant) {
    // Set before the group is filled, because adding the first item already focuses it and scrolls
    // by the snap rule.
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(list), LV_SCROLL_SNAP_CENTER);
    ScrollEvents ev;
    ev.make_instant = true;
    lv_obj_add_event_cb(list, scroll_events_cb, LV_EVENT_ALL, &ev);
    lv_group_t* g = lv_group_create();
    lv_group_set_wrap(g, false);
    for(lv_obj_t* it : items) lv_group_add_obj(g, it);
    /* Adding the first item focused it and centred it (the list scrolls above its top). */
    EXPECT_EQ(lv_group_get_focused(g), items[0]);
    // Item 0 has its centre at 5 and the view at 15, so centring needs offset 5 - 15 = -10,
    // outside the bounded range.
    EXPECT_EQ(lv_obj_get_scroll_y(list), -10);
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused_index(g), 2);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 10) << "item 2 (20..29) centred in 0..29";
    EXPECT_EQ(item_y(2), 10);
    EXPECT_EQ(ev.begin_with_anim, ev.begin);
    // A lower limit is enough: two focus moves each scroll, and adding the first item may be
    // counted too.
    EXPECT_GE(ev.begin, 2);
    EXPECT_EQ(ev.end, ev.begin);
    EXPECT_EQ(lv_anim_count_running(), 0u) << "duration 0: applied in the call";
    lv_group_delete(g);
}

TEST_F(GfxListTest, AnimatedScrollReachesItsEndOverTime) {
    ScrollEvents ev;
    lv_obj_add_event_cb(list, scroll_events_cb, LV_EVENT_ALL, &ev);
    lv_obj_scroll_to_y(list, 30, LV_ANIM_ON);
    // The begin event is sent inside the call, while the offset has not moved yet.
    EXPECT_EQ(ev.begin_with_anim, 1);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    EXPECT_TRUE(lv_obj_is_scrolling(list));
    gfx_test::advance(100);
    int32_t mid = lv_obj_get_scroll_y(list);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 30);
    // No scroll animation lasts longer than this, so the scroll must have finished whatever
    // duration was chosen for the distance.
    gfx_test::advance(LV_SCROLL_ANIM_TIME_MAX);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    EXPECT_EQ(item_y(0), -30);
    EXPECT_EQ(ev.end, 1);
    EXPECT_FALSE(lv_obj_is_scrolling(list));
}

TEST_F(GfxListTest, UnanimatedScrollsAnnounceThemselvesWithoutAnAnimation) {
    ScrollEvents ev;
    lv_obj_add_event_cb(list, scroll_events_cb, LV_EVENT_ALL, &ev);
    lv_obj_scroll_by(list, 0, -5, LV_ANIM_OFF);
    EXPECT_EQ(ev.begin, 1);
    EXPECT_EQ(ev.begin_with_anim, 0);
    EXPECT_EQ(ev.scroll, 1);
    EXPECT_EQ(ev.end, 1);
}

TEST_F(GfxListTest, UpdateSnapPutsTheNearestItemAtTheSnapPlace) {
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_START);
    // At offset 13 item 1 starts at -3 and item 2 at 7. Item 1 is nearer to the top edge, so the
    // snap goes back by 3 to offset 10.
    lv_obj_scroll_to_y(list, 13, LV_ANIM_OFF);
    lv_obj_update_snap(list, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
}

TEST_F(GfxListTest, ScrollBarShowsThePartInView) {
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_ON);
    lv_obj_set_style_width(list, 3, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(list, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(list, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    // An area with x1 greater than x2 is empty, which is how a missing bar is reported.
    EXPECT_GT(hor.x1, hor.x2) << "no horizontal bar: the list scrolls vertically only";
    // The view shows 30 of 60 pixels, so the bar takes half of the 30-pixel height, 15 rows, and
    // its 3 columns end at the list's right edge.
    EXPECT_EQ(ver, (lv_area_t{57, 0, 59, 14}));
    gfx_test::redraw_all(d);
    // Column 58 is inside the bar's columns and 55 just left of them; row 7 is within the bar at
    // the top position and row 20 within it at the bottom one.
    EXPECT_EQ(gfx_test::l8_at(d, 58, 7), 255);
    EXPECT_EQ(gfx_test::l8_at(d, 58, 20), 0);
    EXPECT_EQ(gfx_test::l8_at(d, 55, 7), 0);
    lv_obj_scroll_to_y(list, 30, LV_ANIM_OFF);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    // At the end of the range the bar has moved by all of its free travel, 30 - 15 = 15 rows.
    EXPECT_EQ(ver, (lv_area_t{57, 15, 59, 29}));
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 58, 7), 0);
    EXPECT_EQ(gfx_test::l8_at(d, 58, 20), 255);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_GT(ver.x1, ver.x2);
}

namespace {

// The callback's user data already carries the object's name, so the log is reached through this
// pointer. It points into the running fixture and is set again by each SetUp.
std::vector<std::string>* focus_log = nullptr;
void focus_cb(lv_event_t* e) {
    const char* name = static_cast<const char*>(lv_event_get_user_data(e));
    // Registered only for the focused and defocused events, so "-" can only mean that the focus
    // was lost.
    focus_log->push_back(std::string(lv_event_get_code(e) == LV_EVENT_FOCUSED ? "+" : "-") + name);
}

class GfxGroupTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        // Must come before the loop: adding the first object to the group focuses it and writes
        // "+a" at once.
        focus_log = &log;
        g = lv_group_create();
        for(int i = 0; i < 3; i++) {
            objs[i] = lv_obj_create(lv_screen_active());
            // Callbacks are attached before the object joins the group, or the first focus event
            // would be missed. The cast only fits the untyped user data; the callback reads the
            // name as const.
            lv_obj_add_event_cb(objs[i], focus_cb, LV_EVENT_FOCUSED, const_cast<char*>(names[i]));
            lv_obj_add_event_cb(objs[i], focus_cb, LV_EVENT_DEFOCUSED, const_cast<char*>(names[i]));
            lv_group_add_obj(g, objs[i]);
        }
    }
    void TearDown() override {
        // A test that deletes the group itself must set g to null, or it would be deleted twice
        // here.
        if(g != nullptr) lv_group_delete(g);
        GraphicsTest::TearDown();
    }
    std::vector<std::string> log;
    lv_group_t* g = nullptr;
    lv_obj_t* objs[3] = {};
    const char* names[3] = {"a", "b", "c"};
};

} // namespace

TEST_F(GfxGroupTest, FocusMovesWithEventsAndTheFocusedState) {
    EXPECT_EQ(log, (std::vector<std::string>{"+a"}));
    EXPECT_TRUE(lv_obj_has_state(objs[0], LV_STATE_FOCUSED));
    lv_group_focus_next(g);
    EXPECT_EQ(log, (std::vector<std::string>{"+a", "-a", "+b"}));
    EXPECT_FALSE(lv_obj_has_state(objs[0], LV_STATE_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(objs[1], LV_STATE_FOCUSED));
    // Adds "-b" and "+c" to the three entries so far, which gives the five expected below.
    lv_group_focus_obj(objs[2]);
    EXPECT_EQ(lv_group_get_focused(g), objs[2]);
    EXPECT_EQ(lv_group_get_focused_index(g), 2);
    lv_group_focus_obj(objs[2]);
    EXPECT_EQ(log.size(), 5u) << "focusing the focused object sends nothing";
    EXPECT_EQ(lv_obj_get_group(objs[1]), g);
    EXPECT_EQ(lv_group_get_obj_count(g), 3u);
}

TEST_F(GfxGroupTest, WrapDecidesWhatHappensAtTheEnds) {
    lv_group_set_wrap(g, false);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), objs[0]);
    lv_group_focus_obj(objs[2]);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), objs[2]);
    lv_group_set_wrap(g, true);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), objs[0]);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), objs[2]);
}

TEST_F(GfxGroupTest, HiddenAndDisabledObjectsAreSkipped) {
    lv_obj_add_flag(objs[1], LV_OBJ_FLAG_HIDDEN);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), objs[2]);
    // Shown again before it is disabled, so that the second skip can only come from the disabled
    // state.
    lv_obj_remove_flag(objs[1], LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_state(objs[1], LV_STATE_DISABLED);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), objs[0]);
}

TEST_F(GfxGroupTest, DeletingTheFocusedObjectMovesTheFocusOn) {
    lv_group_focus_obj(objs[1]);
    log.clear();
    lv_obj_delete(objs[1]);
    EXPECT_EQ(lv_group_get_obj_count(g), 2u);
    EXPECT_EQ(lv_group_get_focused(g), objs[2]);
    // The deleted object gets no defocus event; only the object that takes over the focus reports.
    EXPECT_EQ(log, (std::vector<std::string>{"+c"}));
    lv_obj_delete(objs[0]);
    lv_obj_delete(objs[2]);
    // With no object left the group has no focus, and the index is -1 rather than 0.
    EXPECT_EQ(lv_group_get_focused(g), nullptr);
    EXPECT_EQ(lv_group_get_focused_index(g), -1);
}

TEST_F(GfxGroupTest, DeletingTheGroupLeavesTheObjects) {
    lv_group_delete(g);
    g = nullptr;
    EXPECT_EQ(lv_obj_get_group(objs[0]), nullptr);
    // Deleting an object after its group checks that it no longer refers to the group.
    lv_obj_delete(objs[0]);
}

TEST_F(GfxGroupTest, AnObjectDeletedByItsOwnFocusHandlerHandsTheFocusOn) {
    // This handler runs while the group is still moving the focus, so the group has to cope with
    // its target vanishing in the middle of the call. objs[1] is dangling afterwards and must not
    // be used.
    lv_obj_add_event_cb(objs[1], [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); },
                        LV_EVENT_FOCUSED, nullptr);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_obj_count(g), 2u);
    EXPECT_EQ(lv_group_get_focused(g), objs[2]);
    EXPECT_TRUE(lv_obj_has_state(objs[2], LV_STATE_FOCUSED));
}
