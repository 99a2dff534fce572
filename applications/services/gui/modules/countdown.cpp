/* The countdown: an inner label and a library timer that reads the real-time clock. */
#include "countdown.h"

#include <cstdint>
#include <cstring>

#include "datetime/datetime.h"
#include "font_registry.h"
#include "graphics/label.h"
#include "graphics/style.h"
#include "graphics/timer.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo_hal_rtc.h"
#include "module_class_i.h"
#include "module_font_i.h"

// Well below a second, so that a new second shows at most about a tenth of a second late.
#define COUNTDOWN_UPDATE_PERIOD_MS 100u

// The widget stays the first member: the class callbacks and countdown_alloc cast between the
// library object and this record.
struct Countdown {
    Widget widget;
    lv_obj_t* label;
    lv_timer_t* timer;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
    time_t timestamp;
    // The clock second last drawn; countdown_begin clears it to force a redraw.
    DateTime last_update_time;
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownCallback callback;
    void* context;
};

namespace {

bool same_second(const DateTime& a, const DateTime& b) {
    return a.date.year == b.date.year && a.date.month == b.date.month && a.date.dayofmonth == b.date.dayofmonth &&
           a.time.hour == b.time.hour && a.time.minute == b.time.minute && a.time.second == b.time.second;
}

// Runs from the timer and directly from countdown_begin. It does nothing until the clock's second
// changes, which spares the label needless redraws and also limits the callback to one call per
// second.
void countdown_update(Countdown* countdown) {
    DateTimeMs now_ms;
    mivo_hal_rtc_get_datetime(&now_ms);
    if(same_second(now_ms.dt, countdown->last_update_time)) return;
    countdown->last_update_time = now_ms.dt;

    // Both sides are widened before subtracting, so a moment already past gives a negative
    // difference for the clamp below.
    const int64_t now = int64_t(datetime_datetime_to_timestamp(&now_ms.dt));
    const int64_t timestamp = int64_t(countdown->timestamp);
    int64_t difference = 0;
    // With the clock after 1970 and a timestamp of INT64_MIN, the time since saturates at
    // INT64_MAX, while the time left becomes 0.
    const bool overflow = countdown->direction == CountdownDirectionTimeSince
                              ? __builtin_sub_overflow(now, timestamp, &difference)
                              : __builtin_sub_overflow(timestamp, now, &difference);
    /* Only a moment at the far end of time_t's range overflows: far ahead, or long gone. */
    if(overflow) difference = (countdown->direction == CountdownDirectionTimeSince) == (timestamp < 0) ? INT64_MAX : 0;
    // Five seconds past the moment the time left is -5 and shows as 0; the time since a moment
    // still ahead stands at 0 likewise.
    if(difference < 0) difference = 0;

    /* Hours are not cut to a byte: a count of 256 hours or more shows in full. */
    const auto hours = static_cast<unsigned long long>(difference / 3600);
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05".
    const auto minutes = static_cast<unsigned>((difference / 60) % 60);
    const auto seconds = static_cast<unsigned>(difference % 60);
    if(hours != 0 || countdown->hours == CountdownShowHourAlways) {
        lv_label_set_text_fmt(countdown->label, "%02llu:%02u:%02u", hours, minutes, seconds);
    } else {
        lv_label_set_text_fmt(countdown->label, "%02u:%02u", minutes, seconds);
    }

    // Holds on each update from the moment on, not just the first. When countdown_begin is given a
    // moment already past, the callback runs before that call returns.
    if(countdown->direction == CountdownDirectionTimeLeft && difference == 0 && countdown->callback != nullptr) {
        countdown->callback(countdown->context);
    }
}

void countdown_timer_callback(lv_timer_t* timer) {
    countdown_update(static_cast<Countdown*>(lv_timer_get_user_data(timer)));
}

void countdown_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* countdown = reinterpret_cast<Countdown*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    countdown->font_registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    countdown->label = lv_label_create(obj);
    lv_label_set_text(countdown->label, "");
    // The timer holds a bare pointer to the countdown, so it must not outlive the object. It stays
    // paused, and the label empty, until countdown_begin.
    countdown->timer = lv_timer_create(countdown_timer_callback, COUNTDOWN_UPDATE_PERIOD_MS, countdown);
    lv_timer_set_repeat_count(countdown->timer, LV_TIMER_REPEAT_INFINITE);
    lv_timer_pause(countdown->timer);
}

// Runs after the children are deleted, so the label no longer uses the font being unloaded. The
// record closes last because unloading still needs the registry.
void countdown_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* countdown = reinterpret_cast<Countdown*>(obj);
    /* The timer went on LV_EVENT_DELETE, before the library's own sweep of the object's timers. */
    if(countdown->loaded_font != nullptr) font_registry_unload_font(countdown->font_registry, countdown->loaded_font);
    mivo_record_close(FONT_REGISTRY_RECORD);
}

// Declared ahead because the class names its handler and the handler names the class.
void countdown_event(const lv_obj_class_t*, lv_event_t* e);

const lv_obj_class_t countdown_class =
    module_class("widget-countdown", &widget_lvgl_class, sizeof(Countdown), LV_SIZE_CONTENT, LV_SIZE_CONTENT,
                 countdown_constructor, countdown_destructor, countdown_event);

void countdown_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result but OK means the object may be gone and
    // must not be touched.
    if(lv_obj_event_base(&countdown_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_DELETE) {
        auto* countdown = reinterpret_cast<Countdown*>(lv_event_get_current_target_obj(e));
        lv_timer_delete(countdown->timer);
        countdown->timer = nullptr;
    }
}

} // namespace

Countdown* countdown_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<Countdown*>(module_create(&countdown_class, parent));
}

void countdown_free(Countdown* countdown) {
    mivo_check(countdown != nullptr);
    lv_obj_delete(&countdown->widget);
}

Widget* countdown_get_base(Countdown* countdown) {
    mivo_check(countdown != nullptr);
    return &countdown->widget;
}

// May be called again while running: the new moment, direction and format replace the old ones.
// The MAX enumerators are rejected as values.
void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction, CountdownShowHour hours) {
    mivo_check(countdown != nullptr);
    mivo_check(direction <= CountdownDirectionTimeSince);
    mivo_check(hours <= CountdownShowHourWhenNonZero);
    countdown->timestamp = timestamp;
    countdown->direction = direction;
    countdown->hours = hours;
    /* A new moment shows at once, even within the second of the last update. */
    countdown->last_update_time = DateTime{};
    countdown_update(countdown);
    lv_timer_resume(countdown->timer);
}

// The last text stays on the label; countdown_begin starts the updates again.
void countdown_stop(Countdown* countdown) {
    mivo_check(countdown != nullptr);
    lv_timer_pause(countdown->timer);
}

void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context) {
    mivo_check(countdown != nullptr);
    countdown->callback = callback;
    countdown->context = context;
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    mivo_check(countdown != nullptr);
    lv_obj_set_style_text_color(countdown->label, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    // The library's colour has no alpha channel, so alpha is applied as text opacity: 0 makes the
    // text invisible, 255 opaque.
    lv_obj_set_style_text_opa(countdown->label, color.a, LV_PART_MAIN);
}

void countdown_set_text_font(Countdown* countdown, const char* path) {
    mivo_check(countdown != nullptr);
    // The font returned is kept because the next replacement and the destructor work from this
    // field.
    countdown->loaded_font =
        module_font_replace(countdown->font_registry, countdown->loaded_font, path, countdown->label);
}
