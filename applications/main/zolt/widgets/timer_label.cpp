/*
 * Draws the remaining time as a column of texts over an optional gradient background. The
 * constructor builds the objects; each time update then formats the texts, picks a font that fits
 * and starts or stops the countdown colour fade. Three animations can run side by side, keyed by
 * different objects: the colour fade by the label, the slide by the background and the opacity
 * fade by the column, so stopping one leaves the others alone. A preset is only stored, and its
 * colours are used from the next time update on.
 */
#include "timer_label_i.h"

#include <cstdio>

#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "graphics/flex.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

namespace {

using zolt_widget::Anim;
using zolt_widget::Bezier;

// Both the widget's width and the distance the background slides to leave it.
constexpr int32_t kWidth = 40;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr Bezier kSlide = {0.1f, 0.5f, 0.35f, 1.0f};

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<TimerLabel*>(obj);
    label->background = lv_obj_create(obj);
    lv_obj_set_size(label->background, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(label->background, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(label->background, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(label->background, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(label->background, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    // The ramp from white to black ends at 63 of 255, about 10 of the 40 pixels, which is where
    // the texts begin. Under multiply, white leaves the picture below as it is and black covers
    // it.
    lv_obj_set_style_bg_grad_stop(label->background, 63, LV_PART_MAIN);
    lv_obj_set_style_blend_mode(label->background, LV_BLEND_MODE_MULTIPLY, LV_PART_MAIN);
    lv_obj_add_flag(label->background, LV_OBJ_FLAG_HIDDEN);

    label->column = lv_obj_create(obj);
    lv_obj_set_size(label->column, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_x(label->column, 10);
    lv_obj_set_flex_flow(label->column, LV_FLEX_FLOW_COLUMN);
    label->row = lv_obj_create(label->column);
    lv_obj_set_size(label->row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(label->row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(label->row, 1, LV_PART_MAIN);
    // The negative margins pull the row and the line below it closer together.
    lv_obj_set_style_margin_top(label->row, -1, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(label->row, -2, LV_PART_MAIN);
    label->main_label = label_alloc(label->row);
    label->seconds_label = label_alloc(label->row);
    label->left_label = label_alloc(label->column);
    label_set_font(label->main_label, TIMER_LABEL_FONT_REGULAR);
    label_set_font(label->seconds_label, TIMER_LABEL_FONT_SUPERSCRIPT);
    label_set_font(label->left_label, TIMER_LABEL_FONT_REGULAR);
    label_set_text(label->left_label, "LEFT");
    // Must match the font set above, since later updates set a font only when it differs from this
    // one.
    label->main_font = TIMER_LABEL_FONT_REGULAR;
    widget_set_visible(label_get_base(label->seconds_label), false);
    for(Label* part : {label->main_label, label->seconds_label, label->left_label}) {
        widget_set_size_content(label_get_base(part));
    }
}

const lv_obj_class_t timer_label_class =
    module_class("widget-timer-label", &widget_lvgl_class, sizeof(TimerLabel), kWidth, LV_PCT(100), constructor);

// Color is filled by position, so the order here has to follow its declaration. 255 makes the text
// opaque.
void set_text_colour(TimerLabel* label, lv_color_t colour) {
    const Color c = {colour.blue, colour.green, colour.red, 255};
    for(Label* part : {label->main_label, label->seconds_label, label->left_label}) label_set_text_color(part, c);
}

// Packs the channels as 0xRRGGBB and drops alpha: red 255, green 128, blue 0 gives 0xFF8000.
uint32_t hex_of(Color c) {
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

/* The value runs 0..255 from `from` to `to` colour. */
struct ColourFade {
    TimerLabel* label;
    uint32_t from;
    uint32_t to;
};

// A custom exec callback is used because it receives the animation, and with it the fade's
// colours. mix weights its first colour, so 0 yields `from` and 255 yields `to`.
void colour_exec(lv_anim_t* a, int32_t value) {
    auto* fade = static_cast<ColourFade*>(lv_anim_get_user_data(a));
    set_text_colour(fade->label, zolt_widget::mix(fade->to, fade->from, uint8_t(value)));
}

// The animation owns the fade. This runs both when it finishes and when it is deleted, so the fade
// is released once either way.
void colour_deleted(lv_anim_t* a) {
    delete static_cast<ColourFade*>(lv_anim_get_user_data(a));
}

void fade_colour(TimerLabel* label, uint32_t from, uint32_t to, uint32_t duration_ms, uint32_t back_ms) {
    // Ends the previous fade, which would otherwise keep writing the same text colours.
    lv_anim_delete(label, nullptr);
    auto* fade = new ColourFade{label, from, to};
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_custom_exec_cb(&a, colour_exec);
    lv_anim_set_values(&a, 0, 255);
    lv_anim_set_duration(&a, duration_ms);
    // With a back time the colour returns to `from`; with zero it stays at `to`.
    if(back_ms) lv_anim_set_playback_duration(&a, back_ms);
    lv_anim_set_user_data(&a, fade);
    lv_anim_set_deleted_cb(&a, colour_deleted);
    lv_anim_start(&a);
}

void stop_colour(TimerLabel* label) {
    lv_anim_delete(label, nullptr);
}

} // namespace

TimerLabel* timer_label_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<TimerLabel*>(module_create(&timer_label_class, parent));
}

void timer_label_free(TimerLabel* label) {
    mivo_check(label != nullptr);
    // All three animation targets are stopped before the objects go; deleting the base object then
    // deletes the children below it.
    stop_colour(label);
    lv_anim_delete(label->background, nullptr);
    lv_anim_delete(label->column, nullptr);
    lv_obj_delete(&label->widget);
}

Widget* timer_label_get_base(TimerLabel* label) {
    mivo_check(label != nullptr);
    return &label->widget;
}

// Takes whole seconds. 3725 shows "1:02" with "05" raised beside it, while 3599 shows "59:59" with
// the raised label hidden. Minutes are padded to two digits, hours are not.
void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    mivo_check(label != nullptr);
    const bool hours = seconds >= 3600;
    if(hours) {
        snprintf(label->main_text, sizeof(label->main_text), "%lu:%02lu", (unsigned long)(seconds / 3600),
            (unsigned long)(seconds / 60 % 60));
        snprintf(label->seconds_text, sizeof(label->seconds_text), "%02lu", (unsigned long)(seconds % 60));
        label_set_text(label->seconds_label, label->seconds_text);
    } else {
        snprintf(label->main_text, sizeof(label->main_text), "%02lu:%02lu", (unsigned long)(seconds / 60),
            (unsigned long)(seconds % 60));
        label->seconds_text[0] = '\0';
    }
    label_set_text(label->main_label, label->main_text);
    widget_set_visible(label_get_base(label->seconds_label), hours);
    // From ten hours on the main text has five characters and still shares the row with the raised
    // seconds, so it needs the narrower font.
    const char* font = seconds >= 36000 ? TIMER_LABEL_FONT_CONDENSED : TIMER_LABEL_FONT_REGULAR;
    // Compares addresses, not text. Equal paths at different addresses would only cause the font
    // to be set once more.
    if(font != label->main_font) {
        label_set_font(label->main_label, font);
        label->main_font = font;
    }
    const uint32_t base = label->has_preset ? hex_of(label->preset.countdown_colors.base) : kWhite;
    const uint32_t blink = label->has_preset ? hex_of(label->preset.countdown_colors.blink) : kWhite;
    // One second from white to the base colour, so that the blinking from 3 on starts from the
    // colour already shown.
    if(seconds == 4) {
        fade_colour(label, kWhite, base, 1000, 0);
    } else if(seconds <= 3) {
        // Goes to the blink colour in 333 ms and back in 667 ms, one second in all. This includes
        // zero, and a repeated call with the same value starts the blink again.
        fade_colour(label, base, blink, 333, 667);
    } else {
        // Also covers time being added during the countdown: the fade must stop first, or its next
        // step would overwrite the white.
        stop_colour(label);
        set_text_colour(label, lv_color_white());
    }
}

void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    mivo_check(label && preset);
    label->preset = *preset;
    label->has_preset = true;
}

void timer_label_enable_background(TimerLabel* label, bool enabled) {
    mivo_check(label != nullptr);
    if(enabled) {
        lv_obj_remove_flag(label->background, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(label->background, LV_OBJ_FLAG_HIDDEN);
    }
}

namespace {

void set_shown(TimerLabel* label, bool shown, bool animated) {
    // A request for the current state returns early whatever `animated` says, so a move already
    // under way carries on.
    if(label->hidden == !shown) return;
    label->hidden = !shown;
    // Naming the exec callback limits each deletion to the slide or the fade started below.
    lv_anim_delete(label->background, zolt_widget::set_x);
    lv_anim_delete(label->column, zolt_widget::set_opa);
    const int32_t x = shown ? 0 : kWidth;
    const int32_t opa = shown ? LV_OPA_COVER : LV_OPA_TRANSP;
    if(!animated) {
        lv_obj_set_x(label->background, x);
        lv_obj_set_style_opa(label->column, lv_opa_t(opa), LV_PART_MAIN);
        return;
    }
    Anim slide;
    slide.var = label->background;
    slide.exec = zolt_widget::set_x;
    // Starts from the present position, so reversing halfway through a slide does not make it
    // jump. The opacity below does the same.
    slide.from = lv_obj_get_x(label->background);
    slide.to = x;
    slide.duration_ms = 667;
    slide.bezier = &kSlide;
    zolt_widget::start(slide);
    Anim fade;
    fade.var = label->column;
    fade.exec = zolt_widget::set_opa;
    fade.from = lv_obj_get_style_opa(label->column, LV_PART_MAIN);
    fade.to = opa;
    fade.duration_ms = 333;
    // When showing, the texts wait for the background and finish at 583 ms, inside its 667 ms
    // slide. When hiding, they are gone by 333 ms, before the background has left.
    fade.delay_ms = shown ? 250 : 0;
    zolt_widget::start(fade);
}

} // namespace

void timer_label_show(TimerLabel* label, bool animated) {
    mivo_check(label != nullptr);
    set_shown(label, true, animated);
}

void timer_label_hide(TimerLabel* label, bool animated) {
    mivo_check(label != nullptr);
    set_shown(label, false, animated);
}
