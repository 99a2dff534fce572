/*
 * Keeps two centred children in the same spot, a tick with a count and a message, and uses opacity
 * to choose between them. Two pointers name the one shown and the one hidden; a switch animates
 * both at once and swaps the pointers on completion, so the next switch runs the other way round.
 * The message is in front at first, and setting a count puts the count there without animation.
 */
#include "summary_label.h"

#include "flex_box.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "image.h"
#include "label.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

struct SummaryLabel {
    Widget widget;
    lv_obj_t* cycles_row;
    Label* cycles;
    Label* message;
    lv_obj_t* shown;
    lv_obj_t* hidden;
};

namespace {

constexpr int32_t kSlide = 7;

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<SummaryLabel*>(obj);
    FlexBox* row = flex_box_alloc(obj);
    flex_box_set_flow(row, FlexBoxFlowRow);
    flex_box_set_align(row, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(row, 2);
    label->cycles_row = flex_box_get_base(row);
    widget_set_size_content(label->cycles_row);
    widget_set_align(label->cycles_row, AlignCenter);
    // The tick and the flex box need no field: they belong to the object tree and go when the
    // label is deleted.
    Image* tick = image_alloc(label->cycles_row);
    image_set_source(tick, "/ext/apps_assets/zolt/images/tick_red_6x5.image");
    label->cycles = label_alloc(label->cycles_row);
    widget_set_size_content(label_get_base(label->cycles));
    label_set_text_color(label->cycles, Color{255, 255, 255, 255});
    // Opacity on the row covers its children too, so the tick and the number fade as one.
    lv_obj_set_style_opa(label->cycles_row, LV_OPA_TRANSP, LV_PART_MAIN);
    label->message = label_alloc(obj);
    Widget* message = label_get_base(label->message);
    widget_set_size_content(message);
    widget_set_align(message, AlignCenter);
    label_set_text(label->message, "Well done!");
    label_set_text_color(label->message, Color{255, 255, 255, 255});
    label->shown = message;
    label->hidden = label->cycles_row;
}

const lv_obj_class_t summary_label_class = module_class("widget-summary-label", &widget_lvgl_class,
    sizeof(SummaryLabel), LV_SIZE_CONTENT, LV_SIZE_CONTENT, constructor);

/* value 0..255: the hidden target comes in from above while the shown one leaves upwards. */
void switch_exec(lv_anim_t* a, int32_t value) {
    auto* label = static_cast<SummaryLabel*>(lv_anim_get_var(a));
    // At value 128 the offset is 4: the incoming child sits at -3 with opacity 128, the leaving
    // one at -4 with opacity 127. At 255 the offset is 255 / 32 = 7, so they end at 0 and -7.
    const int32_t offset = value / 32;
    lv_obj_set_style_opa(label->hidden, lv_opa_t(value), LV_PART_MAIN);
    lv_obj_set_style_translate_y(label->hidden, -kSlide + (offset < kSlide ? offset : kSlide), LV_PART_MAIN);
    lv_obj_set_style_opa(label->shown, lv_opa_t(255 - value), LV_PART_MAIN);
    lv_obj_set_style_translate_y(label->shown, -(offset < kSlide ? offset : kSlide), LV_PART_MAIN);
}

// The pointers swap here and not during the run, because each step reads both. The child that left
// stays transparent and 7 px up, which is where the next switch brings it in from.
void on_switched(lv_anim_t* a) {
    auto* label = static_cast<SummaryLabel*>(lv_anim_get_var(a));
    lv_obj_set_style_translate_y(label->hidden, 0, LV_PART_MAIN);
    lv_obj_t* now_shown = label->hidden;
    label->hidden = label->shown;
    label->shown = now_shown;
}

} // namespace

SummaryLabel* summary_label_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<SummaryLabel*>(module_create(&summary_label_class, parent));
}

void summary_label_free(SummaryLabel* label) {
    mivo_check(label != nullptr);
    // The switch animation is keyed by the label and reads its pointers, so it is stopped while
    // they still hold.
    lv_anim_delete(label, nullptr);
    lv_obj_delete(&label->widget);
}

Widget* summary_label_get_base(SummaryLabel* label) {
    mivo_check(label != nullptr);
    return &label->widget;
}

// The same number goes on both sides, so 4 reads 4/4. The message becomes the hidden child, ready
// for the next switch to bring it back.
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t count) {
    mivo_check(label != nullptr);
    label_set_text_fmt(label->cycles, "%lu/%lu", (unsigned long)count, (unsigned long)count);
    lv_obj_set_style_opa(label->cycles_row, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_opa(label_get_base(label->message), LV_OPA_TRANSP, LV_PART_MAIN);
    label->shown = label->cycles_row;
    label->hidden = label_get_base(label->message);
}

void summary_label_switch_display(SummaryLabel* label) {
    mivo_check(label != nullptr);
    if(lv_anim_delete(label, nullptr)) return; /* a switch still running finishes first */
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_custom_exec_cb(&a, switch_exec);
    lv_anim_set_values(&a, 0, 255);
    lv_anim_set_duration(&a, 250);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    lv_anim_set_completed_cb(&a, on_switched);
    lv_anim_start(&a);
}
