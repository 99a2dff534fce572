/* The slider view: a library bar, an image and a row of three labels, laid out per display by the
 * class's style callbacks; Up and Down move the value. */
#include "slider_view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "font_registry.h"
#include "graphics/bar.h"
#include "graphics/flex.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/style.h"
#include "input.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "module_class_i.h"

#define SLIDER_VIEW_FONT_FRONT "/ext/apps_assets/shared/fonts/zolt_regular_7.font"
#define SLIDER_VIEW_FONT_BACK "/ext/apps_assets/shared/fonts/zolt_regular_9.font"

// One threshold and its image: the entry matches while the view's value is at or above the level.
typedef struct {
    int32_t level;
    char* path; /* owned */
} SliderViewLevelImage;

// The base must stay the first member, because the code casts between the LVGL object, the Widget
// and this struct. LVGL allocates the instance as zeroed raw memory and runs no C++ constructors,
// so pointers start as NULL and the vector is held by pointer and created in the constructor
// callback.
struct SliderView {
    Widget base;
    lv_obj_t* bar;
    lv_obj_t* image;
    lv_obj_t* text_container;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    FontRegistry* font_registry;
    // Set by the style callback of the display; NULL until one has run, which the destructor
    // allows for.
    const lv_font_t* font_text;
    std::vector<SliderViewLevelImage>* level_images; /* in the order added */
    const char* active_image_path; /* one of level_images' paths, or NULL */
    char* suffix; /* owned, or NULL */
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    // Kept within min_value and max_value by every function that writes it.
    int32_t value;
    SliderViewCallback callback;
    void* callback_context;
};

namespace {

// Relies on min_value <= max_value, which slider_view_set_range checks. With a range of 0 to 100,
// 130 gives 100 and -5 gives 0.
int32_t clamp(const SliderView* view, int32_t value) {
    if(value < view->min_value) return view->min_value;
    if(value > view->max_value) return view->max_value;
    return value;
}

// Only the state changes here; how a disabled arrow looks is set per display in the style
// callbacks.
void set_disabled(lv_obj_t* label, bool disabled) {
    if(disabled) {
        lv_obj_add_state(label, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(label, LV_STATE_DISABLED);
    }
}

// Brings the bar, image, text and arrows in line with the current value. It runs after each change
// to the value, range, suffix or images, and never calls the user's callback, so setters stay
// silent.
void refresh(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);
    const char* chosen = nullptr;
    // The first match in the order added wins, so levels should be added from high to low. With
    // levels 100, 1 and 0, a value of 55 fails the first and takes the second; had 0 been added
    // first, it would win for every value from 0 up.
    for(const SliderViewLevelImage& entry : *view->level_images) {
        if(entry.level <= view->value) {
            chosen = entry.path;
            break;
        }
    }
    if(chosen == nullptr) {
        lv_obj_add_flag(view->image, LV_OBJ_FLAG_HIDDEN);
        // Forgetting the path matters: if the same image matches again later, the comparison below
        // would otherwise find it unchanged and leave it hidden.
        view->active_image_path = nullptr;
    } else if(view->active_image_path == nullptr || std::strcmp(chosen, view->active_image_path) != 0) {
        // Reached only when the path differs from the one shown, so steps within one level do not
        // set the source again.
        lv_image_set_src(view->image, chosen);
        lv_obj_remove_flag(view->image, LV_OBJ_FLAG_HIDDEN);
        view->active_image_path = chosen;
    }
    // The longest 32-bit value takes 11 characters, which leaves at least 20 for the suffix and
    // one for the terminator; snprintf cuts off a longer suffix.
    char text[32];
    if(view->suffix != nullptr) {
        snprintf(text, sizeof(text), "%li%s", long(view->value), view->suffix);
    } else {
        snprintf(text, sizeof(text), "%li", long(view->value));
    }
    lv_label_set_text(view->value_label, text);
    // When minimum and maximum are equal, both arrows are disabled.
    set_disabled(view->left_arrow_label, view->value <= view->min_value);
    set_disabled(view->right_arrow_label, view->value >= view->max_value);
}

lv_obj_t* label(lv_obj_t* parent, const char* text) {
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_text(l, text);
    return l;
}

// Creates the children and the state they depend on. The refresh at the end touches every child
// and the image list, so it has to stay last.
void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SliderView*>(obj);
    view->font_registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    view->level_images = new std::vector<SliderViewLevelImage>();
    view->bar = lv_bar_create(obj);
    lv_obj_set_width(view->bar, LV_PCT(100));
    // An LVGL background is transparent unless styled, so the filled part needs an opacity to be
    // seen.
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    view->text_container = widget_alloc(obj);
    lv_obj_set_size(view->text_container, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_layout(view->text_container, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(view->text_container, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_text_color(view->text_container, lv_color_hex(0xFFFFFF), LV_PART_MAIN);
    view->left_arrow_label = label(view->text_container, "<");
    view->value_label = label(view->text_container, "");
    view->right_arrow_label = label(view->text_container, ">");
    view->image = lv_image_create(obj);
    lv_obj_add_flag(view->image, LV_OBJ_FLAG_HIDDEN);
    // The first range is read from the bar itself, so view and bar agree until
    // slider_view_set_range is called. It must be known before the clamp below.
    view->min_value = lv_bar_get_min_value(view->bar);
    view->max_value = lv_bar_get_max_value(view->bar);
    view->step = 1;
    view->value = clamp(view, 0);
    refresh(view);
}

// Frees only what the view owns outside LVGL. The child objects are deleted by LVGL before this
// runs, so no label still uses the font when it is unloaded. The font goes back before the
// registry record is closed.
void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SliderView*>(obj);
    if(view->font_text != nullptr) font_registry_unload_font(view->font_registry, view->font_text);
    mivo_record_close(FONT_REGISTRY_RECORD);
    free(view->suffix);
    for(SliderViewLevelImage& entry : *view->level_images) free(entry.path);
    delete view->level_images;
}

// Takes short presses of Up and Down and returns false for everything else, leaving those events
// unhandled. A step that would leave the range stops at its end: with a maximum of 100 and a step
// of 5, Up from 98 gives 100, and Down from there gives 95, not 98.
bool on_input(Widget* widget, const InputEvent* event) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    if(event->type != InputTypeShort) return false;
    int32_t delta = 0;
    if(event->key == InputKeyUp) delta = view->step;
    if(event->key == InputKeyDown) delta = -view->step;
    if(delta == 0) return false;
    /* In 64 bits: a step near the type's limit cannot wrap past the range. */
    const int64_t next = int64_t(view->value) + delta;
    view->value = next < view->min_value ? view->min_value : next > view->max_value ? view->max_value : int32_t(next);
    refresh(view);
    // Runs after the refresh, so the getters already show the new value. It is also called when
    // the value was at the end of the range and did not change.
    if(view->callback != nullptr) view->callback(view->value, view->callback_context);
    return true;
}

// The text font is an inherited style in LVGL, so setting it on the container reaches all three
// labels.
void set_font(SliderView* view, const char* path) {
    view->font_text = font_registry_load_font(view->font_registry, path);
    lv_obj_set_style_text_font(view->text_container, view->font_text, LV_PART_MAIN);
}

// Front layout: the bar fills the whole view, with the image at its left edge and the text at its
// right. Both were created after the bar, so LVGL draws them on top of it.
void style_front(Widget* widget) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    set_font(view, SLIDER_VIEW_FONT_FRONT);
    lv_obj_set_height(view->bar, LV_PCT(100));
    lv_obj_align(view->image, LV_ALIGN_LEFT_MID, 1, 0);
    lv_obj_align(view->text_container, LV_ALIGN_RIGHT_MID, -1, 0);
    lv_obj_set_style_pad_column(view->text_container, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_right(view->text_container, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(view->text_container, 1, LV_PART_MAIN);
    // A disabled arrow is drawn at about half opacity (127 of 255), so the bar shows through it.
    lv_obj_set_style_text_opa(view->left_arrow_label, 127, LV_STATE_DISABLED);
    lv_obj_set_style_text_opa(view->right_arrow_label, 127, LV_STATE_DISABLED);
}

// Back layout: a centred column with a thin bar in place of the overlay used on the front.
// Disabled arrows turn dark grey, the same colour as the bar's track.
void style_back(Widget* widget) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    set_font(view, SLIDER_VIEW_FONT_BACK);
    lv_obj_set_layout(widget, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(widget, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_set_flex_align(widget, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(widget, 6, LV_PART_MAIN);
    lv_obj_set_height(view->bar, 6);
    lv_obj_set_style_radius(view->bar, 4, LV_PART_MAIN);
    lv_obj_set_style_radius(view->bar, 4, LV_PART_INDICATOR);
    lv_obj_set_style_margin_left(view->bar, 2, LV_PART_MAIN);
    lv_obj_set_style_margin_right(view->bar, 4, LV_PART_MAIN);
    lv_obj_set_style_bg_color(view->bar, lv_color_hex(0x444444), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_image_recolor(view->image, lv_color_hex(0xFFFFFF), LV_PART_MAIN);
    // At full recolour opacity the image's own colours are replaced by white and only its shape
    // remains.
    lv_obj_set_style_image_recolor_opa(view->image, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_pad_column(view->text_container, 4, LV_PART_MAIN);
    lv_obj_set_style_text_color(view->left_arrow_label, lv_color_hex(0x444444), LV_STATE_DISABLED);
    lv_obj_set_style_text_color(view->right_arrow_label, lv_color_hex(0x444444), LV_STATE_DISABLED);
}

// The style callbacks are listed front first, then back.
const WidgetClassData slider_view_data = {on_input, {style_front, style_back}};

/* The children come in the order bar, text, image: with the back's reversed column the image is
 * on top, then the text, then the bar. */
const lv_obj_class_t slider_view_class = module_class("widget-slider-view", &widget_lvgl_class, sizeof(SliderView),
    LV_PCT(100), LV_PCT(100), constructor, destructor, nullptr, &slider_view_data);

// The result comes from malloc and must be released with free, as the destructor and
// slider_view_set_suffix do. Running out of memory fails the check, so callers never get NULL.
char* copy(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* out = static_cast<char*>(malloc(size));
    mivo_check(out != nullptr);
    std::memcpy(out, text, size);
    return out;
}

} // namespace

SliderView* slider_view_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    // The cast holds because the class gives sizeof(SliderView) as its instance size.
    return reinterpret_cast<SliderView*>(module_create(&slider_view_class, parent));
}

void slider_view_free(SliderView* view) {
    mivo_check(view != nullptr);
    // Deleting the object runs the destructor above, which releases the font, the suffix and the
    // image paths.
    lv_obj_delete(&view->base);
}

Widget* slider_view_get_base(SliderView* view) {
    mivo_check(view != nullptr);
    return &view->base;
}

void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    mivo_check(view != nullptr);
    mivo_check(min <= max);
    // The bar gets its new range before the refresh sets its value; otherwise LVGL would limit
    // that value to the old range. A value of 50 moved into a range of 0 to 10 becomes 10, without
    // a callback.
    lv_bar_set_range(view->bar, min, max);
    view->min_value = min;
    view->max_value = max;
    view->value = clamp(view, view->value);
    refresh(view);
}

void slider_view_set_step(SliderView* view, int32_t step) {
    mivo_check(view != nullptr);
    // A step of zero would make on_input ignore the keys, and a negative one would swap Up and
    // Down. The step need not divide the range evenly.
    mivo_check(step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    mivo_check(view != nullptr);
    view->value = clamp(view, value);
    refresh(view);
}

int32_t slider_view_get_value(SliderView* view) {
    mivo_check(view != nullptr);
    return view->value;
}

void slider_view_set_suffix(SliderView* view, const char* suffix) {
    mivo_check(view != nullptr);
    free(view->suffix);
    // The view keeps its own copy, so the caller's string need not outlive the call.
    view->suffix = suffix != nullptr ? copy(suffix) : nullptr;
    refresh(view);
}

void slider_view_add_level_image(SliderView* view, int32_t level, const char* path) {
    mivo_check(view != nullptr);
    mivo_check(path != nullptr);
    /* The vector may move its entries but never the strings, which active_image_path points to. */
    view->level_images->push_back({level, copy(path)});
    // The new entry may match the current value, so the image is chosen again at once.
    refresh(view);
}

void slider_view_set_bar_gradient(SliderView* view, uint32_t start_color, uint32_t end_color) {
    mivo_check(view != nullptr);
    lv_obj_set_style_bg_color(view->bar, lv_color_hex(start_color), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, lv_color_hex(end_color), LV_PART_INDICATOR);
    // The gradient runs horizontally, from the start colour on the left to the end colour on the
    // right.
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

// The callback is called only from on_input; NULL turns it off.
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    mivo_check(view != nullptr);
    view->callback = callback;
    view->callback_context = context;
}

const char* slider_view_get_text(SliderView* view) {
    mivo_check(view != nullptr);
    // This is the label's own buffer, valid only until the next change to the view; copy it to
    // keep it.
    return lv_label_get_text(view->value_label);
}

const char* slider_view_get_image_path(SliderView* view) {
    mivo_check(view != nullptr);
    // The path belongs to the view and stays valid until the view is freed, since entries are
    // never removed.
    return lv_obj_has_flag(view->image, LV_OBJ_FLAG_HIDDEN) ? nullptr : view->active_image_path;
}

bool slider_view_is_left_arrow_disabled(SliderView* view) {
    mivo_check(view != nullptr);
    return lv_obj_has_state(view->left_arrow_label, LV_STATE_DISABLED);
}

bool slider_view_is_right_arrow_disabled(SliderView* view) {
    mivo_check(view != nullptr);
    return lv_obj_has_state(view->right_arrow_label, LV_STATE_DISABLED);
}
