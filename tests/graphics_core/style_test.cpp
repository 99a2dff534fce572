/*
 * Style resolution: precedence of local and added styles and of states, parts, inheritance of
 * the text properties, reading resolved values back, and refreshes after changes.
 */
#include "graphics_test.h"

namespace {

// One place a colour can come from: set on the object itself when local is true, otherwise through
// a separate style added to it. The selector combines a part with the states that must be present.
struct Source {
    bool local;
    lv_style_selector_t selector;
    uint32_t color;
};

struct PrecedenceCase {
    const char* name;
    std::vector<Source> sources; /* applied in this order */
    // State given to the object before the colour is read.
    lv_state_t state;
    uint32_t expected;
};

// The cases show this ranking: a source counts only if its part matches and the object has all of
// its states. Among those the higher state wins, even an added style over a local one; for equal
// states local beats added, and a later added style beats an earlier one. For example, with
// focused and disabled both set, the added disabled style gives 0x555555 although the focused
// colour is local.
const PrecedenceCase kPrecedence[] = {
    {"nothing set: the default", {}, LV_STATE_DEFAULT, 0xFFFFFF},
    {"one added style", {{false, 0, 0x111111}}, LV_STATE_DEFAULT, 0x111111},
    {"the later added style wins", {{false, 0, 0x111111}, {false, 0, 0x222222}}, LV_STATE_DEFAULT, 0x222222},
    {"local beats added, whatever the order", {{true, 0, 0x333333}, {false, 0, 0x222222}}, LV_STATE_DEFAULT, 0x333333},
    {"a focused style applies when focused", {{true, 0, 0x333333}, {false, LV_STATE_FOCUSED, 0x444444}},
     LV_STATE_FOCUSED, 0x444444},
    {"and not otherwise", {{true, 0, 0x333333}, {false, LV_STATE_FOCUSED, 0x444444}}, LV_STATE_DEFAULT, 0x333333},
    {"a higher state beats a lower one",
     {{false, LV_STATE_DISABLED, 0x555555}, {true, LV_STATE_FOCUSED, 0x444444}},
     LV_STATE_FOCUSED | LV_STATE_DISABLED, 0x555555},
    {"a style for more states than the object has does not apply",
     {{false, 0, 0x111111}, {false, LV_STATE_FOCUSED | LV_STATE_EDITED, 0x666666}}, LV_STATE_FOCUSED, 0x111111},
    {"an exact two-state style beats a one-state one",
     {{false, LV_STATE_FOCUSED | LV_STATE_EDITED, 0x666666}, {true, LV_STATE_EDITED, 0x777777}},
     LV_STATE_FOCUSED | LV_STATE_EDITED, 0x666666},
    {"other parts do not count", {{true, LV_PART_SCROLLBAR, 0x888888}, {false, 0, 0x111111}}, LV_STATE_DEFAULT,
     0x111111},
};

// Combines the common set-up with a table row as parameter, so each row starts with a fresh
// display.
class GfxStylePrecedenceTest : public GraphicsTest, public ::testing::WithParamInterface<PrecedenceCase> {};

} // namespace

TEST_P(GfxStylePrecedenceTest, TheRightSourceWins) {
    const PrecedenceCase& c = GetParam();
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    // The object keeps pointers to its added styles, so their addresses must not change. Holding
    // each style in its own allocation lets the vector grow without moving them.
    std::vector<std::unique_ptr<lv_style_t>> styles;
    for(const Source& s : c.sources) {
        if(s.local) {
            lv_obj_set_style_bg_color(obj, lv_color_hex(s.color), s.selector);
            continue;
        }
        styles.push_back(std::make_unique<lv_style_t>());
        lv_style_init(styles.back().get());
        lv_style_set_bg_color(styles.back().get(), lv_color_hex(s.color));
        lv_obj_add_style(obj, styles.back().get(), s.selector);
    }
    // The state comes after all sources are in place, so the read has to resolve them for the
    // object's current state. The default state is 0 and adds nothing.
    lv_obj_add_state(obj, c.state);
    EXPECT_EQ(lv_obj_get_style_bg_color(obj, LV_PART_MAIN), lv_color_hex(c.expected)) << c.name;
    // The object goes first, because it still points to the styles that are reset next.
    lv_obj_delete(obj);
    for(auto& s : styles) lv_style_reset(s.get());
}

INSTANTIATE_TEST_SUITE_P(Cases, GfxStylePrecedenceTest, ::testing::ValuesIn(kPrecedence));

TEST_F(GraphicsTest, TextPropertiesAreInheritedOthersAreNot) {
    gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* parent = lv_obj_create(lv_screen_active());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_t* grandchild = lv_obj_create(child);
    // Stands in for a font: only its address is stored and compared, and nothing here draws text,
    // so it is never read as a font.
    static const int fake_font = 0;
    const auto* font = reinterpret_cast<const lv_font_t*>(&fake_font);
    lv_obj_set_style_text_color(parent, lv_color_hex(0xAAAAAA), 0);
    lv_obj_set_style_text_opa(parent, 127, 0);
    lv_obj_set_style_text_font(parent, font, 0);
    lv_obj_set_style_text_line_space(parent, -2, 0);
    lv_obj_set_style_text_letter_space(parent, 1, 0);
    lv_obj_set_style_text_align(parent, LV_TEXT_ALIGN_CENTER, 0);
    // Background opacity and padding are the counterexamples: they are set on the parent like the
    // text properties, but the child must still read the defaults.
    lv_obj_set_style_bg_opa(parent, 51, 0);
    lv_obj_set_style_pad_left(parent, 3, 0);
    // Puts a second setter between the parent and the grandchild, so the search has to stop at the
    // nearest one.
    lv_obj_set_style_text_align(child, LV_TEXT_ALIGN_RIGHT, 0);

    EXPECT_EQ(lv_obj_get_style_text_color(grandchild, 0), lv_color_hex(0xAAAAAA));
    EXPECT_EQ(lv_obj_get_style_text_opa(grandchild, 0), 127);
    EXPECT_EQ(lv_obj_get_style_text_font(grandchild, 0), font);
    EXPECT_EQ(lv_obj_get_style_text_line_space(grandchild, 0), -2);
    EXPECT_EQ(lv_obj_get_style_text_letter_space(grandchild, 0), 1);
    EXPECT_EQ(lv_obj_get_style_text_align(grandchild, 0), LV_TEXT_ALIGN_RIGHT) << "the nearest setter wins";
    EXPECT_EQ(lv_obj_get_style_text_align(parent, 0), LV_TEXT_ALIGN_CENTER);
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_pad_left(child, 0), 0);
    /* Inherited through the parent's main part, from the parent's current state. */
    lv_obj_set_style_text_color(parent, lv_color_white(), LV_STATE_FOCUSED);
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    // The grandchild itself is not focused; what counts is the state of the ancestor that supplies
    // the value.
    EXPECT_EQ(lv_obj_get_style_text_color(grandchild, 0), lv_color_white());
    EXPECT_EQ(lv_obj_get_style_text_font(parent, 0), font);
    // This object is a child of the screen, not of the parent above, so no ancestor sets a font
    // and the default comes back.
    EXPECT_EQ(lv_obj_get_style_text_font(lv_obj_create(lv_screen_active()), 0), nullptr) << "built-in font";
}

TEST_F(GraphicsTest, ChangesReachTheObjectAndItsChildrenAsStyleChanged) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* parent = lv_obj_create(lv_screen_active());
    lv_obj_t* child = lv_obj_create(parent);
    int parent_events = 0, child_events = 0;
    // Has no captures, so it converts to a plain callback; the counter to raise comes in as user
    // data.
    auto count = [](lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; };
    lv_obj_add_event_cb(parent, count, LV_EVENT_STYLE_CHANGED, &parent_events);
    lv_obj_add_event_cb(child, count, LV_EVENT_STYLE_CHANGED, &child_events);

    lv_obj_set_style_bg_color(parent, lv_color_black(), 0); /* not inherited: the child is not told */
    EXPECT_EQ(parent_events, 1);
    EXPECT_EQ(child_events, 0);
    lv_obj_set_style_text_letter_space(parent, 2, 0); /* inherited */
    EXPECT_EQ(child_events, 1);

    lv_style_t shared;
    lv_style_init(&shared);
    lv_obj_add_style(child, &shared, 0);
    // Adding the style may itself have notified the child, so counting starts afresh here.
    child_events = 0;
    lv_style_set_text_color(&shared, lv_color_hex(0x102030));
    // A style does not know which objects use it; the report finds them and notifies them. Without
    // it, objects would not be told of a change to a shared style.
    lv_obj_report_style_change(&shared);
    EXPECT_EQ(child_events, 1);
    EXPECT_EQ(lv_obj_get_style_text_color(child, 0), lv_color_hex(0x102030));
    // The style lives on the stack, so it must be detached before it is reset and goes out of
    // scope. The colour then falls back to the default, black.
    lv_obj_remove_style(child, &shared, 0);
    EXPECT_EQ(lv_obj_get_style_text_color(child, 0), lv_color_black());
    lv_style_reset(&shared);
}

namespace {

/* A change to what styles an object holds, or to what those styles set, made after the object's
 * radius was read once. */
struct StyleChangeCase {
    const char* name;
    // held is already attached to the object when this runs; other is initialised but not
    // attached. The table's lambdas capture nothing, which lets them be stored as plain function
    // pointers.
    void (*change)(lv_obj_t* obj, lv_style_t* held, lv_style_t* other);
    int32_t radius; /* read afterwards */
};

// Each row leaves the radius at a value other than the one last read, or passes through such a
// value, so a remembered result that was not dropped would show. The two removal rows read the
// radius halfway, so that 7 has been resolved once before it goes away.
const StyleChangeCase kStyleChanges[] = {
    {"a held style gains the property", [](lv_obj_t*, lv_style_t* held, lv_style_t*) { lv_style_set_radius(held, 7); }, 7},
    {"a held style loses it",
     [](lv_obj_t* obj, lv_style_t* held, lv_style_t*) {
         lv_style_set_radius(held, 7);
         (void)lv_obj_get_style_radius(obj, 0);
         // Takes away one property; the style stays attached and keeps its background opacity.
         lv_style_remove_prop(held, LV_STYLE_RADIUS);
     },
     0},
    {"a held style is reset",
     [](lv_obj_t*, lv_style_t* held, lv_style_t*) {
         lv_style_set_radius(held, 7);
         // Empties the style while it is still attached, so the object must cope with a style that
         // holds nothing.
         lv_style_reset(held);
     },
     0},
    {"another style with it is added",
     [](lv_obj_t* obj, lv_style_t*, lv_style_t* other) {
         lv_style_set_radius(other, 5);
         // The property is set before the style is attached, so here it is the adding that has to
         // be noticed.
         lv_obj_add_style(obj, other, 0);
     },
     5},
    {"a local value is set", [](lv_obj_t* obj, lv_style_t*, lv_style_t*) { lv_obj_set_style_radius(obj, 3, 0); }, 3},
    {"the style with it is removed",
     [](lv_obj_t* obj, lv_style_t* held, lv_style_t*) {
         lv_style_set_radius(held, 7);
         (void)lv_obj_get_style_radius(obj, 0);
         // The style itself still holds radius 7; only its link to the object is gone.
         lv_obj_remove_style(obj, held, 0);
     },
     0},
};

class GfxStyleChangeTest : public GraphicsTest, public ::testing::WithParamInterface<StyleChangeCase> {};

} // namespace

TEST_P(GfxStyleChangeTest, TheNextReadSeesIt) {
    const StyleChangeCase& c = GetParam();
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    lv_style_t held, other;
    lv_style_init(&held);
    lv_style_init(&other);
    // Gives the held style some content without a radius, so the first read looks through a style
    // that does not have the property.
    lv_style_set_bg_opa(&held, LV_OPA_COVER);
    lv_obj_add_style(obj, &held, 0);
    // This first read is part of the test, as it gives any remembered result a chance to form. An
    // assertion is used because the later comparison means nothing if the start value is not 0.
    ASSERT_EQ(lv_obj_get_style_radius(obj, 0), 0);
    c.change(obj, &held, &other);
    EXPECT_EQ(lv_obj_get_style_radius(obj, 0), c.radius) << c.name;
    lv_obj_delete(obj);
    lv_style_reset(&held);
    lv_style_reset(&other);
}

INSTANTIATE_TEST_SUITE_P(Changes, GfxStyleChangeTest, ::testing::ValuesIn(kStyleChanges));

TEST_F(GraphicsTest, ResolvedLayoutValuesReadBack) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    EXPECT_EQ(lv_obj_get_style_layout(obj, 0), LV_LAYOUT_NONE);
    // Setting a flow also turns the flex layout on, which the layout check below relies on.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_set_width(obj, LV_SIZE_CONTENT);
    lv_obj_set_style_max_width(obj, LV_PCT(60), 0);
    EXPECT_EQ(lv_obj_get_style_layout(obj, 0), LV_LAYOUT_FLEX);
    EXPECT_EQ(lv_obj_get_style_flex_flow(obj, 0), LV_FLEX_FLOW_COLUMN_REVERSE);
    // Special sizes come back as they were set, not as pixels: content size stays its marker
    // value, and a percentage stays encoded until LV_COORD_GET_PCT unpacks it.
    EXPECT_EQ(lv_obj_get_style_width(obj, 0), LV_SIZE_CONTENT);
    EXPECT_TRUE(LV_COORD_IS_PCT(lv_obj_get_style_max_width(obj, 0)));
    EXPECT_EQ(LV_COORD_GET_PCT(lv_obj_get_style_max_width(obj, 0)), 60);
    // The encoding must also keep the sign, so negative percentages survive the round trip.
    EXPECT_EQ(LV_COORD_GET_PCT(LV_PCT(-30)), -30);
    // Removes local values too, so the layout falls back to none.
    lv_obj_remove_style_all(obj);
    EXPECT_EQ(lv_obj_get_style_layout(obj, 0), LV_LAYOUT_NONE);
}

TEST_F(GraphicsTest, WholeObjectOpacityMultipliesDownTheTree) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* parent = lv_obj_create(lv_screen_active());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_set_style_opa(parent, 127, 0);
    lv_obj_set_style_opa(child, 127, 0);
    // The two opacities multiply: 127 * 127 / 255 = 63.25, cut to 63.
    EXPECT_EQ(lv_obj_get_style_opa_recursive(child, 0), 63);
    // Full opacity must stay full, however often it is mixed. A bare shift by 8 would give 65025
    // >> 8 = 254 and dim the result a little at each level.
    EXPECT_EQ(lv_opa_mix(255, 255), 255);
    EXPECT_EQ(lv_opa_mix(255, 0), 0);
}

TEST(GraphicsColor, MixDarkenAndLuminance) {
    EXPECT_EQ(lv_color_mix(lv_color_white(), lv_color_black(), 255), lv_color_white());
    EXPECT_EQ(lv_color_mix(lv_color_white(), lv_color_black(), 0), lv_color_black());
    // The ratio is the share of the first colour out of 255: red becomes 255 * 128 / 255 = 128
    // (0x80) and blue 255 * 127 / 255 = 127 (0x7F).
    EXPECT_EQ(lv_color_mix(lv_color_hex(0xFF0000), lv_color_hex(0x0000FF), 128), lv_color_hex(0x80007F));
    EXPECT_EQ(lv_color_darken(lv_color_hex(0x16A34A), 0), lv_color_hex(0x16A34A));
    EXPECT_EQ(lv_color_darken(lv_color_hex(0x16A34A), 255), lv_color_black());
    // Darkening mixes in black: 200 * (255 - 64) / 255 = 149.8, rounded to 150, which is 0x96.
    EXPECT_EQ(lv_color_darken(lv_color_hex(0xC8C8C8), 64), lv_color_hex(0x969696));
    // Each hex digit is doubled, so 1, A, F become 11, AA, FF.
    EXPECT_EQ(lv_color_hex3(0x1AF), lv_color_hex(0x11AAFF));
    /* L = (77 R + 150 G + 29 B + 128) >> 8 */
    EXPECT_EQ(lv_color_luminance(lv_color_white()), 255);
    // The weights add up to 256, so a grey keeps its own value.
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0x777777)), 0x77);
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0xFF0000)), 77);
    // (150 * 255 + 128) >> 8 = 38378 >> 8 = 149, one less than the weight.
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0x00FF00)), 149);
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0x0000FF)), 29);
}
