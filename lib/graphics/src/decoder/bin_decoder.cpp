/*
 * "BIN": image descriptors in memory, drawn in place, and ".image" files from the card.
 */
#include "decoder/bin_file_i.h"
#include "decoder/builtin_decoders_i.h"

#include "graphics/log.h"
#include "graphics/mem.h"

namespace {

// Decides whether this decoder takes the source and fills in the header. bin_open does not repeat
// these checks for images in memory, so what it relies on has to be refused here.
lv_result_t bin_info(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    LV_UNUSED(decoder);
    if(dsc->src_type == LV_IMAGE_SRC_FILE) return bin_file_info(dsc, header);
    if(dsc->src_type != LV_IMAGE_SRC_VARIABLE) return LV_RESULT_INVALID;
    const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
    auto cf = static_cast<lv_color_format_t>(image->header.cf);
    if(!bin_decoder_format_is_drawable(cf)) return LV_RESULT_INVALID;
    *header = image->header;
    // A stride of 0 means rows without padding. The field has 16 bits, so a longer row is cut and
    // then fails the next check: 80000 bytes become 14464, which is below 80000.
    if(header->stride == 0) header->stride = lv_image_row_bytes(cf, header->w) & 0xFFFF;
    if(header->stride < lv_image_row_bytes(cf, header->w)) {
        LV_LOG_WARN("Image stride %u is below its row size %u", unsigned{header->stride},
                    static_cast<unsigned>(lv_image_row_bytes(cf, header->w)));
        return LV_RESULT_INVALID;
    }
    // Compared with the completed header, so the size needed includes a stride worked out above.
    if(image->data == nullptr || image->data_size < lv_image_data_bytes(header)) {
        LV_LOG_WARN("Image descriptor too small: %lu bytes, %lu needed", static_cast<unsigned long>(image->data_size),
                    static_cast<unsigned long>(lv_image_data_bytes(header)));
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

lv_result_t bin_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    if(dsc->src_type == LV_IMAGE_SRC_FILE) return bin_file_open(dsc);
    const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
    /* A view of the descriptor's pixels; only the view is ours. */
    auto* view = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    // Taken from dsc, not from the image, whose own stride may be 0.
    view->header = dsc->header;
    // The pixels belong to the descriptor, so the view must not be marked as owning them.
    view->header.flags &= ~LV_IMAGE_FLAGS_ALLOCATED;
    view->data = const_cast<uint8_t*>(image->data);
    view->data_size = image->data_size;
    // Kept here for bin_close to free.
    dsc->user_data = view;
    auto cf = static_cast<lv_color_format_t>(view->header.cf);
    if(lv_color_format_is_indexed(cf)) {
        // The palette sits at the start of the data, 4 bytes an entry: 1024 bytes make 256
        // colours.
        dsc->palette = reinterpret_cast<const lv_color32_t*>(image->data);
        dsc->palette_size = lv_image_palette_bytes(cf) / 4;
    }
    dsc->decoded = lv_image_decoder_post_process(dsc, view);
    return LV_RESULT_OK;
}

// For an image in memory this frees the view alone; the pixels stay with their descriptor.
void bin_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    lv_free(dsc->user_data);
    dsc->user_data = nullptr;
}

} // namespace

// A list of accepted formats: one that is not named here is refused by bin_info before any size is
// worked out from it.
bool bin_decoder_format_is_drawable(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A1: case LV_COLOR_FORMAT_A2: case LV_COLOR_FORMAT_A4: case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_L8: case LV_COLOR_FORMAT_RGB888: case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: case LV_COLOR_FORMAT_RGB565: case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8: case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
            return true;
        default:
            return false;
    }
}

// The three callbacks belong together: bin_info accepts, bin_open builds on the header, and
// bin_close releases what bin_open left in user_data.
lv_image_decoder_t* builtin_bin_decoder_create(void) {
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    decoder->name = "BIN";
    decoder->info_cb = bin_info;
    decoder->open_cb = bin_open;
    decoder->close_cb = bin_close;
    return decoder;
}
