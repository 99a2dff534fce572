/* The dialog: its keys, its options and texts, and its layout on each display. */
#include <gtest/gtest.h>

#include "dialog.h"
#include "graphics/graphics.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"

namespace gui_test {
namespace {

using DialogTest = ModulesTest;

// Shared by the whole test program section because the dialog's callback is a plain function that
// can reach no local. A test clears it before each key, so a comparison sees the calls of that key
// alone.
CallLog choices;
void record_choice(uint8_t option, void* context) {
    // Option 1 with the context "ctx" is logged as "1:ctx", so one string checks both values. The
    // context must point to a terminated string: a null one would break the append.
    choices.calls.push_back(std::to_string(option) + ":" + static_cast<const char*>(context));
}

/* The dialog's children: text container, options container; an option: cursor, label. */
lv_obj_t* option(Dialog* dialog, int32_t i) {
    // The lookup goes by child order alone, so a child added ahead of the options container, or of
    // an option inside it, shifts what this returns.
    return lv_obj_get_child(lv_obj_get_child(dialog_get_base(dialog), 1), i);
}

// The steps form one running sequence: each starts from the focus the step before it left. Up
// raises the option index and Down lowers it, so steps 2 and 3 go 0 to 1 and then stay at 1.
TEST_F(DialogTest, KeysMoveBetweenTheTwoOptionsWithoutWrapAndOkReportsTheFocusedOne) {
    struct Step {
        InputKey key;
        InputType type;
        bool consumed;
        int focused;
        const char* call;
    };
    const Step steps[] = {
        {InputKeyDown, InputTypeShort, true, 0, nullptr}, /* the first option: no wrap */
        {InputKeyOk, InputTypeShort, true, 0, "0:ctx"},
        {InputKeyUp, InputTypeShort, true, 1, nullptr},
        {InputKeyUp, InputTypeShort, true, 1, nullptr},
        {InputKeyStart, InputTypeShort, true, 1, "1:ctx"},
        {InputKeyOk, InputTypeLong, false, 1, nullptr},
        {InputKeyBack, InputTypeShort, false, 1, nullptr},
        {InputKeyRight, InputTypeShort, false, 1, nullptr},
        {InputKeyDown, InputTypeShort, true, 0, nullptr},
    };
    // A writable array, because the callback's context is a plain void pointer, to which a string
    // literal does not convert.
    static char ctx[] = "ctx";
    locked([&] {
        Dialog* dialog = dialog_alloc(root(GuiDisplayIdBack));
        dialog_set_options(dialog, "Keep", "Delete");
        dialog_set_callback(dialog, record_choice, ctx);
        for(size_t i = 0; i < std::size(steps); i++) {
            const Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            choices.calls.clear();
            EXPECT_EQ(key(dialog_get_base(dialog), s.key, s.type), s.consumed);
            // Both options are checked after each key, so a move that focuses the new option but
            // leaves the old one marked fails too. The cursor and the label must carry the state
            // themselves, not just the option around them.
            for(int o = 0; o < 2; o++) {
                bool focused = o == s.focused;
                EXPECT_EQ(lv_obj_has_state(option(dialog, o), LV_STATE_FOCUSED), focused);
                EXPECT_EQ(lv_obj_has_state(lv_obj_get_child(option(dialog, o), 0), LV_STATE_FOCUSED), focused);
                EXPECT_EQ(lv_obj_has_state(lv_obj_get_child(option(dialog, o), 1), LV_STATE_FOCUSED), focused);
            }
            // The whole log is compared: a null call demands an empty log, and a callback that ran
            // twice for one key fails as well.
            EXPECT_EQ(choices.calls, s.call ? std::vector<std::string>{s.call} : std::vector<std::string>{});
        }
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(option(dialog, 1), 1)), "Delete");

        /* Without a callback Ok is only consumed. */
        Dialog* quiet = dialog_alloc(root(GuiDisplayIdBack));
        choices.calls.clear();
        EXPECT_TRUE(key(dialog_get_base(quiet), InputKeyOk));
        EXPECT_TRUE(choices.calls.empty());
        // Selecting from code moves the focus without a key, and the option that had it must lose
        // it.
        dialog_select_option(quiet, 1);
        EXPECT_TRUE(lv_obj_has_state(option(quiet, 1), LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(option(quiet, 0), LV_STATE_FOCUSED));
        dialog_free(quiet);
        dialog_free(dialog);
    });
}

TEST_F(DialogTest, TextsOptionColoursAndTheLayoutOfEachDisplay) {
    locked([&] {
        for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
            SCOPED_TRACE(display);
            Dialog* dialog = dialog_alloc(root(display));
            lv_obj_t* text_cont = lv_obj_get_child(dialog_get_base(dialog), 0);
            lv_obj_t* sub = lv_obj_get_child(text_cont, 1);
            // A new dialog hides its second text. Setting one shows it, and a null hides it again.
            EXPECT_TRUE(lv_obj_has_flag(sub, LV_OBJ_FLAG_HIDDEN));
            dialog_set_text(dialog, "Delete all?");
            dialog_set_text_sub(dialog, "3 files");
            EXPECT_FALSE(lv_obj_has_flag(sub, LV_OBJ_FLAG_HIDDEN));
            EXPECT_STREQ(lv_label_get_text(sub), "3 files");
            EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(text_cont, 0)), "Delete all?");
            dialog_set_text_sub(dialog, nullptr);
            EXPECT_TRUE(lv_obj_has_flag(sub, LV_OBJ_FLAG_HIDDEN));
            EXPECT_EQ(lv_obj_get_style_flex_flow(text_cont, LV_PART_MAIN),
                display == GuiDisplayIdBack ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
            EXPECT_EQ(lv_obj_get_style_flex_flow(lv_obj_get_child(dialog_get_base(dialog), 1), LV_PART_MAIN),
                LV_FLEX_FLOW_COLUMN);

            // Color lists blue first: {0, 0, 255, 255} is read back below as 0xFF0000, red, for
            // option 0, and the second value as green for option 1.
            dialog_set_option_colors(dialog, Color{0, 0, 255, 255}, Color{0, 255, 0, 255});
            lv_obj_t* label1 = lv_obj_get_child(option(dialog, 1), 1);
            lv_obj_t* arrow0 = lv_obj_get_child(option(dialog, 0), 0);
            EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(arrow0, LV_PART_MAIN)), 0xFF0000u) << "focused";
            // An option wears its colour just while it has the focus, so option 1 must not be
            // green before it is selected.
            EXPECT_NE(lv_color_to_int(lv_obj_get_style_text_color(label1, LV_PART_MAIN)), 0x00FF00u);
            dialog_select_option(dialog, 1);
            EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(label1, LV_PART_MAIN)), 0x00FF00u);
            EXPECT_NE(lv_color_to_int(lv_obj_get_style_text_color(arrow0, LV_PART_MAIN)), 0xFF0000u);
            dialog_free(dialog);
        }
    });
}

TEST_F(DialogTest, MisuseStopsTheSystem) {
    // The threadsafe style runs the crashing statement in a newly started copy of the test
    // program, where a bare fork would carry over the calling thread alone. gtest restores its
    // flags after a test, so each crash test sets this itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The options are 0 and 1, so 2 is the first index past the end.
    MIVO_EXPECT_CRASH(locked([&] { dialog_select_option(dialog_alloc(root(GuiDisplayIdBack)), 2); }), "CRASH");
}

} // namespace
} // namespace gui_test
