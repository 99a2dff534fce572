/*
 * Shows one theme background at a time and lets Up and Down step through a model's items in a
 * ring. Stepping, setting a model and setting an index all change the current index and then
 * refresh the background from it. An image widget and an animation player share the space, and the
 * theme's file type decides which is visible. Ok, Back and Start report the current index to the
 * owner, and the picker itself stores no further choice.
 */
#include "theme_picker.h"

#include "anim_player.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/style_props.h"
#include "image.h"
#include "mivo/core/check.h"
#include "zolt_widget_i.h"

struct ThemePicker {
    Widget widget;
    Image* image;
    AnimPlayer* player;
    lv_obj_t* edges[2];
    // Borrowed from the caller and null until one is set; keys are left unhandled until then.
    const ThemePickerModel* model;
    size_t current;
    ThemePickerCallback callback;
    void* context;
};

namespace {

const lv_obj_class_t arrow_class = module_part_class("theme-picker-arrow", &lv_label_class, LV_SIZE_CONTENT,
    LV_SIZE_CONTENT);

// With no model or an empty one the widgets stay as they were. A file type other than image or
// animation changes nothing either.
void show_item(ThemePicker* picker) {
    if(picker->model == nullptr || theme_picker_model_get_item_count(picker->model) == 0) return;
    const ZoltThemeInfo info = zolt_theme_get_info(theme_picker_model_get_item(picker->model, picker->current));
    Widget* image = image_get_base(picker->image);
    Widget* player = anim_player_get_base(picker->player);
    if(info.bg_type == ZoltThemeFileTypeImage) {
        image_set_source(picker->image, info.bg_path);
        widget_set_visible(image, true);
        widget_set_visible(player, false);
        // A hidden animation has no frames to show, so the player is paused while an image is up.
        anim_player_pause(picker->player);
    } else if(info.bg_type == ZoltThemeFileTypeAnim) {
        widget_set_visible(image, false);
        widget_set_visible(player, true);
        // The looping section belongs to the file, so it is set just when the new source was
        // accepted.
        if(anim_player_set_source(picker->player, info.bg_path)) {
            anim_player_set_section(picker->player, AnimFilePlayFlagLoop, "default");
        }
    }
}

bool input(Widget* widget, const InputEvent* event) {
    auto* picker = reinterpret_cast<ThemePicker*>(widget);
    if(event->type != InputTypeShort || picker->model == nullptr) return false;
    const size_t count = theme_picker_model_get_item_count(picker->model);
    switch(event->key) {
    case InputKeyUp:
        // With 3 items, Up from 2 gives 3 % 3 = 0. An empty model would divide by zero, hence the
        // test.
        if(count) picker->current = (picker->current + 1) % count;
        show_item(picker);
        return true;
    case InputKeyDown:
        // The count is added first because the index is unsigned and 0 - 1 would wrap: with 3
        // items, 0 gives (0 + 3 - 1) % 3 = 2.
        if(count) picker->current = (picker->current + count - 1) % count;
        show_item(picker);
        return true;
    case InputKeyOk:
    case InputKeyBack:
    case InputKeyStart:
        // All three keys do the same, so Back reports the current item too and does not restore an
        // earlier one. The key counts as handled even with no callback.
        if(picker->callback) picker->callback(picker->current, picker->context);
        return true;
    default: return false;
    }
}

const WidgetClassData class_data = {input, {nullptr, nullptr}};

lv_obj_t* edge(lv_obj_t* parent, bool left) {
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, 10, 16);
    lv_obj_set_align(box, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID);
    lv_obj_t* gradient = lv_obj_create(box);
    lv_obj_set_size(gradient, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(gradient, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(gradient, left ? lv_color_black() : lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(gradient, left ? lv_color_white() : lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(gradient, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    // Multiplying by white leaves the background as it is and by black turns it black, so the
    // theme darkens towards the outer edge. The arrow is a later sibling of the gradient, so it is
    // drawn on top and keeps its white.
    lv_obj_set_style_blend_mode(gradient, LV_BLEND_MODE_MULTIPLY, LV_PART_MAIN);
    lv_obj_t* arrow = module_create(&arrow_class, box);
    lv_label_set_text(arrow, left ? "<" : ">");
    lv_obj_set_align(arrow, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID);
    lv_obj_set_style_text_color(arrow, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_pad_left(arrow, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_right(arrow, 1, LV_PART_MAIN);
    return box;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* picker = reinterpret_cast<ThemePicker*>(obj);
    picker->image = image_alloc(obj);
    picker->player = anim_player_alloc(obj);
    // Later children are drawn over earlier ones, so the edges come after both backgrounds.
    picker->edges[0] = edge(obj, true);
    picker->edges[1] = edge(obj, false);
}

const lv_obj_class_t theme_picker_class = module_class("widget-theme-picker", &widget_lvgl_class,
    sizeof(ThemePicker), LV_SIZE_CONTENT, LV_SIZE_CONTENT, constructor, nullptr, nullptr, &class_data);

} // namespace

ThemePicker* theme_picker_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<ThemePicker*>(module_create(&theme_picker_class, parent));
}

void theme_picker_free(ThemePicker* picker) {
    mivo_check(picker != nullptr);
    lv_obj_delete(&picker->widget);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    mivo_check(picker != nullptr);
    return &picker->widget;
}

// The pointer is kept and asked again at each refresh and key press, so the model has to outlive
// its use here. The index goes back to 0, as the old one may not exist in the new model.
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model) {
    mivo_check(picker && model);
    picker->model = model;
    picker->current = 0;
    show_item(picker);
}

// Needs a model first. An empty model has no index that passes the check. The owner's callback is
// not called, since that is left to the keys.
void theme_picker_set_current_item(ThemePicker* picker, size_t index) {
    mivo_check(picker != nullptr && picker->model != nullptr);
    mivo_check(index < theme_picker_model_get_item_count(picker->model));
    picker->current = index;
    show_item(picker);
}

// For an empty model this is 0, the same as for the first item, so the item count has to tell the
// two apart.
size_t theme_picker_get_current_item(ThemePicker* picker) {
    mivo_check(picker != nullptr);
    return picker->current;
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    mivo_check(picker != nullptr);
    picker->callback = callback;
    picker->context = context;
}
