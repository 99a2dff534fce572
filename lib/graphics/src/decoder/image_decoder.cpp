/*
 * The decoder list, the info and open steps, and post-processing.
 */
#include "graphics/image_decoder.h"

#include "decoder/builtin_decoders_i.h"
#include "decoder/image_cache_i.h"
#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

namespace {

// Finds a decoder for an image source, runs it and hands the pixels to the caller through a
// descriptor. Opening tries the cache first; on a miss it asks the listed decoders in turn for the
// header, then lets the one that accepts decode, and offers the result to the cache. The ALLOCATED
// flag on a buffer decides who frees it: flagged buffers go to the cache or are destroyed on
// close, others stay with their owner. Each successful open needs one close, and the decoder list
// and cache live until deinit.
lv_image_decoder_t* first_decoder = nullptr;
bool builtins_made = false;

/* Finds the decoder that takes dsc->src and fills dsc->header. */
lv_image_decoder_t* find_decoder(lv_image_decoder_dsc_t* dsc) {
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        // This handle serves the info step only and is closed below, so an open callback that
        // reads a file opens it for itself, as bin_file_open does.
        if(lv_fs_open(&dsc->file, static_cast<const char*>(dsc->src), LV_FS_MODE_RD) != LV_FS_RES_OK) return nullptr;
    }
    lv_image_decoder_t* found = nullptr;
    for(lv_image_decoder_t* d = first_decoder; d != nullptr && found == nullptr; d = d->next) {
        if(d->info_cb == nullptr) continue;
        // The previous decoder may have moved the position (bin_file_info reads 12 bytes), so each
        // one starts from the beginning.
        if(dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
        // A fresh header for each decoder keeps values written by one that then refused the source
        // out of dsc->header.
        lv_image_header_t header{};
        if(d->info_cb(d, dsc, &header) == LV_RESULT_OK) {
            dsc->header = header;
            found = d;
        }
    }
    if(dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_close(&dsc->file);
    return found;
}

bool owned_by_library(const lv_draw_buf_t* buf) {
    return buf != nullptr && (buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) != 0;
}

} // namespace

lv_draw_buf_t* decoder_buffer_try_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride, uint32_t bytes) {
    // Pixels are asked for softly because their size comes from the image; failing here is a
    // normal outcome that callers must check for.
    void* data = lv_malloc_try(bytes);
    if(data == nullptr) {
        LV_LOG_ERROR("Out of memory: a %lux%lu image needs %lu bytes", static_cast<unsigned long>(w),
                     static_cast<unsigned long>(h), static_cast<unsigned long>(bytes));
        return nullptr;
    }
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    lv_draw_buf_init(buf, w, h, cf, stride, data, bytes);
    buf->unaligned_data = data;
    // This flag is what owned_by_library tests; without it the buffer would be neither cached nor
    // destroyed on close.
    buf->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    return buf;
}

extern "C" {

lv_image_decoder_t* lv_image_decoder_create(void) {
    auto* decoder = static_cast<lv_image_decoder_t*>(lv_malloc_zeroed(sizeof(lv_image_decoder_t)));
    // Appended at the tail, so decoders are asked in the order they were created and an earlier
    // one wins when two accept the same source.
    lv_image_decoder_t** tail = &first_decoder;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = decoder;
    return decoder;
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    LV_ASSERT_NULL(decoder);
    for(lv_image_decoder_t** p = &first_decoder; *p != nullptr; p = &(*p)->next) {
        if(*p == decoder) {
            *p = decoder->next;
            break;
        }
    }
    // Cached entries hold this pointer, and a later cache hit would hand it out, so they are
    // dropped before the decoder is freed.
    image_cache_forget_decoder(decoder);
    lv_free(decoder);
}

lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* prev) {
    return prev == nullptr ? first_decoder : prev->next;
}

lv_image_decoder_t* lv_image_decoder_get_by_name(const char* name) {
    LV_ASSERT_NULL(name);
    for(lv_image_decoder_t* d = first_decoder; d != nullptr; d = d->next)
        if(d->name != nullptr && std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->info_cb = info_cb;
}

void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->open_cb = open_cb;
}

void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->close_cb = close_cb;
}

// Asks the decoders directly without looking in the cache or decoding pixels. On failure the
// caller's header is left zeroed.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    LV_ASSERT_NULL(header);
    *header = lv_image_header_t{};
    lv_image_decoder_dsc_t dsc{};
    dsc.src = src;
    dsc.src_type = lv_image_src_get_type(src);
    if(dsc.src_type != LV_IMAGE_SRC_FILE && dsc.src_type != LV_IMAGE_SRC_VARIABLE) return LV_RESULT_INVALID;
    if(find_decoder(&dsc) == nullptr) return LV_RESULT_INVALID;
    *header = dsc.header;
    return LV_RESULT_OK;
}

// Clears dsc before reading args, so args must not point into dsc. On failure dsc is left without
// pixels and closing it does nothing.
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args) {
    LV_ASSERT_NULL(dsc);
    *dsc = lv_image_decoder_dsc_t{};
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if(args != nullptr) dsc->args = *args;
    if(dsc->src_type != LV_IMAGE_SRC_FILE && dsc->src_type != LV_IMAGE_SRC_VARIABLE) return LV_RESULT_INVALID;

    // Dropped before the lookup, so that the lookup misses and the source is decoded anew.
    if(dsc->args.flush_cache) lv_image_cache_drop(src);
    if(!dsc->args.no_cache) {
        if(lv_image_cache_entry_t* entry = image_cache_find(src, dsc->src_type)) {
            // decoder_opened stays false on a hit: this descriptor never ran the open callback, so
            // its close must not run the close callback.
            dsc->cache_entry = entry;
            dsc->decoder = image_cache_entry_decoder(entry);
            dsc->decoded = image_cache_entry_decoded(entry);
            dsc->header = dsc->decoded->header;
            dsc->palette = image_cache_entry_palette(entry, &dsc->palette_size);
            return LV_RESULT_OK;
        }
    }

    lv_image_decoder_t* decoder = find_decoder(dsc);
    if(decoder == nullptr || decoder->open_cb == nullptr) return LV_RESULT_INVALID;
    dsc->decoder = decoder;
    if(decoder->open_cb(decoder, dsc) != LV_RESULT_OK || dsc->decoded == nullptr) {
        // Ownership is read before close_cb, which may free or change what dsc->decoded points to.
        // A callback that reports success without pixels also ends here.
        auto* owned = owned_by_library(dsc->decoded) ? const_cast<lv_draw_buf_t*>(dsc->decoded) : nullptr;
        if(decoder->close_cb != nullptr) decoder->close_cb(decoder, dsc);
        if(owned != nullptr) lv_draw_buf_destroy(owned);
        *dsc = lv_image_decoder_dsc_t{};
        return LV_RESULT_INVALID;
    }
    dsc->decoder_opened = true;
    // The decoded format can differ from the stored one: an I4 file may have been expanded to
    // ARGB8888, so the header must describe the pixels actually handed out.
    dsc->header = dsc->decoded->header;
    if(owned_by_library(dsc->decoded) && !dsc->args.no_cache) {
        // The cache takes the buffer along with its palette pointer. If it returns NULL,
        // cache_entry stays empty and close destroys the buffer itself.
        dsc->cache_entry = image_cache_add(src, dsc->src_type, decoder, const_cast<lv_draw_buf_t*>(dsc->decoded),
                                           dsc->palette, dsc->palette_size);
    }
    return LV_RESULT_OK;
}

void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    // Makes closing harmless after a failed open or a second time, since both leave dsc cleared.
    if(dsc->decoded == nullptr) return;
    /* Decide before the decoder's close: it may free a view that dsc->decoded points to. */
    auto* owned = owned_by_library(dsc->decoded) ? const_cast<lv_draw_buf_t*>(dsc->decoded) : nullptr;
    if(dsc->decoder_opened && dsc->decoder != nullptr && dsc->decoder->close_cb != nullptr) {
        dsc->decoder->close_cb(dsc->decoder, dsc);
    }
    // A cached buffer may be open elsewhere, so only the reference is given back; destroying it
    // here as well would free it twice.
    if(dsc->cache_entry != nullptr) image_cache_release(dsc->cache_entry);
    else if(owned != nullptr) lv_draw_buf_destroy(owned);
    *dsc = lv_image_decoder_dsc_t{};
}

// May return a different buffer from the one passed in, so the caller must store the result.
lv_draw_buf_t* lv_image_decoder_post_process(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded) {
    LV_ASSERT_NULL(dsc);
    if(decoded == nullptr || !dsc->args.premultiply) return decoded;
    auto cf = static_cast<lv_color_format_t>(decoded->header.cf);
    // Indexed and alpha-only pixels hold no colour channels to multiply, and pixels already
    // premultiplied would darken if multiplied again.
    if(!lv_color_format_has_alpha(cf) || lv_color_format_is_indexed(cf) || lv_color_format_is_alpha_only(cf) ||
       (decoded->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) || cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) {
        return decoded;
    }
    if(!owned_by_library(decoded) && !(decoded->header.flags & LV_IMAGE_FLAGS_MODIFIABLE)) {
        /* Borrowed pixels (an image descriptor) stay untouched: premultiply a copy. */
        lv_draw_buf_t* copy = lv_draw_buf_create(decoded->header.w, decoded->header.h, cf, decoded->header.stride);
        // The two buffers may differ in size; copying the smaller amount stays inside both.
        std::memcpy(copy->data, decoded->data, decoded->data_size < copy->data_size ? decoded->data_size : copy->data_size);
        // The copy belongs to the library, so that open can cache it and close can destroy it.
        copy->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
        decoded = copy;
    }
    lv_draw_buf_premultiply(decoded);
    return decoded;
}

void lv_draw_buf_premultiply(lv_draw_buf_t* buf) {
    LV_ASSERT_NULL(buf);
    auto cf = static_cast<lv_color_format_t>(buf->header.cf);
    if(buf->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED || cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) return;
    const uint32_t w = buf->header.w, h = buf->header.h, stride = buf->header.stride;
    // Adding 127 rounds to nearest: colour 200 at alpha 127 gives 25527 / 255 = 100, where plain
    // division would give 99.
    auto mul = [](uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); };
    // Scales the 5, 6 and 5 bit channels in place, low byte first, rounding down. White 0xFFFF at
    // alpha 128 becomes 15, 31 and 15, packed as 0x7BEF.
    auto mul565 = [&](uint8_t* p, uint32_t a) {
        uint32_t v = p[0] | (p[1] << 8);
        uint32_t r = ((v >> 11) & 0x1F) * a / 255, g = ((v >> 5) & 0x3F) * a / 255, b = (v & 0x1F) * a / 255;
        v = (r << 11) | (g << 5) | b;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    for(uint32_t y = 0; y < h; y++) {
        uint8_t* row = buf->data + y * stride;
        for(uint32_t x = 0; x < w; x++) {
            if(cf == LV_COLOR_FORMAT_ARGB8888) {
                uint8_t* p = row + x * 4;
                p[0] = mul(p[0], p[3]);
                p[1] = mul(p[1], p[3]);
                p[2] = mul(p[2], p[3]);
            } else if(cf == LV_COLOR_FORMAT_ARGB8565) {
                uint8_t* p = row + x * 3;
                mul565(p, p[2]);
            } else if(cf == LV_COLOR_FORMAT_RGB565A8) {
                // The alpha plane follows all colour rows, with half their stride. For stride 200
                // and height 50, pixel x 3, y 2 has its alpha at 10000 + 200 + 3 = 10203.
                uint8_t a = buf->data[h * stride + y * (stride / 2) + x];
                mul565(row + x * 2, a);
            } else {
                // Other formats leave at the first pixel, unchanged and without the premultiplied
                // flag.
                return;
            }
        }
    }
    if(cf == LV_COLOR_FORMAT_ARGB8888) buf->header.cf = LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
    // Set once all rows are done; the check at the top then turns a repeated call into a no-op.
    buf->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
}

void lv_image_decoder_init(void) {
    if(builtins_made) return;
    builtins_made = true;
    builtin_bin_decoder_create();
    builtin_png_decoder_create();
}

void lv_image_decoder_deinit(void) {
    // The cache goes first, so no entry is left pointing to a freed decoder.
    image_cache_deinit();
    while(first_decoder != nullptr) {
        lv_image_decoder_t* next = first_decoder->next;
        lv_free(first_decoder);
        first_decoder = next;
    }
    builtins_made = false;
}

} // extern "C"
