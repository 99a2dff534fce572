/* The image module: an inner library image. */
#include "image.h"

#include "graphics/image.h"
#include "graphics/image_cache.h"
#include "load_error_image.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct Image {
    Widget widget;
    lv_obj_t* image;
};

namespace {

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
}

const lv_obj_class_t image_class =
    module_class("widget-image", &widget_lvgl_class, sizeof(Image), LV_SIZE_CONTENT, LV_SIZE_CONTENT, image_constructor);

} // namespace

Image* image_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<Image*>(module_create(&image_class, parent));
}

void image_free(Image* image) {
    mivo_check(image != nullptr);
    lv_obj_delete(&image->widget);
}

Widget* image_get_base(Image* image) {
    mivo_check(image != nullptr);
    return &image->widget;
}

bool image_set_source(Image* image, const char* path) {
    mivo_check(image != nullptr);
    mivo_check(path != nullptr);
    lv_image_set_src(image->image, nullptr);
    lv_image_set_src(image->image, path);
    if(lv_image_get_src(image->image) != nullptr) return true;
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

bool image_set_source_no_cache(Image* image, const char* path) {
    mivo_check(image != nullptr);
    mivo_check(path != nullptr);
    lv_image_cache_drop(path);
    return image_set_source(image, path);
}
