/*
 * Draws a run of n cycles as 2n - 1 thin bars, work at even places and rest at odd ones, and
 * animates the place where the run stands. Setting the progress stops the old animations, deletes
 * the old bars and builds new ones. The waiting flag then picks between a shrinking cover on the
 * current bar and a blink on the next, and later places in a run can also scroll the row.
 * Animations are keyed by bar, cover or view, and clearing has to reach all three.
 */
#include "progress_view_i.h"

#include <algorithm>

#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "graphics/style_props.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

namespace {

constexpr int32_t kBarHeight = 3;
constexpr uint32_t kGrey = 0x656C6F;
// Share of black out of 255: darkening keeps 255 - 127 = 128 parts of the colour, so a channel of
// 0xFF ends near 0x80.
constexpr uint32_t kDarken = 127;
constexpr zolt_widget::Bezier kUp = {0.2f, 0.0f, 0.7f, 1.0f};

struct Gradient {
    uint32_t top;
    uint32_t bottom;
};
constexpr Gradient kWorkDone = {0xFF0002, 0x9B0000};
constexpr Gradient kRestDone = {0x00E96B, 0x00833D};
constexpr Gradient kWorkHighlight = {0xFE567A, 0xE80919};
constexpr Gradient kRestHighlight = {0x00FB91, 0x00FB91};

const lv_obj_class_t progress_view_class = module_class("widget-progress-view", &widget_lvgl_class,
    sizeof(ProgressView), LV_PCT(100), LV_SIZE_CONTENT);

uint32_t darken(uint32_t rgb) {
    const lv_color_t c = lv_color_mix(lv_color_hex(rgb), lv_color_black(), uint8_t(255 - kDarken));
    return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
}

void paint(lv_obj_t* bar, Gradient g) {
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_hex(g.top), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(bar, lv_color_hex(g.bottom), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_VER, LV_PART_MAIN);
}

void paint_grey(lv_obj_t* bar) {
    paint(bar, {kGrey, kGrey});
    // Painting sets a vertical gradient, so the direction is taken back after it and not before.
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_NONE, LV_PART_MAIN);
}

/* 0: grey, 255: the highlight gradient. */
void blink_exec(lv_anim_t* a, int32_t value) {
    auto* bar = static_cast<lv_obj_t*>(lv_anim_get_var(a));
    const auto* g = static_cast<const Gradient*>(lv_anim_get_user_data(a));
    lv_obj_set_style_bg_color(bar, zolt_widget::mix(g->top, kGrey, uint8_t(value)), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(bar, zolt_widget::mix(g->bottom, kGrey, uint8_t(value)), LV_PART_MAIN);
}

// Takes the view back to no bars. A cover is a child of its bar and is deleted with it, so it gets
// no delete of its own. The animation keyed by the view itself is the scroll.
void clear(ProgressView* view) {
    for(uint32_t i = 0; i < view->count; i++) {
        lv_anim_delete(view->bars[i], nullptr);
        lv_obj_delete(view->bars[i]);
        view->bars[i] = nullptr;
    }
    if(view->cover) lv_anim_delete(view->cover, nullptr);
    view->cover = nullptr;
    view->count = 0;
    lv_anim_delete(view, nullptr);
}

void scroll_exec(void* var, int32_t value) {
    lv_obj_scroll_to_x(static_cast<lv_obj_t*>(var), value, LV_ANIM_OFF);
}

} // namespace

// Up to 7 cycles the bars and their 1 px gaps add up to 72 px: 3 cycles give 3 x 18 + 2 x 7 + 4
// gaps, 7 cycles give 7 x 6 + 6 x 3 + 12 gaps. From 8 on the bar widths stay the same and the row
// grows instead, to 83 px for 8 cycles.
ProgressViewBarWidths progress_view_bar_widths(uint32_t cycles) {
    switch(cycles) {
    case 1: return {72, 0};
    case 2: return {31, 8};
    case 3: return {18, 7};
    case 4: return {12, 6};
    case 5: return {8, 6};
    case 6: return {7, 4};
    default: return {6, 3};
    }
}

ProgressView* progress_view_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    auto* view = reinterpret_cast<ProgressView*>(module_create(&progress_view_class, parent));
    lv_obj_set_flex_flow(&view->widget, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(&view->widget, 1, LV_PART_MAIN);
    return view;
}

void progress_view_free(ProgressView* view) {
    mivo_check(view != nullptr);
    clear(view);
    lv_obj_delete(&view->widget);
}

Widget* progress_view_get_base(ProgressView* view) {
    mivo_check(view != nullptr);
    return &view->widget;
}

void progress_view_set_progress(ProgressView* view, uint32_t index, uint32_t cycles, bool waiting) {
    mivo_check(view != nullptr);
    // 35 cycles make 2 x 35 - 1 = 69 bars, just what the bar array holds, and 0 would wrap the
    // unsigned count.
    mivo_check(cycles >= 1 && cycles <= 35);
    const uint32_t count = 2 * cycles - 1;
    mivo_check(index < count);
    clear(view);
    const ProgressViewBarWidths widths = progress_view_bar_widths(cycles);
    for(uint32_t i = 0; i < count; i++) {
        const bool work = i % 2 == 0;
        lv_obj_t* bar = lv_obj_create(&view->widget);
        lv_obj_set_size(bar, work ? widths.work : widths.rest, kBarHeight);
        lv_obj_set_style_radius(bar, 1, LV_PART_MAIN);
        if(i <= index) {
            /* Done. While the next phase waits, the older bars step back and the phase just
             * ended keeps its full colours. */
            Gradient g = work ? kWorkDone : kRestDone;
            if(waiting && i < index) g = {darken(g.top), darken(g.bottom)};
            paint(bar, g);
        } else {
            paint_grey(bar);
        }
        view->bars[i] = bar;
    }
    view->count = count;
    if(!waiting) {
        /* The bar of the phase just ended fills: a grey cover over it shrinks away. */
        lv_obj_t* cover = lv_obj_create(view->bars[index]);
        lv_obj_set_size(cover, LV_PCT(100), LV_PCT(100));
        lv_obj_set_align(cover, LV_ALIGN_RIGHT_MID);
        lv_obj_set_style_bg_opa(cover, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(cover, lv_color_hex(0x9FAAAF), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_color(cover, lv_color_hex(kGrey), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(cover, LV_GRAD_DIR_HOR, LV_PART_MAIN);
        view->cover = cover;
        zolt_widget::Anim shrink;
        shrink.var = cover;
        shrink.exec = zolt_widget::set_width;
        shrink.from = lv_obj_get_width(view->bars[index]);
        shrink.to = 0;
        shrink.delay_ms = 1000;
        shrink.duration_ms = 333;
        zolt_widget::start(shrink);
    } else if(index + 1 < count) {
        // The place after an even index is odd and so a rest bar. Past the last bar there is no
        // next one, and nothing blinks.
        lv_obj_t* next = view->bars[index + 1];
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, next);
        lv_anim_set_custom_exec_cb(&a, blink_exec);
        // The callback gets at its colours through this pointer. They are constants with static
        // storage, so it stays valid however long the blink repeats.
        lv_anim_set_user_data(&a, const_cast<Gradient*>((index + 1) % 2 == 0 ? &kWorkHighlight : &kRestHighlight));
        lv_anim_set_values(&a, 0, 255);
        lv_anim_set_delay(&a, 1000);
        lv_anim_set_duration(&a, 500);
        lv_anim_set_playback_duration(&a, 1500);
        lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
        lv_anim_set_bezier3_param(&a, int16_t(LV_BEZIER_VAL_FLOAT(kUp.x1)), int16_t(LV_BEZIER_VAL_FLOAT(kUp.y1)),
            int16_t(LV_BEZIER_VAL_FLOAT(kUp.x2)), int16_t(LV_BEZIER_VAL_FLOAT(kUp.y2)));
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        lv_anim_start(&a);
    }
    if(index > 5) {
        // Aims seven bars ahead, capped at the last one. With 10 cycles at index 8 that is bar 15,
        // whose right edge lies at 8 x 6 + 8 x 3 + 15 gaps = 87 px, so a view 72 px wide scrolls
        // by 15.
        const uint32_t target = std::min(count - 1, index + 7);
        // The new bars have no positions to read until the layout has run.
        lv_obj_update_layout(&view->widget);
        const int32_t x = lv_obj_get_x(view->bars[target]) + lv_obj_get_width(view->bars[target]) -
                          lv_obj_get_width(&view->widget);
        if(waiting) {
            // A negative distance means the target bar already fits, so the row stays at its
            // start.
            scroll_exec(&view->widget, x > 0 ? x : 0);
        } else {
            zolt_widget::Anim scroll;
            // The widget is the first member, so the view pointer is also the object pointer that
            // the callback casts to. The scroll ends at 600 + 333 = 933 ms, before the cover
            // starts to shrink at 1000 ms.
            scroll.var = view;
            scroll.exec = scroll_exec;
            scroll.from = 0;
            scroll.to = x > 0 ? x : 0;
            scroll.delay_ms = 600;
            scroll.duration_ms = 333;
            zolt_widget::start(scroll);
        }
    }
}
