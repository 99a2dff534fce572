/*
 * Image sources and the sizes of image data.
 */
#include "graphics/image_dsc.h"

extern "C" {

// Tells what kind of image source a pointer is from its first byte alone, and works out how many
// bytes image data takes. The total is built from the row and palette sizes, so these must agree.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if(src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    auto first = *static_cast<const uint8_t*>(src);
    if(first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    if(first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    return LV_IMAGE_SRC_UNKNOWN;
}

// Rounds up to whole bytes: 10 pixels at 1 bit take (10 + 7) / 8 = 2.
uint32_t lv_image_row_bytes(lv_color_format_t cf, uint32_t w) {
    return (w * lv_color_format_get_bpp(cf) + 7) / 8;
}

uint32_t lv_image_palette_bytes(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1: return 4u * 2;
        case LV_COLOR_FORMAT_I2: return 4u * 4;
        case LV_COLOR_FORMAT_I4: return 4u * 16;
        case LV_COLOR_FORMAT_I8: return 4u * 256;
        default: return 0;
    }
}

uint32_t lv_image_data_bytes(const lv_image_header_t* header) {
    auto cf = static_cast<lv_color_format_t>(header->cf);
    // A zero stride means tightly packed rows.
    uint32_t stride = header->stride != 0 ? header->stride : lv_image_row_bytes(cf, header->w);
    uint32_t bytes = lv_image_palette_bytes(cf) + stride * header->h;
    if(cf == LV_COLOR_FORMAT_RGB565A8) bytes += stride / 2 * header->h;
    return bytes;
}

} // extern "C"
