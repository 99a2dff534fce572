/*
 * Draw buffers.
 */
#include "graphics/draw_buf.h"

#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

extern "C" {

// Sets up pixel buffers, finds the address of a pixel and zeroes regions. A descriptor either
// wraps memory that the caller supplies (init) or comes from the heap together with its pixels
// (create), and the ALLOCATED flag tells destroy which of the two it has. A stride of 0 means
// tightly packed rows: the bits of a row rounded up to whole bytes, so 10 pixels of 1 bit take (10
// + 7) / 8 = 2 bytes.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    return (w * lv_color_format_get_bpp(cf) + 7u) / 8u;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    LV_ASSERT_NULL(draw_buf);
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // Checked before the memset, so a rejected call leaves the descriptor as it was.
    if(data == nullptr || data_size < stride * h) return LV_RESULT_INVALID;
    std::memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data = static_cast<uint8_t*>(data);
    draw_buf->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    uint32_t size = stride * h;
    void* data = lv_malloc_zeroed(size);
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    // Set after init, which zeroes the whole descriptor and would wipe the pointer and the flag
    // that destroy depends on.
    buf->unaligned_data = data;
    buf->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    return buf;
}

// Frees the descriptor in both cases, so it must itself come from lv_malloc even when its pixels
// are borrowed.
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if(draw_buf == nullptr) return;
    if(draw_buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    uint32_t bpp = lv_color_format_get_bpp(static_cast<lv_color_format_t>(buf->header.cf));
    // Below 8 bits a pixel this is the byte that holds the pixel: x = 10 at 1 bit gives byte 1,
    // and the caller has to pick the bit.
    return buf->data + y * buf->header.stride + (x * bpp) / 8u;
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area) {
    if(area == nullptr) {
        std::memset(draw_buf->data, 0, draw_buf->header.stride * draw_buf->header.h);
        return;
    }
    lv_area_t full{0, 0, static_cast<int32_t>(draw_buf->header.w) - 1, static_cast<int32_t>(draw_buf->header.h) - 1};
    lv_area_t a;
    // The area counts from the buffer's own top left pixel. Parts outside the buffer are cut off,
    // which keeps the casts to unsigned below from seeing a negative value.
    if(!lv_area_intersect(&a, area, &full)) return;
    uint32_t bpp = lv_color_format_get_bpp(static_cast<lv_color_format_t>(draw_buf->header.cf));
    LV_ASSERT_MSG(bpp >= 8, "graphics: clearing part of a buffer needs whole-byte pixels");
    for(int32_t y = a.y1; y <= a.y2; y++)
        std::memset(lv_draw_buf_goto_xy(draw_buf, static_cast<uint32_t>(a.x1), static_cast<uint32_t>(y)), 0,
                    static_cast<size_t>(lv_area_get_width(&a)) * bpp / 8u);
}

bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag) {
    // Compares with the whole mask, so a value of several bits counts as set only when all of them
    // are.
    return (draw_buf->header.flags & flag) == static_cast<uint32_t>(flag);
}

void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag) { draw_buf->header.flags |= flag; }

void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag) {
    draw_buf->header.flags &= ~static_cast<uint32_t>(flag);
}

} // extern "C"
