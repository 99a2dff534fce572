/* The widget base: input into widget trees with the default scroll, and the alignment masks. */
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "gui_fixture.h"

namespace gui_test {
namespace {

class WidgetTest : public GuiTest {
protected:
    /* A scrollable widget 40 px high on a display's Main root, with 200 px of content, scrolled
     * to `start`. */
    Widget* scroller(GuiDisplayId display, int32_t start) {
        Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
        Widget* w = widget_alloc(root);
        widget_set_height(w, display == GuiDisplayIdBack ? 40 : 8);
        widget_set_scrollbar_mode(w, WidgetScrollBarModeOn);
        Widget* content = widget_alloc(w);
        widget_set_height(content, 200);
        lv_obj_update_layout(w);
        lv_obj_scroll_to_y(w, start, LV_ANIM_OFF);
        return w;
    }
};

TEST_F(WidgetTest, WidgetInputKeyTable) {
    struct Case {
        GuiDisplayId display;
        int32_t start; /* scroll position before; -1: the bottom end */
        InputKey key;
        InputType type;
        bool consumed;
        int32_t moved; /* change of the scroll position */
    };
    const Case cases[] = {
        /* Up moves on to what follows, Down back towards the start: one eighth of the display. */
        {GuiDisplayIdBack, 50, InputKeyUp, InputTypeShort, true, 10},
        {GuiDisplayIdBack, 50, InputKeyDown, InputTypeShort, true, -10},
        {GuiDisplayIdFront, 50, InputKeyUp, InputTypeShort, true, 2},
        {GuiDisplayIdFront, 50, InputKeyDown, InputTypeShort, true, -2},
        /* At an end the key is still consumed and nothing moves. */
        {GuiDisplayIdBack, 0, InputKeyDown, InputTypeShort, true, 0},
        {GuiDisplayIdBack, -1, InputKeyUp, InputTypeShort, true, 0},
        {GuiDisplayIdBack, 4, InputKeyDown, InputTypeShort, true, -4},
        /* Only Short Up and Down scroll. */
        {GuiDisplayIdBack, 50, InputKeyUp, InputTypeLong, false, 0},
        {GuiDisplayIdBack, 50, InputKeyDown, InputTypeRepeat, false, 0},
        {GuiDisplayIdBack, 50, InputKeyUp, InputTypePress, false, 0},
        {GuiDisplayIdBack, 50, InputKeyOk, InputTypeShort, false, 0},
        {GuiDisplayIdBack, 50, InputKeyBack, InputTypeShort, false, 0},
    };
    locked([&] {
        for(const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.display) + " " + input_get_key_name(c.key) + " " +
                         input_get_type_name(c.type) + " from " + std::to_string(c.start));
            Widget* w = scroller(c.display, c.start < 0 ? 1000 : c.start);
            int32_t before = lv_obj_get_scroll_y(w);
            InputEvent event = {c.key, c.type, 0, 1};
            EXPECT_EQ(widget_input(w, &event), c.consumed);
            EXPECT_EQ(lv_obj_get_scroll_y(w) - before, c.moved);
            widget_free(w);
        }
        /* Without a scrollbar the default handler takes nothing; switched off, the content is
         * back at its start, for whatever the widget shows next. */
        Widget* w = scroller(GuiDisplayIdBack, 50);
        widget_set_scrollbar_mode(w, WidgetScrollBarModeOff);
        EXPECT_EQ(lv_obj_get_scroll_y(w), 0);
        InputEvent up = {InputKeyUp, InputTypeShort, 0, 1};
        EXPECT_FALSE(widget_input(w, &up));
        EXPECT_EQ(lv_obj_get_scroll_y(w), 0);
        widget_set_visible(w, false);
        widget_set_scrollbar_mode(w, WidgetScrollBarModeOn);
        EXPECT_FALSE(widget_input(w, &up)) << "a hidden widget takes no part";
        widget_free(w);
    });
}

/* An input callback that lets the event pass: the children, then the default scroll. */
bool pass_through(Widget*, const InputEvent*) {
    journal_add("outer");
    return false;
}
const WidgetClassData pass_data = {pass_through, {nullptr, nullptr}};
lv_obj_class_t pass_class() {
    lv_obj_class_t c{};
    c.base_class = &widget_lvgl_class;
    c.name = "widget-pass";
    c.user_data = const_cast<WidgetClassData*>(&pass_data);
    c.instance_size = sizeof(lv_obj_t);
    return c;
}
const lv_obj_class_t pass = pass_class();
lv_obj_class_t derived_class() {
    lv_obj_class_t c{};
    c.base_class = &pass;
    c.name = "widget-pass-derived";
    c.instance_size = sizeof(lv_obj_t);
    return c;
}
const lv_obj_class_t derived = derived_class();

TEST_F(WidgetTest, CallbacksChildrenAndTheDefaultScrollInTurn) {
    locked([&] {
        Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        lv_obj_t* outer = lv_obj_class_create_obj(&pass, root);
        lv_obj_class_init_obj(outer);
        widget_set_height(outer, 40);
        widget_set_scrollbar_mode(outer, WidgetScrollBarModeOn);
        Probe first{"first"}, second{"second", true}, third{"third"};
        for(Probe* p : {&first, &second, &third}) widget_set_height(probe_alloc(outer, p), 100);
        lv_obj_update_layout(outer);
        InputEvent up = {InputKeyUp, InputTypeShort, 0, 1};
        EXPECT_TRUE(widget_input(outer, &up));
        EXPECT_EQ(journal_take(), (std::vector<std::string>{"outer", "first", "second", "third"}));
        EXPECT_EQ(lv_obj_get_scroll_y(outer), 0) << "a child consumed it: no scroll";
        second.consume = false;
        EXPECT_TRUE(widget_input(outer, &up));
        EXPECT_EQ(lv_obj_get_scroll_y(outer), 10) << "nobody consumed it: the default scroll";
        journal_take();

        /* Class data is the object's own class's only. */
        lv_obj_t* plain = lv_obj_class_create_obj(&derived, root);
        lv_obj_class_init_obj(plain);
        InputEvent ok = {InputKeyOk, InputTypeShort, 0, 1};
        EXPECT_FALSE(widget_input(plain, &ok));
        EXPECT_EQ(journal_take(), std::vector<std::string>{});
    });
}

TEST(WidgetAlign, BitmaskTable) {
    struct Case {
        Align align;
        uint8_t mask;
    };
    for(Case c : {Case{AlignDefault, 9}, Case{AlignTopLeft, 9}, Case{AlignTopMid, 10}, Case{AlignTopRight, 12},
            Case{AlignBottomLeft, 33}, Case{AlignBottomMid, 34}, Case{AlignBottomRight, 36}, Case{AlignLeftMid, 17},
            Case{AlignRightMid, 20}, Case{AlignCenter, 18}}) {
        EXPECT_EQ(widget_align_to_bitmask(c.align), c.mask) << int(c.align);
    }
}

} // namespace
} // namespace gui_test
