/* The clock view: library labels and a span group in flex rows, fonts from the font registry. */
#include "clock_view.h"

#include <cstdio>
#include <initializer_list>

#include "font_registry.h"
#include "graphics/flex.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/span.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "module_class_i.h"

#define CALENDAR_ICON "/ext/apps_assets/clock/images/calendar_13x14.image"
#define FONT_TIME "/ext/apps_assets/shared/fonts/zolt_bold_7.font"
#define FONT_SMALL "/ext/apps_assets/shared/fonts/zolt_regular_5.font"
#define FONT_DAY "/ext/apps_assets/shared/fonts/zolt_superscript_7.font"

// The order in which the time is read. The constructor appends the spans in this order, so
// changing it changes what the display shows.
enum { SpanHour, SpanColon1, SpanMinute, SpanColon2, SpanSecond, SpanCount };

struct ClockView {
    // Has to stay the first member: the view and its LVGL object are cast into each other by
    // address.
    Widget base;
    lv_obj_t* calendar;
    lv_obj_t* day_label;
    lv_obj_t* time_line;
    lv_obj_t* spans;
    lv_span_t* span[SpanCount];
    lv_obj_t* meridian_label;
    lv_obj_t* date_label;
    FontRegistry* font_registry;
    const lv_font_t* font_time;
    const lv_font_t* font_small;
    const lv_font_t* font_day;
    TimeSettingTimeFormat time_format;
    bool show_date;
    bool show_seconds;
    bool blink_colons;
    // Kept so that a change of format, seconds or blinking can redraw without being given the time
    // again.
    DateTime shown;
};

namespace {

lv_obj_t* box(lv_obj_t* parent, lv_flex_flow_t flow) {
    lv_obj_t* obj = widget_alloc(parent);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, flow);
    return obj;
}

// LVGL leaves hidden objects out of a flex layout, so the neighbours close the gap.
void set_hidden(lv_obj_t* obj, bool hidden) {
    if(hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<ClockView*>(obj);
    // The record stays open for the life of the view, since the destructor needs the registry to
    // unload the fonts.
    view->font_registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    view->font_time = font_registry_load_font(view->font_registry, FONT_TIME);
    view->font_small = font_registry_load_font(view->font_registry, FONT_SMALL);
    view->font_day = font_registry_load_font(view->font_registry, FONT_DAY);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 2, LV_PART_MAIN);

    view->calendar = lv_image_create(obj);
    lv_image_set_src(view->calendar, CALENDAR_ICON);
    // A child of the icon, so hiding the calendar hides the day number with it.
    view->day_label = lv_label_create(view->calendar);
    lv_obj_set_style_text_font(view->day_label, view->font_day, LV_PART_MAIN);
    lv_obj_set_style_text_color(view->day_label, lv_color_hex(0x323232), LV_PART_MAIN);
    lv_obj_set_style_pad_left(view->day_label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(view->day_label, -2, LV_PART_MAIN);
    lv_obj_align(view->day_label, LV_ALIGN_BOTTOM_MID, 0, 0);

    lv_obj_t* column = box(obj, LV_FLEX_FLOW_COLUMN);
    view->time_line = box(column, LV_FLEX_FLOW_ROW);
    // Aligns the row's items at their lower edge, so the smaller AM/PM text sits at the bottom of
    // the large digits and not at their top.
    lv_obj_set_flex_align(view->time_line, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_pad_column(view->time_line, 1, LV_PART_MAIN);
    view->spans = lv_spangroup_create(view->time_line);
    lv_obj_set_size(view->spans, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_text_font(view->spans, view->font_time, LV_PART_MAIN);
    lv_obj_set_style_text_color(view->spans, lv_color_hex(0xFFFFFF), LV_PART_MAIN);
    // Taken by reference, so each new span is stored in the view's array.
    for(lv_span_t*& span : view->span) {
        span = lv_spangroup_new_span(view->spans);
        lv_span_set_text(span, "");
    }
    view->meridian_label = lv_label_create(view->time_line);
    lv_label_set_text(view->meridian_label, "");
    lv_obj_set_style_text_font(view->meridian_label, view->font_small, LV_PART_MAIN);
    lv_obj_set_style_text_color(view->meridian_label, lv_color_hex(0xFFFFFF), LV_PART_MAIN);
    view->date_label = lv_label_create(column);
    lv_label_set_text(view->date_label, "");
    lv_obj_set_style_text_font(view->date_label, view->font_small, LV_PART_MAIN);
    lv_obj_set_style_text_color(view->date_label, lv_color_hex(0xFFFFFF), LV_PART_MAIN);
    lv_obj_set_style_text_opa(view->date_label, 127, LV_PART_MAIN);
    lv_obj_set_style_margin_top(view->date_label, -2, LV_PART_MAIN);

    // These match the fresh widgets, none of which is hidden yet. The texts stay empty until
    // clock_view_alloc calls refresh.
    view->time_format = TimeSettingTimeFormat12h;
    view->show_date = true;
    view->show_seconds = true;
    view->blink_colons = true;
}

// LVGL deletes the children before it runs this, so no label or span still uses a font when it is
// unloaded. The registry record is closed after the last unload.
void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<ClockView*>(obj);
    font_registry_unload_font(view->font_registry, view->font_time);
    font_registry_unload_font(view->font_registry, view->font_small);
    font_registry_unload_font(view->font_registry, view->font_day);
    mivo_record_close(FONT_REGISTRY_RECORD);
}

// The size covers the whole ClockView, so the object LVGL allocates has room for the fields after
// base.
const lv_obj_class_t clock_view_class = module_class("widget-clock-view", &widget_lvgl_class, sizeof(ClockView),
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, constructor, destructor);

// The one place where the stored time and options become text; the setters that affect the texts
// end here. It needs a valid date in view->shown.
void refresh(ClockView* view) {
    // clock_texts_of stops on any format but the two known ones, so an unknown value is drawn as
    // 24h. clock_view_set_time_format hides the meridian in that case, which fits.
    const bool known = view->time_format == TimeSettingTimeFormat24h || view->time_format == TimeSettingTimeFormat12h;
    ClockTexts texts = {};
    clock_texts_of(&view->shown, known ? view->time_format : TimeSettingTimeFormat24h, view->show_seconds,
        view->blink_colons, &texts);
    lv_span_set_text(view->span[SpanHour], texts.hour);
    lv_span_set_text(view->span[SpanColon1], texts.first_colon);
    lv_span_set_text(view->span[SpanMinute], texts.minute);
    lv_span_set_text(view->span[SpanColon2], texts.second_colon);
    lv_span_set_text(view->span[SpanSecond], texts.second);
    // The opacity goes into the style of the colon spans alone, so the digits keep their full
    // brightness.
    for(int colon : {SpanColon1, SpanColon2}) {
        lv_style_set_text_opa(lv_span_get_style(view->span[colon]), texts.colon_opacity);
    }
    lv_label_set_text(view->meridian_label, texts.meridian);
    lv_label_set_text(view->day_label, texts.day);
    lv_label_set_text(view->date_label, texts.date);
    // LVGL does not notice a change made directly in a span's style, so the group is refreshed
    // once after all spans are set.
    lv_spangroup_refresh(view->spans);
}

} // namespace

ClockView* clock_view_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    auto* view = reinterpret_cast<ClockView*>(module_create(&clock_view_class, parent));
    // refresh needs a real month and weekday, and a zeroed date would stop at the checks in
    // clock_texts_of. The date is a placeholder until clock_view_set_date_time is called.
    utz_date_init(2026, 1, 1, &view->shown.date);
    refresh(view);
    return view;
}

void clock_view_free(ClockView* view) {
    mivo_check(view != nullptr);
    // Deletes the object with its children and, through the class, runs the destructor that
    // releases the fonts.
    lv_obj_delete(&view->base);
}

Widget* clock_view_get_base(ClockView* view) {
    mivo_check(view != nullptr);
    return &view->base;
}

void clock_view_set_time_format(ClockView* view, TimeSettingTimeFormat format) {
    mivo_check(view != nullptr);
    view->time_format = format;
    set_hidden(view->meridian_label, format != TimeSettingTimeFormat12h);
    refresh(view);
}

// Needs no refresh: the day and date texts are kept up to date while hidden, so they are right as
// soon as they show again.
void clock_view_set_show_date(ClockView* view, bool show) {
    mivo_check(view != nullptr);
    view->show_date = show;
    set_hidden(view->calendar, !show);
    set_hidden(view->date_label, !show);
}

void clock_view_set_show_seconds(ClockView* view, bool show) {
    mivo_check(view != nullptr);
    view->show_seconds = show;
    // With seconds off, the second colon and the seconds become empty strings; the spans
    // themselves stay in place.
    refresh(view);
}

void clock_view_set_blink_colons(ClockView* view, bool blink) {
    mivo_check(view != nullptr);
    view->blink_colons = blink;
    refresh(view);
}

void clock_view_set_date_time(ClockView* view, const DateTime* local) {
    mivo_check(view != nullptr);
    // The view keeps its own copy, so the caller's value may go away afterwards.
    view->shown = *local;
    refresh(view);
}

void clock_view_get_time_text(ClockView* view, char* buf, size_t size) {
    mivo_check(view != nullptr);
    // A hidden meridian is left out together with its blank. At 13:07:05 the 12h text is "1:07:05
    // PM", without seconds "1:07 PM", and in 24h "13:07:05". A buffer that is too small gets a
    // shortened text.
    const bool meridian = !lv_obj_has_flag(view->meridian_label, LV_OBJ_FLAG_HIDDEN);
    snprintf(buf, size, "%s%s%s%s%s%s%s", lv_span_get_text(view->span[SpanHour]), lv_span_get_text(view->span[SpanColon1]),
        lv_span_get_text(view->span[SpanMinute]), lv_span_get_text(view->span[SpanColon2]),
        lv_span_get_text(view->span[SpanSecond]), meridian ? " " : "", meridian ? lv_label_get_text(view->meridian_label) : "");
}
