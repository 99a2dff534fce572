/* The image module: an inner library image. */
#include "image.h"

#include "graphics/display.h"
#include "graphics/image.h"
#include "graphics/image_cache.h"
#include "graphics/image_decoder.h"
#include "load_error_image.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "module_class_i.h"

// The outer widget is what callers place and size; the picture itself is a child, deleted together
// with it.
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

/* Both displays are small: a picture larger than its display could never be shown whole, and
 * decoding it could take more memory than the device has. Refused on its header alone. */
bool fits_display(const lv_display_t* display, int32_t width, int32_t height, const char* path) {
    // With no display there is no limit to compare with, so the picture passes.
    if(display == nullptr) return true;
    const int32_t max_width = lv_display_get_horizontal_resolution(display);
    const int32_t max_height = lv_display_get_vertical_resolution(display);
    // Equal sizes pass: on a 72 x 16 display a 72 x 16 picture is accepted and one of 73 x 16 is
    // refused.
    if(width <= max_width && height <= max_height) return true;
    MIVO_LOG_W("Gui", "Image %s of %ldx%ld is larger than its display (%ldx%ld)", path, long(width), long(height),
        long(max_width), long(max_height));
    return false;
}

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
    // Cleared first so that the null test below sees the outcome for this path and not a source
    // left from the previous picture.
    lv_image_set_src(image->image, nullptr);
    lv_image_set_src(image->image, path);
    // The order matters: width and height describe this picture only once its source has been
    // accepted.
    if(lv_image_get_src(image->image) != nullptr &&
        fits_display(lv_obj_get_display(image->image), lv_image_get_src_width(image->image),
            lv_image_get_src_height(image->image), path)) {
        return true;
    }
    // Replaces a refused picture too, so an oversized one does not stay set. The descriptor is a
    // constant in memory and needs no file.
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

bool image_set_source_no_cache(Image* image, const char* path) {
    mivo_check(image != nullptr);
    mivo_check(path != nullptr);
    // Has to come before the source is set, since setting it may already consult the cache.
    lv_image_cache_drop(path);
    return image_set_source(image, path);
}

bool image_source_fits(const Widget* on, const char* path) {
    mivo_check(on != nullptr);
    mivo_check(path != nullptr);
    lv_image_header_t header;
    // Only the header is read, no pixels. It is filled in on success alone, so failure returns
    // before using it.
    if(lv_image_decoder_get_info(path, &header) != LV_RESULT_OK) return false;
    // The same size test as in image_set_source, with the same warning in the log on refusal; the
    // widget serves only to find the display.
    return fits_display(lv_obj_get_display(on), int32_t(header.w), int32_t(header.h), path);
}
