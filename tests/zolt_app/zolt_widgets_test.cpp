/* The Zolt app's widgets and themes on the running GUI, without the app: the time label's
 * formats and fonts, the progress bars, the summary, the theme picker and the theme files. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "overview_label.h"
#include "progress_view_i.h"
#include "summary_view_i.h"
#include "theme_picker.h"
#include "timer_indicator_i.h"
#include "timer_label_i.h"
#include "zolt_app_fixture.h"
#include "zolt_theme.h"

namespace {

using zolt_app_test::ZoltAppTest;

// Builds each widget directly on the front display's main layer and checks its inner objects:
// texts, sizes, colours and opacity. Widgets are allocated, changed, read and freed inside
// locked(), while step() runs between those blocks so that animations and key events can move on.
// A widget that spans several blocks is therefore kept in a pointer outside them. The theme tests
// write files to the card instead and read them back through the theme and picker model functions.
class ZoltWidgetsTest : public ZoltAppTest {
protected:
    Widget* front() { return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront); }
    // Packs the colour as 0xRRGGBB, so red 255, green 0, blue 2 gives 0xFF0002.
    static uint32_t bg_rgb(lv_obj_t* obj) {
        const lv_color_t c = lv_obj_get_style_bg_color(obj, LV_PART_MAIN);
        return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    }
    /* A theme folder on the card. */
    void put_theme(const std::string& name, const std::string& json, const std::string& bg_file = "") {
        put_host_file("/ext/apps_assets/zolt/themes/" + name + "/theme.json", json);
        // One byte is enough, as these tests only need the background file to exist. Without
        // bg_file, the JSON names a file that isn't there.
        if(!bg_file.empty()) put_host_file(bg_file, "x");
    }
};

struct TimeCase {
    uint32_t seconds;
    const char* main;
    const char* seconds_text; /* "" when the seconds label is hidden */
    const char* font;
};

// The cases sit on both sides of each change. 35999 s is 9:59:59 and 36000 s is 10:00:00, whose
// extra hour digit needs the condensed font. From 3600 s the seconds have their own label; at 3599
// s they move into the main one as 59:59 and that label hides.
TEST_F(ZoltWidgetsTest, TimeLabelFormatsAndFontsByTimeLeft) {
    for(const TimeCase& c : {
            TimeCase{35999, "9:59", "59", TIMER_LABEL_FONT_REGULAR},
            TimeCase{36000, "10:00", "00", TIMER_LABEL_FONT_CONDENSED},
            TimeCase{3600, "1:00", "00", TIMER_LABEL_FONT_REGULAR},
            TimeCase{3599, "59:59", "", TIMER_LABEL_FONT_REGULAR},
            TimeCase{5, "00:05", "", TIMER_LABEL_FONT_REGULAR},
        }) {
        SCOPED_TRACE(c.seconds);
        locked([&] {
            TimerLabel* label = timer_label_alloc(front());
            timer_label_set_time(label, c.seconds);
            // The text is on the LVGL label that is the first child of the widget's base.
            EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(label_get_base(label->main_label), 0)), c.main);
            const bool with_seconds = c.seconds_text[0] != '\0';
            EXPECT_EQ(widget_is_visible(label_get_base(label->seconds_label)), with_seconds);
            if(with_seconds) {
                EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(label_get_base(label->seconds_label), 0)),
                    c.seconds_text);
            }
            EXPECT_STREQ(label->main_font, c.font);
            timer_label_free(label);
        });
    }
}

TEST_F(ZoltWidgetsTest, TimeLabelBlinksInTheLastSecondsAndIsWhiteOtherwise) {
    TimerLabel* label = nullptr;
    // The bytes run blue, green, red, alpha: the second colour is red 139, green 41, which the
    // checks below expect at the blink.
    const TimerLabelPreset work = {{{119, 96, 255, 255}, {57, 41, 139, 255}}};
    locked([&] {
        label = timer_label_alloc(front());
        timer_label_set_preset(label, &work);
        timer_label_set_time(label, 3);
    });
    step(333); /* at the blink colour */
    locked([&] {
        const lv_color_t c = lv_obj_get_style_text_color(lv_obj_get_child(label_get_base(label->main_label), 0), LV_PART_MAIN);
        EXPECT_NEAR(c.red, 139, 8); /* one frame of the fade either way */
        EXPECT_NEAR(c.green, 41, 8);
        // Above the last seconds the colour must be white at once: it is read under the same lock,
        // with no frame in between.
        timer_label_set_time(label, 10);
        const lv_color_t white = lv_obj_get_style_text_color(lv_obj_get_child(label_get_base(label->main_label), 0), LV_PART_MAIN);
        EXPECT_EQ(white.red, 255);
        EXPECT_EQ(white.blue, 255);
        timer_label_free(label);
    });
}

TEST_F(ZoltWidgetsTest, ProgressBarWidthsFollowTheCycles) {
    struct Case {
        uint32_t cycles;
        int32_t work, rest;
    };
    // With n cycles there are n work bars and n - 1 rest bars. Three cycles give 3 * 18 + 2 * 7 =
    // 68, which leaves 4 of the 72 pixels for the 4 gaps. At 35 cycles the widths stay at 6 and 3,
    // and the row is wider than the display.
    for(const Case& c : {Case{1, 72, 0}, Case{2, 31, 8}, Case{3, 18, 7}, Case{4, 12, 6}, Case{5, 8, 6}, Case{6, 7, 4},
            Case{7, 6, 3}, Case{35, 6, 3}}) {
        SCOPED_TRACE(c.cycles);
        locked([&] {
            ProgressView* view = progress_view_alloc(front());
            progress_view_set_progress(view, 0, c.cycles, false);
            // LVGL works out layouts lazily, so without this the widths read below could be stale.
            lv_obj_update_layout(progress_view_get_base(view));
            ASSERT_EQ(view->count, 2 * c.cycles - 1);
            EXPECT_EQ(lv_obj_get_width(view->bars[0]), c.work);
            // A single cycle has no rest bar, and bars[1] would be past the count.
            if(c.cycles > 1) {
                EXPECT_EQ(lv_obj_get_width(view->bars[1]), c.rest);
            }
            EXPECT_EQ(lv_obj_get_height(view->bars[0]), 3);
            progress_view_free(view);
        });
    }
}

TEST_F(ZoltWidgetsTest, WaitingProgressDarkensOlderBarsKeepsTheLastAndBlinksTheNext) {
    ProgressView* view = nullptr;
    locked([&] {
        view = progress_view_alloc(front());
        // Three cycles make five bars, work at even indexes and rest at odd ones. Position 2 is
        // the second work bar, so bars 0 and 1 are older, 3 is next and 4 is still to come.
        progress_view_set_progress(view, 2, 3, true);
        /* Two older bars darkened, the bar just ended full-coloured, the next one grey at first. */
        EXPECT_LT(bg_rgb(view->bars[0]) >> 16, 0xFFu);
        // The mask leaves red out and keeps green, the channel by which a rest bar's darkening is
        // judged; the work bar above is judged by red.
        EXPECT_LT(bg_rgb(view->bars[1]) & 0xFF00u, 0xE900u);
        EXPECT_EQ(bg_rgb(view->bars[2]), 0xFF0002u);
        EXPECT_EQ(bg_rgb(view->bars[3]), 0x656C6Fu);
        EXPECT_EQ(bg_rgb(view->bars[4]), 0x656C6Fu);
    });
    step(1500); /* the blink is up */
    locked([&] {
        EXPECT_NE(bg_rgb(view->bars[3]), 0x656C6Fu);
        EXPECT_EQ(bg_rgb(view->bars[4]), 0x656C6Fu);
        progress_view_free(view);
    });
}

TEST_F(ZoltWidgetsTest, SummaryOfTwelveCyclesShowsTenElementsAndReportsCompletion) {
    SummaryView* view = nullptr;
    bool completed = false;
    locked([&] {
        view = summary_view_alloc(front());
        // Twelve is above what the view draws, so the count stops at ten elements.
        summary_view_set_cycles_count(view, 12);
        summary_view_set_completed_callback(view, [](void* context) { *static_cast<bool*>(context) = true; }, &completed);
        lv_obj_update_layout(summary_view_get_base(view));
        ASSERT_EQ(view->count, 10u);
        for(uint32_t i = 0; i < view->count; i++) EXPECT_EQ(lv_obj_get_width(view->elements[i]), 7);
    });
    // Completion has to fall between 1000 and 2200 ms: the first check catches a callback that
    // comes too early, the second one that is late or absent.
    step(1000);
    EXPECT_FALSE(completed);
    step(1200);
    EXPECT_TRUE(completed);
    locked([&] {
        EXPECT_EQ(lv_obj_get_style_opa(view->elements[9], LV_PART_MAIN), LV_OPA_COVER);
        summary_view_free(view);
    });
}

TEST_F(ZoltWidgetsTest, OverviewMinutesFormat) {
    struct Case {
        uint32_t minutes;
        const char* text;
    };
    // Below an hour the text is minutes, full hours drop the minutes (480 / 60 = 8h), and the rest
    // is hours and minutes, as 90 = 60 + 30 gives 1:30.
    for(const Case& c : {Case{5, "5m"}, Case{59, "59m"}, Case{60, "1h"}, Case{480, "8h"}, Case{90, "1:30"}}) {
        char text[16];
        overview_label_format_minutes(text, sizeof(text), c.minutes);
        EXPECT_STREQ(text, c.text) << c.minutes;
    }
}

TEST_F(ZoltWidgetsTest, IndicatorProgressWritesTheOffsetSlot) {
    static const TimerIndicatorPreset rest = {{nullptr},
        {"/ext/apps_assets/zolt/lottie/progress_rest_41x16.json", TimerIndicatorProgressDirectionVertical, 0, 22},
        {nullptr}};
    locked([&] {
        TimerIndicator* indicator = timer_indicator_alloc(front());
        timer_indicator_set_preset(indicator, &rest, nullptr);
        ASSERT_NE(indicator->progress, nullptr);
        EXPECT_EQ(indicator->background, nullptr);
        // Half of the way from 0 to 22 is 11, written to the second coordinate because the
        // direction is vertical; the first stays 0.
        timer_indicator_set_progress(indicator, 0.5f);
        EXPECT_STREQ(indicator->slot, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     11.00   ]}}}");
        timer_indicator_free(indicator);
    });
}

struct PickerCase {
    size_t themes;
    std::vector<InputKey> keys;
    size_t shown;
};

TEST_F(ZoltWidgetsTest, ThemePickerWrapsBothWaysAndChoosesWithOkBackOrStart) {
    // Up adds one and Down takes one away, modulo the count. Three Ups among three themes go 0, 1,
    // 2, 0; one Down goes from 0 to 2; Up, Down, Down goes 0, 1, 0, 2. A single theme always stays
    // at 0.
    for(const PickerCase& c : {
            PickerCase{3, {InputKeyUp, InputKeyUp, InputKeyUp}, 0},
            PickerCase{3, {InputKeyDown}, 2},
            PickerCase{3, {InputKeyUp, InputKeyDown, InputKeyDown}, 2},
            PickerCase{1, {InputKeyUp, InputKeyDown}, 0},
        }) {
        ThemePickerModel* model = theme_picker_model_alloc();
        ZoltTheme* theme = zolt_theme_alloc_default();
        for(size_t i = 0; i < c.themes; i++) {
            mivo_string_printf(theme->name, "t%zu", i);
            // One theme object is renamed for each add and freed before the picker is built, so
            // this relies on the model keeping its own copies.
            theme_picker_model_add_item(model, theme);
        }
        zolt_theme_free(theme);
        std::vector<size_t> chosen;
        ThemePicker* picker = nullptr;
        locked([&] {
            picker = theme_picker_alloc(front());
            theme_picker_set_model(picker, model);
            theme_picker_set_callback(picker, [](size_t index, void* context) {
                static_cast<std::vector<size_t>*>(context)->push_back(index);
            }, &chosen);
        });
        for(InputKey key : c.keys) publish(key, InputTypeShort);
        publish(InputKeyLeft, InputTypeShort); /* not the picker's */
        step(50);
        locked([&] { EXPECT_EQ(theme_picker_get_current_item(picker), c.shown); });
        EXPECT_TRUE(chosen.empty());
        // Choosing neither closes the picker nor moves it, so the three keys report the same index
        // three times.
        for(InputKey key : {InputKeyOk, InputKeyBack, InputKeyStart}) publish(key, InputTypeShort);
        step(50);
        EXPECT_EQ(chosen, (std::vector<size_t>{c.shown, c.shown, c.shown}));
        // The picker was given the model, so it is freed first.
        locked([&] { theme_picker_free(picker); });
        theme_picker_model_free(model);
    }
}

TEST_F(ZoltWidgetsTest, ThemesFromTheCardAreOrderedAndUnreadableOnesLeftOut) {
    // Written in an order unlike the expected one: the two themes of order 5 must come out by
    // name, and the one with no order goes last.
    put_theme("b_five", R"({"order": 5, "bg_path": "/ext/t/b.anim"})", "/ext/t/b.anim");
    put_theme("a_five", R"({"order": 5, "bg_path": "/ext/t/a.png"})", "/ext/t/a.png");
    put_theme("no_order", R"({"bg_path": "/ext/t/n.bin"})", "/ext/t/n.bin");
    put_theme("first", R"({"order": -3, "bg_path": "/ext/t/f.anim"})", "/ext/t/f.anim");
    // Left out for its file type, though the file exists; the next two are left out for a missing
    // file and a missing path.
    put_theme("moving", R"({"order": 1, "bg_path": "/ext/t/m.gif"})", "/ext/t/m.gif");
    put_theme("gone", R"({"order": 1, "bg_path": "/ext/t/gone.anim"})");
    put_theme("no_path", R"({"order": 1})");
    std::vector<std::string> names;
    std::vector<int32_t> orders;
    run([&] {
        ThemePickerModel* model = theme_picker_model_alloc_from_card();
        for(size_t i = 0; i < theme_picker_model_get_item_count(model); i++) {
            const ZoltThemeInfo info = zolt_theme_get_info(theme_picker_model_get_item(model, i));
            // Copied into a std::string, since the model that supplies the name is freed before
            // the check.
            names.emplace_back(info.name);
            orders.push_back(info.order);
        }
        theme_picker_model_free(model);
    });
    /* keep_out (1) and night (2) are the card's own themes. */
    EXPECT_EQ(names, (std::vector<std::string>{"first", "zolt", "keep_out", "night", "a_five", "b_five", "no_order"}));
    EXPECT_EQ(orders.back(), ZOLT_THEME_ORDER_MISSING);
}

TEST_F(ZoltWidgetsTest, ThemeReadKeepsValuesOnFailureAndRefusesNamesOutsideTheFolder) {
    put_theme("ok", R"({"order": 4, "bg_path": "/ext/t/ok.png"})", "/ext/t/ok.png");
    // A valid theme outside the themes folder, so "../escape" leads to a readable file and must be
    // refused for its name.
    put_host_file("/ext/apps_assets/zolt/escape/theme.json", R"({"order": 4, "bg_path": "/ext/t/ok.png"})");
    run([] {
        ZoltTheme* theme = zolt_theme_alloc_default();
        EXPECT_TRUE(zolt_theme_read(theme, "ok"));
        const ZoltThemeInfo ok = zolt_theme_get_info(theme);
        EXPECT_STREQ(ok.bg_path, "/ext/t/ok.png");
        EXPECT_EQ(ok.bg_type, ZoltThemeFileTypeImage);
        EXPECT_EQ(ok.order, 4);
        for(const char* name : {"missing", "../escape", "", "ok/.."}) {
            EXPECT_FALSE(zolt_theme_read(theme, name)) << name;
            // After each refusal the object still holds the last theme that was read.
            EXPECT_STREQ(zolt_theme_get_name(theme), "ok");
        }
        // Reading the default's name turns the same object back from a card theme into the default
        // one.
        EXPECT_TRUE(zolt_theme_read(theme, "zolt"));
        EXPECT_TRUE(zolt_theme_is_default(theme));
        zolt_theme_free(theme);
    });
}

} // namespace
