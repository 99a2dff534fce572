/* The progress bar: a "widget-progress-bar-fill" child sized in percent of the bar. */
#include "progress_bar.h"

#include "mivo/core/check.h"
#include "module_class_i.h"

struct ProgressBar {
    Widget widget;
    lv_obj_t* bar;
};

namespace {

const lv_obj_class_t fill_class =
    module_class("widget-progress-bar-fill", &lv_obj_class, sizeof(lv_obj_t), LV_PCT(0), LV_PCT(100));

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Runs inside module_create, so the fill exists before progress_bar_alloc returns. It is a
    // child of the bar and goes with it when the bar is deleted.
    reinterpret_cast<ProgressBar*>(obj)->bar = module_create(&fill_class, obj);
}

const lv_obj_class_t progress_bar_class = module_class("widget-progress-bar", &widget_lvgl_class, sizeof(ProgressBar),
                                                       LV_PCT(100), LV_PCT(100), progress_bar_constructor);

} // namespace

ProgressBar* progress_bar_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<ProgressBar*>(module_create(&progress_bar_class, parent));
}

void progress_bar_free(ProgressBar* progress_bar) {
    mivo_check(progress_bar != nullptr);
    lv_obj_delete(&progress_bar->widget);
}

Widget* progress_bar_get_base(ProgressBar* progress_bar) {
    mivo_check(progress_bar != nullptr);
    return &progress_bar->widget;
}

void progress_bar_set_value(ProgressBar* progress_bar, int32_t percent) {
    mivo_check(progress_bar != nullptr);
    // The width stays a percentage that the library resolves at layout, so the fill follows a
    // later resize of the bar without another call. At 40 on a content width of 200 pixels the
    // fill is 80 wide.
    lv_obj_set_size(progress_bar->bar, LV_PCT(percent), LV_PCT(100));
}
