/* The canvas module: a library canvas over an RGB888 draw buffer. */
#include "canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "graphics/canvas.h"
#include "graphics/draw.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

struct Canvas {
    Widget widget;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;
    size_t draw_nested;
};

namespace {

void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    /* The inner canvas, which shows the buffer, went first with the children. */
    lv_draw_buf_destroy(reinterpret_cast<Canvas*>(obj)->draw_buf);
}

const lv_obj_class_t canvas_class = module_class("widget-canvas", &widget_lvgl_class, sizeof(Canvas), LV_SIZE_CONTENT,
                                                 LV_SIZE_CONTENT, nullptr, canvas_destructor);

lv_color_t to_lv(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

/* Floor division for a positive divisor. */
int64_t floor_div(__int128 a, int64_t b) {
    return int64_t(a >= 0 ? a / b : -((-a + b - 1) / b));
}

} // namespace

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    mivo_check(parent != nullptr);
    mivo_check(width != 0 && height != 0);
    auto* canvas = reinterpret_cast<Canvas*>(module_create(&canvas_class, parent));
    canvas->draw_buf = lv_draw_buf_create(width, height, LV_COLOR_FORMAT_RGB888, 0);
    canvas->canvas = lv_canvas_create(&canvas->widget);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    canvas->fill_color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    canvas->line_color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    canvas->line_width = 1;
    canvas->fill_opacity = 255;
    canvas->line_opacity = 255;
    return canvas;
}

void canvas_free(Canvas* canvas) {
    mivo_check(canvas != nullptr);
    lv_obj_delete(&canvas->widget);
}

Widget* canvas_get_base(Canvas* canvas) {
    mivo_check(canvas != nullptr);
    return &canvas->widget;
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    mivo_check(canvas != nullptr);
    canvas->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    mivo_check(canvas != nullptr);
    canvas->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    mivo_check(canvas != nullptr);
    canvas->line_width = width;
}

void canvas_draw_begin(Canvas* canvas) {
    mivo_check(canvas != nullptr);
    /* The library renders on the calling thread, under the GUI lock: a refresh cannot run
     * while the layer is open. */
    if(canvas->draw_nested++ == 0) lv_canvas_init_layer(canvas->canvas, &canvas->layer);
}

void canvas_draw_end(Canvas* canvas) {
    mivo_check(canvas != nullptr);
    mivo_check(canvas->draw_nested > 0);
    if(--canvas->draw_nested == 0) lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    mivo_check(canvas != nullptr);
    if(canvas->draw_nested == 0 || width <= 0 || height <= 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = fill ? lv_opa_t(canvas->fill_opacity) : lv_opa_t(LV_OPA_TRANSP);
    dsc.bg_color = to_lv(canvas->fill_color);
    dsc.border_color = to_lv(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    const lv_area_t area = {x, y, int32_t(int64_t(x) + width - 1), int32_t(int64_t(y) + height - 1)};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    mivo_check(canvas != nullptr);
    if(x < 0 || y < 0 || uint32_t(x) >= canvas->draw_buf->header.w || uint32_t(y) >= canvas->draw_buf->header.h) return;
    lv_canvas_set_px(canvas->canvas, x, y, to_lv(color), LV_OPA_COVER);
}

void canvas_draw_line(Canvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    mivo_check(canvas != nullptr);
    /* Bresenham's line, each of its pixels computed from its step along the longer axis (the
     * nearest pixel of the exact line, halves rounded up), so that only the steps that fall
     * inside the canvas are walked: a line with far-off ends costs no more than one across the
     * canvas, and nothing is written outside it. */
    const int64_t dx = int64_t(x1) - x0;
    const int64_t dy = int64_t(y1) - y0;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int64_t steps = x_major ? std::abs(dx) : std::abs(dy);
    const int64_t major_start = x_major ? x0 : y0;
    const int64_t major_dir = (x_major ? dx : dy) < 0 ? -1 : 1;
    const int64_t minor_start = x_major ? y0 : x0;
    const int64_t minor_delta = x_major ? dy : dx;
    const int64_t major_limit = x_major ? canvas->draw_buf->header.w : canvas->draw_buf->header.h;

    /* Steps whose major coordinate lies in 0 .. major_limit - 1. */
    int64_t first = major_dir > 0 ? -major_start : major_start - (major_limit - 1);
    int64_t last = major_dir > 0 ? major_limit - 1 - major_start : major_start;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, steps);
    const Color color = canvas->line_color;
    for(int64_t i = first; i <= last; i++) {
        const int64_t major = major_start + major_dir * i;
        const int64_t minor = steps == 0 ? minor_start : minor_start + floor_div(__int128(2) * i * minor_delta + steps, 2 * steps);
        const int64_t px = x_major ? major : minor;
        const int64_t py = x_major ? minor : major;
        if(px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) continue;
        canvas_draw_pixel(canvas, int32_t(px), int32_t(py), color);
    }
}

void canvas_fill(Canvas* canvas) {
    mivo_check(canvas != nullptr);
    lv_canvas_fill_bg(canvas->canvas, to_lv(canvas->fill_color), canvas->fill_opacity);
}

void canvas_clear(Canvas* canvas) {
    mivo_check(canvas != nullptr);
    lv_draw_buf_clear(canvas->draw_buf, nullptr);
    lv_obj_invalidate(canvas->canvas);
}
