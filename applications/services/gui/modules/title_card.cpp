/* The title card: a "title-card-container" row holding a library image and a "title-card-label". */
#include "title_card.h"

#include "graphics/image.h"
#include "graphics/label.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct TitleCard {
    Widget widget;
    lv_obj_t* icon_image;
    lv_obj_t* title_label;
};

namespace {

/* The themes style these two by their class names. */
const lv_obj_class_t container_class =
    module_class("title-card-container", &lv_obj_class, sizeof(lv_obj_t), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
// An instance size of 0 takes over the label's size, as this class adds no fields.
const lv_obj_class_t title_label_class =
    module_class("title-card-label", &lv_label_class, 0, LV_SIZE_CONTENT, LV_SIZE_CONTENT);

// The container is not kept in the card: nothing changes it later, and it is deleted as a child.
// The image is created before the label, which sets their order in the row.
void title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<TitleCard*>(obj);
    lv_obj_t* container = module_create(&container_class, obj);
    // Centring is an alignment, not a fixed position, so the container stays in the middle when a
    // new icon or title changes its size.
    lv_obj_center(container);
    card->icon_image = lv_image_create(container);
    card->title_label = module_create(&title_label_class, container);
}

const lv_obj_class_t title_card_class =
    module_class("widget-title-card", &widget_lvgl_class, sizeof(TitleCard), LV_PCT(100), LV_PCT(100),
                 title_card_constructor);

} // namespace

TitleCard* title_card_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<TitleCard*>(module_create(&title_card_class, parent));
}

void title_card_free(TitleCard* title_card) {
    mivo_check(title_card != nullptr);
    // Takes the container, image and label along, so the card needs no destructor.
    lv_obj_delete(&title_card->widget);
}

Widget* title_card_get_base(TitleCard* title_card) {
    mivo_check(title_card != nullptr);
    return &title_card->widget;
}

void title_card_set_icon(TitleCard* title_card, const char* path) {
    mivo_check(title_card != nullptr);
    mivo_check(path != nullptr);
    // The library copies the path, so the caller's string may go after the call.
    lv_image_set_src(title_card->icon_image, path);
}

void title_card_set_title(TitleCard* title_card, const char* text) {
    mivo_check(title_card != nullptr);
    mivo_check(text != nullptr);
    // The label copies the text too and grows to fit it, and the container around it follows.
    lv_label_set_text(title_card->title_label, text);
}
