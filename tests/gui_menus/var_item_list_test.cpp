/* The var item list: steps up and down within the range, range checks, the editor's text, and the
 * keys while browsing and while editing. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "graphics/graphics.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"
#include "var_item_list_i.h"

namespace gui_test {
namespace {

using VarItemListTest = ModulesTest;

// The counter outlives each list and test, so every test that checks it must first set it back to
// 0.
int change_count = 0;
// Both arguments are ignored, so one counter serves any item it is registered on.
void count_change(VarItem*, void*) {
    change_count++;
}

// It reads the label inside the item's editor, so it checks what is drawn and not the stored
// value. The text is copied into a std::string and so stays valid after the label changes or is
// freed. It is called only from within locked().
std::string text_of(VarItem* item) {
    return lv_label_get_text(item->editor->text);
}

// Steps land on multiples of the step counted from zero, not from min. With 3..13 and step 5 the
// stops are 3, 5, 10 and 13: the ends count as stops though they are no multiples. The range is
// still accepted, as its length of 10 divides by 5.
TEST_F(VarItemListTest, StepsGoToTheNextOrPreviousMultipleOfTheStepWithinTheRange) {
    struct Case {
        int32_t min, max, step, start;
        InputKey key;
        int32_t expected;
    };
    // Negative starts show that Down rounds towards the lower multiple: from -12 it must give -15,
    // where a plain integer division would cut to -10. Near the top, the multiple of 5 after
    // INT32_MAX - 1 is 2147483650, which an int32 cannot hold, so the sum must not wrap before it
    // is clamped.
    const Case cases[] = {
        {0, 100, 5, 42, InputKeyUp, 45},
        {0, 100, 5, 42, InputKeyDown, 40}, /* the previous step, not 35 */
        {0, 100, 5, 40, InputKeyUp, 45},
        {0, 100, 5, 40, InputKeyDown, 35},
        {-20, 20, 5, -12, InputKeyUp, -10},
        {-20, 20, 5, -12, InputKeyDown, -15},
        {-20, 20, 5, -15, InputKeyDown, -20},
        /* A range that does not start on a multiple: both ends still hold. */
        {3, 13, 5, 3, InputKeyUp, 5},
        {3, 13, 5, 5, InputKeyDown, 3},
        {3, 13, 5, 12, InputKeyUp, 13},
        {3, 13, 5, 13, InputKeyUp, 13},
        {3, 13, 5, 3, InputKeyDown, 3},
        /* Near the top of int32 the next multiple lies beyond it and is clamped. */
        {INT32_MAX - 10, INT32_MAX, 5, INT32_MAX - 1, InputKeyUp, INT32_MAX},
        {INT32_MIN, INT32_MIN + 8, 2, INT32_MIN + 1, InputKeyDown, INT32_MIN},
        /* A step of 0 is allowed when the range is one value, which then never moves. */
        {7, 7, 0, 7, InputKeyUp, 7},
        {7, 7, 0, 7, InputKeyDown, 7},
    };
    locked([&] {
        for(const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " step " + std::to_string(c.step) +
                         " from " + std::to_string(c.start) + (c.key == InputKeyUp ? " up" : " down"));
            VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
            VarItem* item = var_item_list_add_spinbox(list, "Level", nullptr, c.min, c.max, c.step, count_change, nullptr);
            // The start is set directly, so it may lie off the step grid, as 42 does with step 5.
            var_item_set_value(item, c.start);
            // Setting a value must clamp it but not round it to a step, or the case would begin
            // somewhere else. A failure here leaves the lambda and skips the cases that remain.
            ASSERT_EQ(var_item_get_value(item), c.start);
            // Reset after the start value is set, so that only the keys below are counted.
            change_count = 0;
            Widget* w = var_item_list_get_base(list);
            // Ok enters editing first; without it Up and Down would move between entries and leave
            // the value alone.
            EXPECT_TRUE(key(w, InputKeyOk));
            // The key counts as consumed even at an end of the range, where the value stays as it
            // was.
            EXPECT_TRUE(key(w, c.key));
            EXPECT_EQ(var_item_get_value(item), c.expected);
            EXPECT_EQ(change_count, c.expected != c.start ? 1 : 0) << "a move calls back once, none at an end";
            EXPECT_EQ(text_of(item), std::to_string(c.expected));
            var_item_list_free(list);
        }
    });
}

TEST_F(VarItemListTest, RangesThatAreNotAWholeNumberOfStepsStopTheSystem) {
    // The threadsafe style runs the test binary anew for each death check instead of going on from
    // a bare fork, which matters when other threads may hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool timebox;
        int32_t min, max, step;
        const char* message;
    };
    // In the first two rows the negative length still divides by the step (-10 by 5, -30 by 15),
    // so only the order check can catch them. 0..90 with step 20 leaves 10 over. A step of 0 over
    // a real range is reported as uneven, so it must be caught before any division by it. A step
    // of -1 is refused even for the single value 5, where 0 would be allowed.
    const Case cases[] = {
        {false, 10, 0, 5, "Range error: min > max"},
        {true, 60, 30, 15, "Range error: min > max"},
        {false, 0, 10, 3, "Step error: range must be evenly divisible"},
        {true, 0, 90, 20, "Step error: range must be evenly divisible"},
        {false, 0, 10, 0, "Step error: range must be evenly divisible"},
        {false, 0, 10, -1, "Step error"},
        {false, 5, 5, -1, "Step error"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " step " + std::to_string(c.step));
        // The add call is expected not to return, so the list is not freed.
        MIVO_EXPECT_CRASH(locked([&] {
            VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
            if(c.timebox) {
                var_item_list_add_timebox(list, "Time", c.min, c.max, c.step, nullptr, nullptr);
            } else {
                var_item_list_add_spinbox(list, "Level", nullptr, c.min, c.max, c.step, nullptr, nullptr);
            }
        }),
            c.message);
    }
    // A count of 2 with no array of choices must be refused.
    MIVO_EXPECT_CRASH(locked([&] {
        var_item_list_add_selector(var_item_list_alloc(root(GuiDisplayIdBack)), "Mode", nullptr, nullptr, 2, nullptr,
            nullptr);
    }),
        "CRASH");
    // Here the array is valid and only the count is 0, so a check of the pointer alone would not
    // be enough.
    MIVO_EXPECT_CRASH(locked([&] {
        const char* one[] = {"A"};
        var_item_list_add_selector(var_item_list_alloc(root(GuiDisplayIdBack)), "Mode", nullptr, one, 0, nullptr,
            nullptr);
    }),
        "CRASH");
    // The item's name is required too, even for a switch, which needs no other data.
    MIVO_EXPECT_CRASH(locked([&] {
        var_item_list_add_switch(var_item_list_alloc(root(GuiDisplayIdBack)), nullptr, nullptr, nullptr);
    }),
        "CRASH");
}

// Being at namespace scope, it can be used by the lambdas below without a capture; a lambda that
// captures would not convert to the plain function pointer in Case.
const char* const kLevels[] = {"Low", "High"};

TEST_F(VarItemListTest, TheEditorShowsTheValueByTypeAndMarksTheEndsOfTheRange) {
    struct Case {
        const char* name;
        VarItem* (*add)(VarItemList*);
        int32_t value;
        uint32_t flags;
        const char* text;
    };
    // Timebox values are minutes: 90 gives "1:30", 120 is whole hours and gives "2 h", and 65
    // keeps its leading zero as "1:05". That last range starts at 5 with step 60, so 65 is one
    // step above min. An infinite end replaces number and suffix together, but only at that end: 9
    // of 10 still reads "9 s".
    const Case cases[] = {
        {"timebox 90", [](VarItemList* l) { return var_item_list_add_timebox(l, "T", 0, 180, 15, nullptr, nullptr); }, 90, 0, "1:30"},
        {"timebox 120", [](VarItemList* l) { return var_item_list_add_timebox(l, "T", 0, 180, 15, nullptr, nullptr); }, 120, 0, "2 h"},
        {"timebox 45", [](VarItemList* l) { return var_item_list_add_timebox(l, "T", 0, 180, 15, nullptr, nullptr); }, 45, 0, "45 m"},
        {"timebox 0", [](VarItemList* l) { return var_item_list_add_timebox(l, "T", 0, 180, 15, nullptr, nullptr); }, 0, 0, "0 m"},
        {"timebox 65", [](VarItemList* l) { return var_item_list_add_timebox(l, "T", 5, 185, 60, nullptr, nullptr); }, 65, 0, "1:05"},
        {"spinbox with suffix", [](VarItemList* l) { return var_item_list_add_spinbox(l, "S", "dB", -10, 10, 1, nullptr, nullptr); }, -3, 0, "-3 dB"},
        {"spinbox", [](VarItemList* l) { return var_item_list_add_spinbox(l, "S", nullptr, 0, 10, 1, nullptr, nullptr); }, 4, 0, "4"},
        {"selector", [](VarItemList* l) { return var_item_list_add_selector(l, "M", nullptr, kLevels, 2, nullptr, nullptr); }, 1, 0, "High"},
        {"selector with suffix", [](VarItemList* l) { return var_item_list_add_selector(l, "M", "gain", kLevels, 2, nullptr, nullptr); }, 0, 0, "Low gain"},
        {"switch off", [](VarItemList* l) { return var_item_list_add_switch(l, "W", nullptr, nullptr); }, 0, 0, "Off"},
        {"switch on", [](VarItemList* l) { return var_item_list_add_switch(l, "W", nullptr, nullptr); }, 1, 0, "On"},
        {"min is infinite", [](VarItemList* l) { return var_item_list_add_spinbox(l, "S", "s", 0, 10, 1, nullptr, nullptr); }, 0, VarItemFlagMinIsInf, "\xE2\x88\x9E"},
        {"max is infinite", [](VarItemList* l) { return var_item_list_add_spinbox(l, "S", "s", 0, 10, 1, nullptr, nullptr); }, 10, VarItemFlagMaxIsInf, "\xE2\x88\x9E"},
        {"infinite max, not at max", [](VarItemList* l) { return var_item_list_add_spinbox(l, "S", "s", 0, 10, 1, nullptr, nullptr); }, 9, VarItemFlagMaxIsInf, "9 s"},
    };
    locked([&] {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
            VarItem* item = c.add(list);
            // Flags go in before the value, so the text is read once both have taken effect.
            var_item_set_flags(item, c.flags);
            var_item_set_value(item, c.value);
            EXPECT_EQ(text_of(item), c.text);
            const VarItemEditor* e = item->editor;
            // The limits come from the editor, as selectors and switches are given none by the
            // caller. At 90 in 0..180 both arrows stay enabled; at 0 the left one is disabled. An
            // end shown as infinite still counts as an end.
            EXPECT_EQ(lv_obj_has_state(e->arrow_left, LV_STATE_DISABLED), c.value == e->min);
            EXPECT_EQ(lv_obj_has_state(e->arrow_right, LV_STATE_DISABLED), c.value == e->max);
            var_item_list_free(list);
        }
    });
}

TEST_F(VarItemListTest, SetValueClampsAndKeyValuesFindTheirChoiceOrTheLast) {
    locked([&] {
        VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
        change_count = 0;
        VarItem* spin = var_item_list_add_spinbox(list, "S", nullptr, 0, 50, 10, count_change, nullptr);
        EXPECT_EQ(var_item_get_value(spin), 0) << "starts at min";
        var_item_set_value(spin, 70);
        EXPECT_EQ(var_item_get_value(spin), 50);
        var_item_set_value(spin, -5);
        EXPECT_EQ(var_item_get_value(spin), 0);
        EXPECT_EQ(change_count, 0) << "setting a value calls nobody";

        /* The keys are the list's own copies. */
        char slow[] = "Slow", fast[] = "Fast", max[] = "Max";
        // The keys are writable arrays so that one can be changed after the list has taken them.
        const VarItemKeyValue speeds[] = {{slow, 10}, {fast, 20}, {max, 40}};
        VarItem* sel = var_item_list_add_selector_key_value(list, "Speed", nullptr, speeds, 3, nullptr, nullptr);
        // This overwrites the four letters and keeps the terminator, so speeds[1] now reads
        // "xxxx". The label can only show "Fast" below if the list kept its own copy.
        memset(fast, 'x', 4);
        var_item_set_value_key_value(sel, speeds, 20);
        // The item's value is the position of the choice, not the number stored with it: 20 is
        // found at index 1.
        EXPECT_EQ(var_item_get_value(sel), 1);
        EXPECT_EQ(text_of(sel), "Fast");
        var_item_set_value_key_value(sel, speeds, 10);
        EXPECT_EQ(var_item_get_value(sel), 0);
        // 33 equals none of 10, 20 and 40, so the result is index 2 and no error.
        var_item_set_value_key_value(sel, speeds, 33);
        EXPECT_EQ(var_item_get_value(sel), 2) << "no choice has it: the last one";
        EXPECT_EQ(text_of(sel), "Max");
        var_item_list_free(list);
    });
}

// While browsing, Up goes to the entry with the higher index; while editing, the same key raises
// the value.
TEST_F(VarItemListTest, KeysBrowseWhileNotEditingAndChangeTheValueWhileEditing) {
    struct Step {
        InputKey key;
        InputType type;
        // What key() must return; false leaves the key to whoever handles it next.
        bool consumed;
        int32_t focused;  /* index of the focused entry after the key */
        bool editing;     /* after the key */
        int32_t value0;   /* of the first entry, a switch */
        int changes;      /* callback calls so far */
    };
    // The rows run in order on one list, so each starts from the state the one before left, and a
    // new row in the middle can change what later rows expect. Start enters editing as Ok does. Ok
    // leaves without a call, while Back leaves with one, so the count goes from 2 to 3 though the
    // value stays 0.
    const Step steps[] = {
        {InputKeyDown, InputTypeShort, true, 0, false, 0, 0}, /* the first entry: no wrap */
        {InputKeyBack, InputTypeShort, false, 0, false, 0, 0}, /* not editing: for the app */
        {InputKeyRight, InputTypeShort, false, 0, false, 0, 0},
        {InputKeyLeft, InputTypeShort, false, 0, false, 0, 0},
        {InputKeyUp, InputTypeLong, false, 0, false, 0, 0},
        {InputKeyOk, InputTypeLong, false, 0, false, 0, 0},
        {InputKeyUp, InputTypeShort, true, 1, false, 0, 0},
        {InputKeyUp, InputTypeShort, true, 1, false, 0, 0}, /* the last entry: no wrap */
        {InputKeyDown, InputTypeShort, true, 0, false, 0, 0},
        {InputKeyOk, InputTypeShort, true, 0, true, 0, 0},
        {InputKeyUp, InputTypeShort, true, 0, true, 1, 1}, /* Off to On, one call */
        {InputKeyUp, InputTypeShort, true, 0, true, 1, 1}, /* at max: no call */
        {InputKeyUp, InputTypeRepeat, false, 0, true, 1, 1},
        {InputKeyOk, InputTypeShort, true, 0, false, 1, 1}, /* Ok ends editing, no call */
        {InputKeyStart, InputTypeShort, true, 0, true, 1, 1},
        {InputKeyDown, InputTypeShort, true, 0, true, 0, 2},
        {InputKeyBack, InputTypeShort, true, 0, false, 0, 3}, /* Back ends editing and reports */
        {InputKeyBack, InputTypeShort, false, 0, false, 0, 3},
    };
    locked([&] {
        VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
        Widget* w = var_item_list_get_base(list);
        change_count = 0;
        VarItem* sw = var_item_list_add_switch(list, "Sound", count_change, nullptr);
        // This item has no callback, so every counted call comes from the switch.
        VarItem* other = var_item_list_add_spinbox(list, "Level", nullptr, 0, 10, 1, nullptr, nullptr);
        EXPECT_EQ(text_of(sw), "Off");
        // The order matches the order of adding, which the focused index in the table relies on.
        VarItem* items[] = {sw, other};
        for(size_t i = 0; i < std::size(steps); i++) {
            const Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(key(w, s.key, s.type), s.consumed);
            VarItem* focused = items[s.focused];
            // The focused entry's cursor changes state with the mode, and the two checks below
            // follow the same switch: the row loses its focused state while the editor gains the
            // edited one.
            EXPECT_TRUE(lv_obj_has_state(focused->cursor, s.editing ? LV_STATE_EDITED : LV_STATE_FOCUSED));
            EXPECT_EQ(lv_obj_has_state(&focused->base, LV_STATE_FOCUSED), !s.editing);
            EXPECT_EQ(lv_obj_has_state(&focused->editor->base, LV_STATE_EDITED), s.editing);
            // 1 - focused picks the other entry, which works only while the list has exactly two.
            EXPECT_FALSE(lv_obj_has_state(items[1 - s.focused]->cursor, LV_STATE_FOCUSED));
            EXPECT_EQ(var_item_get_value(sw), s.value0);
            EXPECT_EQ(text_of(sw), s.value0 ? "On" : "Off");
            // The count is a running total that is never reset between rows, so an extra call
            // shows at the row that caused it.
            EXPECT_EQ(change_count, s.changes);
        }
        var_item_list_free(list);
    });
}

} // namespace
} // namespace gui_test
