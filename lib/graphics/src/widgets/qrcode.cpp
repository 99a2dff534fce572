/*
 * The QR code widget over libqrencode.
 */
#include "graphics/qrcode.h"

#include "graphics/log.h"
#include "graphics/mem.h"
#include "widgets/canvas_i.h"

#include <qrencode.h>

#include <cstring>

namespace {

// Draws a QR code into a square canvas buffer that the widget owns. The widget keeps its own copy
// of the payload and both colours, so each setter changes one of them and then rebuilds the whole
// picture through redraw(). That function clears the canvas, encodes the bytes and paints every
// module as a block of pixels. The module count is nonzero only after a drawing that succeeded.
constexpr int32_t kDefaultSize = 100;

struct lv_qrcode_t {
    // Must stay first: as_qrcode() and the class callbacks cast the lv_obj_t pointer straight to
    // this struct.
    lv_canvas_t canvas;
    lv_draw_buf_t* buf;
    lv_color_t dark;
    lv_color_t light;
    uint8_t* data;       /* the last data, to draw again after a change of size or colour */
    uint32_t data_len;
    int32_t modules;
};

lv_qrcode_t* as_qrcode(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_qrcode_class), "lv_qrcode: not a QR code");
    return reinterpret_cast<lv_qrcode_t*>(const_cast<lv_obj_t*>(obj));
}

QRcode* encode(const uint8_t* data, uint32_t len) {
    // A zero byte would end a C string early, so data holding one goes to the encoder call that
    // takes an explicit length.
    if(std::memchr(data, 0, len) == nullptr) {
        /* Text: let the encoder pick numeric and alphanumeric modes where they are shorter. */
        auto* text = static_cast<char*>(lv_malloc(len + 1));
        std::memcpy(text, data, len);
        text[len] = '\0';
        // Version 0 lets the library choose the smallest symbol that fits, and the last argument
        // keeps lower-case letters as they are.
        QRcode* code = QRcode_encodeString(text, 0, QR_ECLEVEL_L, QR_MODE_8, 1);
        lv_free(text);
        return code;
    }
    return QRcode_encodeData(static_cast<int>(len), data, 0, QR_ECLEVEL_L);
}

lv_result_t redraw(lv_qrcode_t* qr) {
    lv_obj_t* obj = &qr->canvas.img.obj;
    lv_canvas_fill_bg(obj, qr->light, LV_OPA_COVER);
    // Cleared before anything can fail, so every early return leaves the canvas in the plain light
    // colour with a count of 0.
    qr->modules = 0;
    if(qr->data == nullptr || qr->data_len == 0) return LV_RESULT_INVALID;
    QRcode* code = encode(qr->data, qr->data_len);
    if(code == nullptr) {
        LV_LOG_WARN("QR code: %u bytes cannot be encoded", static_cast<unsigned>(qr->data_len));
        return LV_RESULT_INVALID;
    }
    const int32_t size = static_cast<int32_t>(qr->buf->header.w);
    const int32_t modules = code->width;
    // Modules get a whole number of pixels, so all are equally wide. With size 100 and 21 modules
    // the scale is 4, the code covers 84 pixels and the margin is 8 on each side. With size 20 the
    // scale is 0 and nothing is drawn.
    const int32_t scale = size / modules;
    lv_result_t result = LV_RESULT_INVALID;
    if(scale < 1) {
        LV_LOG_WARN("QR code: %d modules do not fit %d pixels", static_cast<int>(modules), static_cast<int>(size));
    } else {
        const int32_t margin = (size - modules * scale) / 2;
        for(int32_t my = 0; my < modules; my++) {
            for(int32_t mx = 0; mx < modules; mx++) {
                // The lowest bit of a module's byte is its colour, 1 for dark; the other bits
                // describe its role in the symbol. Light modules are already there from the
                // background fill.
                if(!(code->data[my * modules + mx] & 1)) continue;
                for(int32_t y = 0; y < scale; y++)
                    for(int32_t x = 0; x < scale; x++)
                        lv_canvas_set_px(obj, margin + mx * scale + x, margin + my * scale + y, qr->dark, LV_OPA_COVER);
            }
        }
        qr->modules = modules;
        result = LV_RESULT_OK;
    }
    QRcode_free(code);
    lv_obj_invalidate(obj);
    return result;
}

void set_size(lv_qrcode_t* qr, int32_t size) {
    // The canvas is moved to the new buffer before the old one is destroyed, so it does not point
    // at freed memory in between. The new pixels hold no code yet, so callers follow with
    // redraw().
    lv_draw_buf_t* old = qr->buf;
    qr->buf = lv_draw_buf_create(static_cast<uint32_t>(size), static_cast<uint32_t>(size), LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(&qr->canvas.img.obj, qr->buf);
    if(old != nullptr) lv_draw_buf_destroy(old);
}

void qrcode_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* qr = reinterpret_cast<lv_qrcode_t*>(obj);
    qr->dark = lv_color_black();
    qr->light = lv_color_white();
    // Relies on the object's memory arriving zeroed: set_size() reads buf as the old buffer, and
    // redraw() tests data for null.
    set_size(qr, kDefaultSize);
    redraw(qr);
}

void qrcode_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* qr = reinterpret_cast<lv_qrcode_t*>(obj);
    // Detaches the image source first, so the base class holds no pointer to the buffer destroyed
    // next.
    lv_image_set_src(obj, nullptr);
    lv_draw_buf_destroy(qr->buf);
    qr->buf = nullptr;
    lv_free(qr->data);
    qr->data = nullptr;
}

} // namespace

extern "C" {

const lv_obj_class_t lv_qrcode_class = {
    .base_class = &lv_canvas_class,
    .constructor_cb = qrcode_constructor,
    .destructor_cb = qrcode_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "qrcode",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    lv_qrcode_t* qr = as_qrcode(obj);
    LV_ASSERT_MSG(size > 0, "lv_qrcode: size must be positive");
    set_size(qr, size);
    redraw(qr);
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    lv_qrcode_t* qr = as_qrcode(obj);
    qr->dark = color;
    redraw(qr);
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    lv_qrcode_t* qr = as_qrcode(obj);
    qr->light = color;
    redraw(qr);
}

// Copies the bytes, so the caller may reuse its buffer afterwards. A length of 0 drops the old
// data and blanks the canvas, and returns LV_RESULT_INVALID just as a failed encoding does.
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    lv_qrcode_t* qr = as_qrcode(obj);
    LV_ASSERT(data != nullptr || data_len == 0);
    lv_free(qr->data);
    qr->data = nullptr;
    qr->data_len = data_len;
    if(data_len > 0) {
        qr->data = static_cast<uint8_t*>(lv_malloc(data_len));
        std::memcpy(qr->data, data, data_len);
    }
    return redraw(qr);
}

int32_t lv_qrcode_get_module_count(const lv_obj_t* obj) {
    return as_qrcode(obj)->modules;
}

} // extern "C"
