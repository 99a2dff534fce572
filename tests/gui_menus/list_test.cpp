/* The menu and the submenu: their keys, the entries' parts and focus, and selecting an entry. */
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "menu_i.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"
#include "solid_anim.h"
#include "submenu_i.h"

namespace gui_test {
namespace {

using ListTest = ModulesTest;

// The cast holds as long as the list's child object is the start of its MenuItem. LVGL counts a
// negative position from the end, so -1 is the last entry.
MenuItem* item_at(Menu* menu, int32_t position) {
    return reinterpret_cast<MenuItem*>(lv_obj_get_child(menu_get_base(menu), position));
}

// Filled by record_activation and cleared before each step of run_steps, so it holds the
// activations of one key.
CallLog activations;
void record_activation(uint32_t index, void* context) {
    activations.calls.push_back(std::to_string(index) + ":" + static_cast<const char*>(context));
}

/* The same key table for both lists: three entries, stored indexes 10, 20, 30. */
struct KeyStep {
    InputKey key;
    InputType type;
    bool consumed;
    // Counted from 0 in the order the entries were added, not the index stored with an entry.
    uint32_t focused; /* position after the key */
    const char* call; /* the activation the key made, or NULL */
};
// The focus carries over from step to step, so a row inserted in the middle changes what the later
// rows must expect. Short Up, Down, Ok and Start are consumed even where they change nothing; long
// and repeated presses and the other keys are refused and leave the focus alone.
const KeyStep kListSteps[] = {
    {InputKeyDown, InputTypeShort, true, 0, nullptr}, /* the first entry: no wrap */
    {InputKeyOk, InputTypeShort, true, 0, "10:a"},
    {InputKeyUp, InputTypeShort, true, 1, nullptr},
    {InputKeyStart, InputTypeShort, true, 1, "20:b"},
    {InputKeyUp, InputTypeShort, true, 2, nullptr},
    {InputKeyUp, InputTypeShort, true, 2, nullptr}, /* the last entry: no wrap, still consumed */
    {InputKeyUp, InputTypeLong, false, 2, nullptr},
    {InputKeyOk, InputTypeLong, false, 2, nullptr},
    {InputKeyDown, InputTypeRepeat, false, 2, nullptr},
    {InputKeyBack, InputTypeShort, false, 2, nullptr},
    {InputKeyRight, InputTypeShort, false, 2, nullptr},
    {InputKeyLeft, InputTypeShort, false, 2, nullptr},
    {InputKeyOk, InputTypeShort, true, 2, nullptr}, /* the third entry has no callback */
    {InputKeyDown, InputTypeShort, true, 1, nullptr},
};

// The two lists have different types and functions, so the caller passes in how to add an entry
// and how to read the focused position. The list must be empty at the start, since the table
// counts positions from its first entry, and the lock must be held.
template <typename AddFn, typename FocusedFn>
void run_steps(Widget* list, AddFn add, FocusedFn focused_position) {
    static char a[] = "a", b[] = "b";
    // Stored indexes differ from positions on purpose: Start on position 1 must log "20:b", so a
    // list that handed its callback the position would log "1:b" and fail. The separate contexts
    // show that each entry keeps its own.
    add(10, record_activation, a);
    add(20, record_activation, b);
    add(30, nullptr, nullptr);
    for(size_t i = 0; i < std::size(kListSteps); i++) {
        const KeyStep& s = kListSteps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        activations.calls.clear();
        // The event goes straight to the list's widget, so the return value is the list's own
        // answer and no other widget can consume the key.
        InputEvent event = {s.key, s.type, 0, 1};
        EXPECT_EQ(widget_input(list, &event), s.consumed);
        EXPECT_EQ(focused_position(), s.focused);
        EXPECT_EQ(activations.calls, s.call ? std::vector<std::string>{s.call} : std::vector<std::string>{});
    }
}

TEST_F(ListTest, MenuKeysMoveWithoutWrapAndActivateTheFocusedEntry) {
    locked([&] {
        Menu* menu = menu_alloc(root(GuiDisplayIdBack));
        // The focused position comes from menu_get_selected_item_index, which must give 0 to 2
        // here although the entries store 10 to 30.
        run_steps(
            menu_get_base(menu),
            [&](uint32_t index, MenuItemCallback cb, void* ctx) {
                menu_add_item(menu, "Entry", nullptr, "/ext/none.image", index, cb, ctx);
            },
            [&] { return menu_get_selected_item_index(menu); });
        menu_free(menu);
    });
}

TEST_F(ListTest, SubmenuKeysMoveWithoutWrapAndActivateTheFocusedEntry) {
    locked([&] {
        Submenu* submenu = submenu_alloc(root(GuiDisplayIdFront));
        // The submenu's position is read from its focus group and cast to the unsigned type that
        // the table uses.
        run_steps(
            submenu_get_base(submenu),
            [&](uint32_t index, SubmenuItemCallback cb, void* ctx) { submenu_add_item(submenu, "Entry", index, cb, ctx); },
            [&] { return uint32_t(lv_group_get_focused_index(submenu->group)); });
        submenu_free(submenu);
    });
}

TEST_F(ListTest, MenuEntriesShowTheirPartsAndTheFocusedOneIsStyledFocused) {
    struct Case {
        const char* sub_label;
        bool sub_label_shown;
        bool arrow_shown;
    };
    // A null and an empty second label differ: null shows neither label nor arrow, "" shows the
    // arrow alone, and "On" shows both.
    const Case cases[] = {{nullptr, false, false}, {"", false, true}, {"On", true, true}};
    locked([&] {
        Menu* menu = menu_alloc(root(GuiDisplayIdBack));
        for(const Case& c : cases) {
            // The three entries are added before any is checked, so the focus check below also
            // covers entries added after the focused one.
            menu_add_item(menu, "Entry", c.sub_label, "/ext/none.image", 0, nullptr, nullptr);
        }
        for(uint32_t i = 0; i < std::size(cases); i++) {
            SCOPED_TRACE(i);
            auto* item = reinterpret_cast<MenuItem*>(lv_obj_get_child(menu_get_base(menu), int32_t(i)));
            EXPECT_STREQ(lv_label_get_text(item->label), "Entry");
            // The flag is negated because the table says what is shown while LVGL marks what is
            // hidden.
            EXPECT_EQ(!lv_obj_has_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN), cases[i].sub_label_shown);
            EXPECT_EQ(!lv_obj_has_flag(item->arrow, LV_OBJ_FLAG_HIDDEN), cases[i].arrow_shown);
            EXPECT_STREQ(lv_label_get_text(item->arrow), ">");
            // Without a shown second label there is no text to compare, and the expected value may
            // be null, which a std::string or a plain read could not take.
            if(cases[i].sub_label_shown) {
                EXPECT_STREQ(lv_label_get_text(item->sub_label), cases[i].sub_label);
            }
            // A new menu gives the focus to its first entry without any key, and later additions
            // do not take it away. The parts inside an entry must carry the state too, as they are
            // styled by it.
            bool focused = i == 0;
            EXPECT_EQ(lv_obj_has_state(item->icon, LV_STATE_FOCUSED), focused);
            EXPECT_EQ(lv_obj_has_state(item->arrow, LV_STATE_FOCUSED), focused);
            EXPECT_EQ(lv_obj_has_state(item->sub_label, LV_STATE_FOCUSED), focused);
        }
        EXPECT_TRUE(lv_obj_has_flag(anim_player_get_base(item_at(menu, 0)->icon_animated), LV_OBJ_FLAG_HIDDEN))
            << "a still icon hides the animated one";
        /* An animation file is not shown as a still picture. */
        menu_add_item(menu, "Anim", nullptr, "/ext/icon.anim", 0, nullptr, nullptr);
        // Position -1 is the entry just added, however many cases the table above holds.
        auto* anim_item = reinterpret_cast<MenuItem*>(lv_obj_get_child(menu_get_base(menu), -1));
        EXPECT_TRUE(lv_obj_has_flag(anim_item->icon, LV_OBJ_FLAG_HIDDEN));
        EXPECT_FALSE(lv_obj_has_flag(anim_player_get_base(anim_item->icon_animated), LV_OBJ_FLAG_HIDDEN));
        menu_free(menu);
    });
}

/* ".anim" icons play while their entry has the focus and stand on their frame otherwise: on the
 * back every entry's icon shows, on the front only the focused one's. */
TEST_F(ListTest, TheFocusedMenuEntrysAnimatedIconPlays) {
    using solid_anim::kColours;
    /* Red, green, blue, yellow, a tenth of a second each, looping. */
    put_host_file("/ext/icon.anim", solid_anim::solid_anim({1, 1, 1, 1}, 10, {}, 6, 6));
    // Kept outside the locked blocks because the menus live through several of them: frame() takes
    // the lock itself and steps the time, so it is called between the blocks.
    Menu* menus[GuiDisplayIdMax] = {};
    locked([&] {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            menus[d] = menu_alloc(root(GuiDisplayId(d)));
            // Both entries use the same file, so a difference between their pictures can come from
            // the focus alone.
            for(uint32_t i = 0; i < 2; i++) menu_add_item(menus[d], "Entry", nullptr, "/ext/icon.anim", i, nullptr, nullptr);
        }
    });
    /* The centre of entry i's animated icon, after the layout. */
    auto centre = [&](GuiDisplayId d, int32_t i) {
        lv_point_t p{};
        locked([&] {
            lv_obj_t* icon = anim_player_get_base(item_at(menus[d], i)->icon_animated);
            // Coordinates are stale until the layout has run, and both new entries and a moved
            // focus can change them.
            lv_obj_update_layout(icon);
            // The animation was made 6 x 6, so this width shows that it was loaded before a pixel
            // is sampled.
            EXPECT_EQ(lv_obj_get_width(icon), 6);
            // LVGL's coordinates include both edges: x1 = 10 and x2 = 15 are six pixels, and the
            // centre comes out as 12.
            p = {(icon->coords.x1 + icon->coords.x2) / 2, (icon->coords.y1 + icon->coords.y2) / 2};
        });
        return p;
    };
    auto back_icon = [&](int32_t i, const std::vector<uint8_t>& f) {
        // The place is looked up for each sample, since moving the focus can scroll the list.
        const lv_point_t p = centre(GuiDisplayIdBack, i);
        return back_at(f, uint32_t(p.x), uint32_t(p.y));
    };
    auto front_icon = [&](int32_t i, const std::vector<uint8_t>& f) {
        const lv_point_t p = centre(GuiDisplayIdFront, i);
        return front_at(f, uint32_t(p.x), uint32_t(p.y));
    };
    auto hex = [](size_t frame) {
        const solid_anim::Rgb c = kColours[frame];
        // Packed as 0xRRGGBB, the form front_at returns, so the two compare directly.
        return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    };

    /* Entry 0 has the focus: its icon steps every 100 ms; entry 1's shows its first frame. */
    std::vector<uint8_t> back0 = frame(GuiDisplayIdBack, 50);
    // With 0 ms no time passes: the front is read at the same moment as the back frame just taken.
    EXPECT_EQ(front_icon(0, frame(GuiDisplayIdFront, 0)), hex(0));
    // The back shows greys, so this test names no value for them: it remembers what the red frame
    // looks like and compares later samples with it. Being other than 0 shows that something was
    // drawn.
    const uint8_t red = back_icon(0, back0);
    EXPECT_NE(red, 0);
    EXPECT_EQ(back_icon(1, back0), red) << "the first frame, drawn once";
    std::vector<uint8_t> back1 = frame(GuiDisplayIdBack, 100);
    EXPECT_EQ(front_icon(0, frame(GuiDisplayIdFront, 0)), hex(1));
    // 150 ms have now passed, which is in the second 100 ms frame. Its grey must differ from the
    // first, or the comparisons below would prove nothing.
    const uint8_t green = back_icon(0, back1);
    EXPECT_NE(green, red);
    EXPECT_EQ(back_icon(1, back1), red) << "an entry without the focus stands still";

    /* The focus moves on: entry 1 plays on from where it stood, entry 0 stops where it is. */
    locked([&] {
        // Both menus get the key, so the two displays stay in step for the checks that follow.
        for(Menu* m : menus) EXPECT_TRUE(key(menu_get_base(m), InputKeyUp));
    });
    std::vector<uint8_t> back2 = frame(GuiDisplayIdBack, 50);
    // Entry 1 stood on red and has stepped to green within these 50 ms.
    EXPECT_EQ(back_icon(1, back2), green);
    EXPECT_EQ(back_icon(0, back2), green);
    EXPECT_EQ(front_icon(1, frame(GuiDisplayIdFront, 0)), hex(1));
    std::vector<uint8_t> back3 = frame(GuiDisplayIdBack, 100);
    EXPECT_NE(back_icon(1, back3), green);
    // 150 ms have passed since entry 0 first showed green, longer than a frame lasts, so still
    // being green means it has stopped.
    EXPECT_EQ(back_icon(0, back3), green);
    EXPECT_EQ(front_icon(1, frame(GuiDisplayIdFront, 0)), hex(2));
    /* On the front an entry without the focus draws no icon at all. */
    locked([&] { EXPECT_EQ(lv_obj_get_style_opa(anim_player_get_base(item_at(menus[GuiDisplayIdFront], 0)->icon_animated), LV_PART_MAIN), LV_OPA_TRANSP); });
    locked([&] { for(Menu* m : menus) menu_free(m); });
}

TEST_F(ListTest, SelectingAnEntryFocusesItAndScrollsItIntoView) {
    locked([&] {
        /* Back: no snapping, the list scrolls to the entry's top. */
        Menu* menu = menu_alloc(root(GuiDisplayIdBack));
        // Twelve entries are more than the back display can show at once, which the scroll checks
        // depend on.
        for(uint32_t i = 0; i < 12; i++) menu_add_item(menu, "Entry", nullptr, "/ext/none.image", i, nullptr, nullptr);
        menu_set_selected_item_index(menu, 4);
        EXPECT_EQ(menu_get_selected_item_index(menu), 4u);
        lv_obj_t* fifth = lv_obj_get_child(menu_get_base(menu), 4);
        EXPECT_TRUE(lv_obj_has_state(fifth, LV_STATE_FOCUSED));
        // Checked before the equality, which would also hold if the list had not scrolled and both
        // values were 0.
        EXPECT_GT(lv_obj_get_scroll_y(menu_get_base(menu)), 0);
        EXPECT_EQ(lv_obj_get_scroll_y(menu_get_base(menu)), lv_obj_get_y(fifth));
        /* Near the end the list scrolls only as far as it can. */
        menu_set_selected_item_index(menu, 11);
        lv_area_t view, last;
        // These areas are in screen coordinates, so the last entry's bottom edge can be compared
        // with the list's own.
        lv_obj_get_coords(menu_get_base(menu), &view);
        lv_obj_get_coords(lv_obj_get_child(menu_get_base(menu), 11), &last);
        EXPECT_LE(last.y2, view.y2);
        menu_free(menu);

        /* Front: the theme snaps the focused entry to the middle. */
        Submenu* submenu = submenu_alloc(root(GuiDisplayIdFront));
        // The stored indexes start at 100, so selecting 104 finds the child at position 4 by its
        // stored index; taken as a position it would match nothing.
        for(uint32_t i = 0; i < 6; i++) submenu_add_item(submenu, "Entry", 100 + i, nullptr, nullptr);
        submenu_set_selected_item_index(submenu, 104);
        lv_obj_t* entry_104 = lv_obj_get_child(submenu_get_base(submenu), 4);
        EXPECT_TRUE(lv_obj_has_state(entry_104, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(reinterpret_cast<SubmenuItem*>(entry_104)->cursor, LV_STATE_FOCUSED));
        lv_area_t list_area, entry;
        lv_obj_get_coords(submenu_get_base(submenu), &list_area);
        lv_obj_get_coords(entry_104, &entry);
        // Together with the next check this asks for the whole entry to be inside the list, not
        // for an exact middle.
        EXPECT_GE(entry.y1, list_area.y1);
        EXPECT_LE(entry.y2, list_area.y2) << "the entry is in view";
        // An unknown index is ignored by the submenu, while the menu stops the system on one, as
        // the misuse test expects.
        submenu_set_selected_item_index(submenu, 7);
        EXPECT_EQ(lv_group_get_focused_index(submenu->group), 4) << "no entry has index 7: nothing changes";
        submenu_free(submenu);
    });
}

TEST_F(ListTest, MisuseStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With one entry the valid selection is 0, so 1 is the first past the end.
    MIVO_EXPECT_CRASH(locked([&] {
        Menu* menu = menu_alloc(root(GuiDisplayIdBack));
        menu_add_item(menu, "A", nullptr, "/ext/a.image", 0, nullptr, nullptr);
        menu_set_selected_item_index(menu, 1);
    }),
        "CRASH");
    // An entry's icon path is required, unlike its second label, for which null is allowed.
    MIVO_EXPECT_CRASH(locked([&] { menu_add_item(menu_alloc(root(GuiDisplayIdBack)), "A", nullptr, nullptr, 0, nullptr, nullptr); }),
        "CRASH");
    // A submenu entry's label is required as well; the null callback beside it is allowed and not
    // the cause of the crash.
    MIVO_EXPECT_CRASH(locked([&] { submenu_add_item(submenu_alloc(root(GuiDisplayIdBack)), nullptr, 0, nullptr, nullptr); }),
        "CRASH");
}

} // namespace
} // namespace gui_test
