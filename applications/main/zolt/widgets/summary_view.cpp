/*
 * Splits a fixed width into one element per cycle, all transparent at first, and lights them from
 * left to right. One sequence animation on the view counts through the indexes, and each index
 * reached starts a fade on its element and a white flash over it. When the last element's fade
 * completes, the owner is called back. Setting a new count stops all of these animations before it
 * rebuilds the elements.
 */
#include "summary_view_i.h"

#include <algorithm>

#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

namespace {

constexpr int32_t kRowWidth = 70;
constexpr int32_t kElementHeight = 7;

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SummaryView*>(obj);
    view->reached = -1;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x4F4B4B), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(obj, lv_color_hex(0x3B3939), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_VER, LV_PART_MAIN);
    lv_obj_set_style_radius(obj, 2, LV_PART_MAIN);
    // The elements are square, so clipping is what keeps the outer two inside the rounded corners.
    lv_obj_set_style_clip_corner(obj, true, LV_PART_MAIN);
}

const lv_obj_class_t summary_view_class = module_class("widget-summary-view", &widget_lvgl_class,
    sizeof(SummaryView), LV_SIZE_CONTENT, LV_SIZE_CONTENT, constructor);

// The fade animates an element, so the view has to come through the user data.
void on_last_faded(lv_anim_t* a) {
    auto* view = static_cast<SummaryView*>(lv_anim_get_user_data(a));
    if(view->callback) view->callback(view->context);
}

// The element fades in over 500 ms while its flash rises for 250 ms and falls for 250 ms, so both
// end together and the element is left in its own colours. The last index alone gets the
// completion callback, which therefore runs once per sequence.
void light(SummaryView* view, uint32_t index) {
    zolt_widget::Anim fade;
    fade.var = view->elements[index];
    fade.exec = zolt_widget::set_opa;
    fade.from = LV_OPA_TRANSP;
    fade.to = LV_OPA_COVER;
    fade.duration_ms = 500;
    fade.user_data = view;
    if(index + 1 == view->count) fade.completed = on_last_faded;
    zolt_widget::start(fade);
    zolt_widget::Anim flash;
    flash.var = view->flashes[index];
    flash.exec = zolt_widget::set_opa;
    flash.from = LV_OPA_TRANSP;
    flash.to = LV_OPA_COVER;
    flash.duration_ms = 250;
    flash.playback_ms = 250;
    zolt_widget::start(flash);
}

void sequence_exec(void* var, int32_t value) {
    auto* view = static_cast<SummaryView*>(var);
    // A tick can skip values, so the loop lights each index passed: going from 1 to a value of 4
    // it lights 2, 3 and 4.
    while(view->reached < value) {
        view->reached++;
        light(view, uint32_t(view->reached));
    }
}

} // namespace

SummaryView* summary_view_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<SummaryView*>(module_create(&summary_view_class, parent));
}

void summary_view_free(SummaryView* view) {
    mivo_check(view != nullptr);
    lv_anim_delete(view, nullptr);
    for(uint32_t i = 0; i < view->count; i++) {
        lv_anim_delete(view->elements[i], nullptr);
        lv_anim_delete(view->flashes[i], nullptr);
    }
    lv_obj_delete(&view->widget);
}

Widget* summary_view_get_base(SummaryView* view) {
    mivo_check(view != nullptr);
    return &view->widget;
}

void summary_view_set_cycles_count(SummaryView* view, uint32_t count) {
    mivo_check(view != nullptr);
    mivo_check(count > 0);
    // The sequence goes first, since it starts fades on elements by index. A flash is a child of
    // its element, so it is deleted with it and needs just its animation stopped.
    lv_anim_delete(view, nullptr);
    for(uint32_t i = 0; i < view->count; i++) {
        lv_anim_delete(view->elements[i], nullptr);
        lv_anim_delete(view->flashes[i], nullptr);
        lv_obj_delete(view->elements[i]);
    }
    view->count = std::min<uint32_t>(count, SUMMARY_VIEW_ELEMENTS_MAX);
    view->reached = -1;
    // The count is at least 1 here, so the division holds. Whole pixels can leave a rest: 3
    // elements of 23 px take 69 of the 70, while 25 cycles are cut to 10 elements of 7 px.
    const int32_t width = kRowWidth / int32_t(view->count);
    for(uint32_t i = 0; i < view->count; i++) {
        lv_obj_t* element = lv_obj_create(&view->widget);
        lv_obj_set_size(element, width, kElementHeight);
        lv_obj_set_style_bg_opa(element, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(element, lv_color_hex(0xFF001D), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_color(element, lv_color_hex(0x680000), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(element, LV_GRAD_DIR_VER, LV_PART_MAIN);
        lv_obj_set_style_opa(element, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_obj_t* flash = lv_obj_create(element);
        lv_obj_set_size(flash, LV_PCT(100), LV_PCT(100));
        lv_obj_set_style_bg_opa(flash, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(flash, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_opa(flash, LV_OPA_TRANSP, LV_PART_MAIN);
        view->elements[i] = element;
        view->flashes[i] = flash;
    }
    zolt_widget::Anim sequence;
    sequence.var = view;
    sequence.exec = sequence_exec;
    sequence.from = 0;
    sequence.to = int32_t(view->count) - 1;
    sequence.delay_ms = 500;
    sequence.duration_ms = 1000;
    // Starts slowly and speeds up, so later elements follow each other faster. With several
    // elements the last fade ends about 500 + 1000 + 500 = 2000 ms after this call.
    sequence.path = lv_anim_path_ease_in;
    zolt_widget::start(sequence);
}

// Read when the last fade completes, so it can still be set while the sequence runs. Null means no
// call.
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context) {
    mivo_check(view != nullptr);
    view->callback = callback;
    view->context = context;
}
