/*
 * The canvas widget: an image over a buffer the program draws into.
 */
#include "widgets/canvas_i.h"

#include "graphics/draw_sw.h"
#include "graphics/log.h"

namespace {

// Lets the program write pixels into a buffer that the widget shows as an image. The record
// extends lv_image_t: show_buffer wraps the current draw buffer in an image descriptor over the
// same memory and makes it the image source, so sizing and drawing are left to the image class.
// Pixel writes go through pixel_at and write_px straight into that memory. The pixels belong to
// the caller, who must keep them alive while the canvas shows them.
lv_canvas_t* as_canvas(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_canvas_class), "lv_canvas: not a canvas");
    return reinterpret_cast<lv_canvas_t*>(const_cast<lv_obj_t*>(obj));
}

// These are the formats the pixel code knows. lv_canvas_get_px treats whatever is not RGB888 or L8
// as premultiplied, so a format added here needs a branch there.
bool format_supported(lv_color_format_t cf) {
    return cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8 || cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
}

// Copies the header and the data pointer but no pixels, so it has to run again whenever the canvas
// gets another buffer.
void show_buffer(lv_canvas_t* canvas) {
    lv_draw_buf_t* buf = canvas->draw_buf;
    canvas->dsc = lv_image_dsc_t{};
    canvas->dsc.header = buf->header;
    canvas->dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    canvas->dsc.data = buf->data;
    canvas->dsc.data_size = buf->data_size;
    /* Clear, then set again: the same descriptor address with new contents. */
    lv_image_set_src(&canvas->img.obj, nullptr);
    // The descriptor must be complete by now, since the image reads its size from it. The image
    // keeps the pointer, which is why dsc lives in the canvas record.
    lv_image_set_src(&canvas->img.obj, &canvas->dsc);
}

// Null means no buffer or a point outside it; in a buffer 10 wide, x runs from 0 to 9. Negative
// values are rejected before the casts to unsigned, which would turn them into huge ones.
uint8_t* pixel_at(lv_canvas_t* canvas, int32_t x, int32_t y) {
    lv_draw_buf_t* buf = canvas->draw_buf;
    if(buf == nullptr || x < 0 || y < 0 || x >= static_cast<int32_t>(buf->header.w) || y >= static_cast<int32_t>(buf->header.h)) {
        return nullptr;
    }
    return static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
}

// The premultiplied format replaces the pixel, bytes in the order blue, green, red, alpha: red 200
// at opacity 128 is stored as about 100 with alpha 128, and the old pixel is gone. The other
// formats carry no alpha, so there the opacity blends the colour with what the pixel already
// holds.
void write_px(lv_color_format_t cf, uint8_t* px, lv_color_t color, lv_opa_t opa) {
    if(cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) {
        lv_color32_t c = lv_color32_premultiply(lv_color32_make(color.red, color.green, color.blue, opa));
        px[0] = c.blue;
        px[1] = c.green;
        px[2] = c.red;
        px[3] = c.alpha;
        return;
    }
    lv_draw_sw_blend_pixel(px, cf, color, opa, LV_BLEND_MODE_NORMAL);
}

void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    // Null stands for a canvas without a buffer: the pixel and fill calls then do nothing, while
    // lv_canvas_init_layer asserts.
    as_canvas(obj)->draw_buf = nullptr;
}

} // namespace

extern "C" {

// No destructor of its own, as the canvas does not free pixel memory, whichever setter supplied
// it. The image class as base supplies the event handling.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The memory at buf must hold stride * h bytes, with the stride that lv_draw_buf_width_to_stride
// gives for w. Its real size cannot be checked here.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* canvas = as_canvas(obj);
    LV_ASSERT_NULL(buf);
    LV_ASSERT_MSG(w > 0 && h > 0, "lv_canvas: empty buffer");
    LV_ASSERT_MSG(format_supported(cf), "lv_canvas: RGB888, L8 or ARGB8888_PREMULTIPLIED only");
    uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf);
    lv_result_t res = lv_draw_buf_init(&canvas->own_buf, static_cast<uint32_t>(w), static_cast<uint32_t>(h), cf, stride, buf,
                                       stride * static_cast<uint32_t>(h));
    LV_ASSERT(res == LV_RESULT_OK);
    // Set before show_buffer, which copies the header into the image descriptor.
    if(cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) canvas->own_buf.header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
    canvas->draw_buf = &canvas->own_buf;
    show_buffer(canvas);
}

// Keeps the pointer and not a copy, so the lv_draw_buf_t itself must outlive its use here as well
// as its pixels.
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* canvas = as_canvas(obj);
    LV_ASSERT_NULL(draw_buf);
    LV_ASSERT_MSG(format_supported(static_cast<lv_color_format_t>(draw_buf->header.cf)),
                  "lv_canvas: RGB888, L8 or ARGB8888_PREMULTIPLIED only");
    canvas->draw_buf = draw_buf;
    show_buffer(canvas);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

const lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj) {
    return &as_canvas(obj)->dsc;
}

// Points outside the buffer are ignored. No redraw is requested, so after a batch of pixels the
// caller invalidates the object.
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = as_canvas(obj);
    uint8_t* px = pixel_at(canvas, x, y);
    if(px == nullptr) return;
    write_px(static_cast<lv_color_format_t>(canvas->draw_buf->header.cf), px, color, opa);
}

// Returns straight, not premultiplied, colour. A point outside the buffer gives transparent black,
// the same answer as for a fully transparent pixel.
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_canvas_t* canvas = as_canvas(obj);
    const uint8_t* px = pixel_at(canvas, x, y);
    if(px == nullptr) return lv_color32_make(0, 0, 0, 0);
    switch(static_cast<lv_color_format_t>(canvas->draw_buf->header.cf)) {
        case LV_COLOR_FORMAT_RGB888: return lv_color32_make(px[2], px[1], px[0], 255);
        case LV_COLOR_FORMAT_L8: return lv_color32_make(px[0], px[0], px[0], 255);
        default: break;
    }
    /* Premultiplied: divide the colour by alpha again. */
    uint32_t a = px[3];
    // Also keeps the division below from dividing by zero.
    if(a == 0) return lv_color32_make(0, 0, 0, 0);
    // Adding a / 2 rounds to nearest. A stored 100 with alpha 128 gives (25500 + 64) / 128 = 199,
    // so a colour written as 200 can come back one lower. The cap matters when a stored channel
    // exceeds its alpha: 200 with alpha 100 would give 510.
    auto straight = [a](uint8_t c) { return static_cast<uint8_t>(LV_MIN(255u, (c * 255u + a / 2) / a)); };
    return lv_color32_make(straight(px[2]), straight(px[1]), straight(px[0]), static_cast<uint8_t>(a));
}

// Goes through write_px, so a partial opacity blends over the old content in RGB888 and L8 but
// replaces it in the premultiplied format.
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = as_canvas(obj);
    lv_draw_buf_t* buf = canvas->draw_buf;
    if(buf == nullptr) return;
    auto cf = static_cast<lv_color_format_t>(buf->header.cf);
    for(uint32_t y = 0; y < buf->header.h; y++) {
        for(uint32_t x = 0; x < buf->header.w; x++) {
            write_px(cf, static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, x, y)), color, opa);
        }
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_canvas_t* canvas = as_canvas(obj);
    LV_ASSERT_NULL(layer);
    LV_ASSERT_MSG(canvas->draw_buf != nullptr, "lv_canvas: no buffer");
    lv_layer_init_from_buf(layer, canvas->draw_buf, nullptr);
}

// Only asks for a redraw; the layer is checked for null and not otherwise used.
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    LV_ASSERT_NULL(layer);
    lv_obj_invalidate(obj);
}

} // extern "C"
