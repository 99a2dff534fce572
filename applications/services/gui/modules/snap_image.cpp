/* The snap image: a library canvas over a buffer of one frame of the widget's display. */
#include "snap_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/canvas.h"
#include "graphics/display.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct SnapImage {
    Widget widget;
    lv_obj_t* canvas;
    // Owned by the widget: the canvas only draws from it, and the destructor frees it.
    uint8_t* canvas_buf;
    uint8_t effect_strength[SnapImageEffectMax];
};

namespace {

constexpr uint32_t kRgbBytes = 3;

void snap_image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* snap = reinterpret_cast<SnapImage*>(obj);
    lv_display_t* display = lv_obj_get_display(obj);
    // Zeroed, so the canvas has defined pixels before the first capture. The size is the one
    // snap_image_capture_display copies, so the two have to stay the same expression.
    snap->canvas_buf = static_cast<uint8_t*>(calloc(1, lv_display_get_draw_buf_size(display)));
    snap->canvas = lv_canvas_create(obj);
    lv_canvas_set_buffer(snap->canvas, snap->canvas_buf, lv_display_get_horizontal_resolution(display),
                         lv_display_get_vertical_resolution(display), lv_display_get_color_format(display));
}

void snap_image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The library deletes children before it runs this destructor, so the canvas that reads the
    // buffer is already gone.
    free(reinterpret_cast<SnapImage*>(obj)->canvas_buf);
}

const lv_obj_class_t snap_image_class =
    module_class("widget-snap-image", &widget_lvgl_class, sizeof(SnapImage), LV_SIZE_CONTENT, LV_SIZE_CONTENT,
                 snap_image_constructor, snap_image_destructor);

/* Each pixel's channels become the sum over the pixel and its neighbours inside the picture,
 * divided by 9 (so the edges darken a little). */
void box_blur(const lv_draw_buf_t* buf) {
    const uint32_t w = buf->header.w;
    const uint32_t h = buf->header.h;
    const uint32_t stride = buf->header.stride;
    // The sums read from an untouched copy. Reading from buf itself would mix pixels already
    // blurred in this pass into their neighbours.
    std::vector<uint8_t> source(buf->data, buf->data + size_t(stride) * h);
    for(uint32_t y = 0; y < h; y++) {
        for(uint32_t x = 0; x < w; x++) {
            uint32_t sums[kRgbBytes] = {0, 0, 0};
            // The coordinates are unsigned, so row 0 starts at 0 instead of wrapping around at y -
            // 1. The far side is cut by ny < h, and the columns work the same way.
            for(uint32_t ny = (y == 0 ? 0 : y - 1); ny <= y + 1 && ny < h; ny++) {
                for(uint32_t nx = (x == 0 ? 0 : x - 1); nx <= x + 1 && nx < w; nx++) {
                    const uint8_t* px = &source[size_t(ny) * stride + size_t(nx) * kRgbBytes];
                    for(uint32_t c = 0; c < kRgbBytes; c++) sums[c] += px[c];
                }
            }
            uint8_t* out = buf->data + size_t(y) * stride + size_t(x) * kRgbBytes;
            // With all channels at 90, an inner pixel sums nine values to 810 and stays 90, an
            // edge pixel sums six and becomes 60, a corner sums four and becomes 40. Nine times
            // 255 still gives 255, so the cast loses nothing.
            for(uint32_t c = 0; c < kRgbBytes; c++) out[c] = uint8_t(sums[c] / 9);
        }
    }
}

void dim(const lv_draw_buf_t* buf, uint8_t strength) {
    for(uint32_t y = 0; y < buf->header.h; y++) {
        uint8_t* row = buf->data + size_t(y) * buf->header.stride;
        for(uint32_t x = 0; x < buf->header.w; x++) {
            uint8_t* px = row + size_t(x) * kRgbBytes;
            // RGB888 pixels lie in memory as blue, green, red, hence the swapped indices here and
            // in the writes below.
            const lv_color_t dark = lv_color_darken(lv_color_make(px[2], px[1], px[0]), strength);
            px[0] = dark.blue;
            px[1] = dark.green;
            px[2] = dark.red;
        }
    }
}

} // namespace

SnapImage* snap_image_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<SnapImage*>(module_create(&snap_image_class, parent));
}

void snap_image_free(SnapImage* snap_image) {
    mivo_check(snap_image != nullptr);
    lv_obj_delete(&snap_image->widget);
}

Widget* snap_image_get_base(SnapImage* snap_image) {
    mivo_check(snap_image != nullptr);
    return &snap_image->widget;
}

void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength) {
    mivo_check(snap_image != nullptr);
    mivo_check(effect < SnapImageEffectMax);
    // Only stored: the picture on show keeps its look until the next capture.
    snap_image->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap_image) {
    mivo_check(snap_image != nullptr);
    lv_display_t* display = lv_obj_get_display(&snap_image->widget);
    const lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    mivo_check(frame != nullptr);
    lv_draw_buf_t* copy = lv_canvas_get_draw_buf(snap_image->canvas);
    std::memcpy(copy->data, frame->data, lv_display_get_draw_buf_size(display));

    const uint8_t blur = snap_image->effect_strength[SnapImageEffectBlur];
    const uint8_t darken = snap_image->effect_strength[SnapImageEffectDim];
    // Both effects step through the picture three bytes at a time. A blur of 50 runs no pass but
    // still demands the format; with both strengths at 0 any format is copied.
    if(blur != 0 || darken != 0) mivo_check(copy->header.cf == LV_COLOR_FORMAT_RGB888);
    // The division rounds down: 126 gives no pass, 127 gives one, 254 and 255 give two.
    for(uint32_t pass = 0; pass < blur / 127u; pass++) box_blur(copy);
    if(darken != 0) dim(copy, darken);
    // The pixels were written behind the library's back, so it has to be told to redraw.
    lv_obj_invalidate(&snap_image->widget);
}
