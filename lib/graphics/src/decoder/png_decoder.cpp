/*
 * "PNG": PNG files and PNG data in memory, through libpng, to ARGB8888.
 */
#include "decoder/builtin_decoders_i.h"

#include "graphics/log.h"
#include "graphics/mem.h"

#include <png.h>

#include <cstring>
#include <strings.h>

namespace {

// Lets the image decoder read PNGs in two steps that meet in the image header. The info step
// checks only the first 24 bytes and fills in size, format and stride without decompressing
// anything. The open step then fetches the complete data, has libpng decode it into a new draw
// buffer, and accepts it only if its size matches the header from the info step. Data in memory is
// used in place, while a file is loaded into a temporary block that the open step frees.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
/* The signature, the IHDR chunk's length and type, then width and height (big-endian). */
constexpr uint32_t kHeadBytes = 24;
/* PNG files on the card are small pictures; this bounds what a damaged one can make us read. */
constexpr uint32_t kMaxFileSize = 8u * 1024u * 1024u;
// With both sides at 4096, the pixel bytes come to 4096 * 4 * 4096 = 67108864, so the 32-bit size
// products in this decoder cannot overflow.
constexpr uint32_t kMaxSide = 4096;

// Each byte is widened before its shift, so a top byte of 0x80 or more does not land in a sign
// bit. The bytes 00 00 01 40 give 320.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

/* Size from the first 24 bytes; false when they are not a PNG head. */
bool parse_head(const uint8_t* head, uint32_t size, lv_image_header_t* header) {
    // The length test has to come first, because the comparisons and the two size reads reach up
    // to byte 23 of head.
    if(size < kHeadBytes || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    uint32_t w = be32(head + 16), h = be32(head + 20);
    if(w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
    *header = lv_image_header_t{};
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    header->stride = w * 4;
    return true;
}

// Returns the descriptor only for raw, still encoded data in memory. A null result sends both
// callers on to treat the source as a file.
const lv_image_dsc_t* memory_png(const lv_image_decoder_dsc_t* dsc) {
    if(dsc->src_type != LV_IMAGE_SRC_VARIABLE) return nullptr;
    const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
    if(image->header.cf != LV_COLOR_FORMAT_RAW_ALPHA && image->header.cf != LV_COLOR_FORMAT_RAW) return nullptr;
    if(image->data == nullptr || image->data_size < kHeadBytes) return nullptr;
    return image;
}

bool has_png_extension(const char* path) {
    const char* ext = lv_fs_get_ext(path);
    return strcasecmp(ext, "png") == 0;
}

lv_result_t png_info_step(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    LV_UNUSED(decoder);
    if(const lv_image_dsc_t* image = memory_png(dsc)) {
        return parse_head(image->data, image->data_size, header) ? LV_RESULT_OK : LV_RESULT_INVALID;
    }
    if(dsc->src_type != LV_IMAGE_SRC_FILE || !has_png_extension(static_cast<const char*>(dsc->src))) return LV_RESULT_INVALID;
    uint8_t head[kHeadBytes];
    uint32_t got = 0;
    // A file shorter than the head can still read without an error, so the count goes to
    // parse_head, which refuses fewer than 24 bytes.
    if(lv_fs_read(&dsc->file, head, kHeadBytes, &got) != LV_FS_RES_OK) return LV_RESULT_INVALID;
    return parse_head(head, got, header) ? LV_RESULT_OK : LV_RESULT_INVALID;
}

/* The whole file, lv_malloc'd; NULL when it cannot be read. */
uint8_t* read_file(const char* path, uint32_t* size) {
    lv_fs_file_t file;
    if(lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return nullptr;
    uint8_t* bytes = nullptr;
    uint32_t used = 0;
    lv_fs_res_t res = LV_FS_RES_OK;
    // The file length is not asked for; the buffer grows by 4096, 8192 and so on up to 65536 bytes
    // per pass. A 5000-byte file fills the first 4096, then gets 904 of the next 8192 and stops.
    for(uint32_t chunk = 4096;; chunk = chunk < 65536 ? chunk * 2 : chunk) {
        // The limit applies to the buffer about to be requested, not to the bytes read so far,
        // which also keeps the sum far from wrapping.
        if(used + chunk > kMaxFileSize) {
            res = LV_FS_RES_OUT_OF_MEM;
            break;
        }
        auto* grown = static_cast<uint8_t*>(lv_malloc_try(used + chunk));
        if(grown == nullptr) {
            LV_LOG_ERROR("Out of memory: reading %s needs %lu bytes", path, static_cast<unsigned long>(used + chunk));
            res = LV_FS_RES_OUT_OF_MEM;
            break;
        }
        // The old block is released only after its contents are copied. If the allocation above
        // fails, bytes still owns the earlier data and is freed after the loop.
        if(bytes != nullptr) std::memcpy(grown, bytes, used);
        lv_free(bytes);
        bytes = grown;
        uint32_t got = 0;
        res = lv_fs_read(&file, bytes + used, chunk, &got);
        used += got;
        // A short read marks the end of the file. A file of exactly 4096 bytes therefore needs a
        // second pass that reads nothing.
        if(res != LV_FS_RES_OK || got < chunk) break;
    }
    lv_fs_close(&file);
    if(res != LV_FS_RES_OK) {
        lv_free(bytes);
        return nullptr;
    }
    *size = used;
    return bytes;
}

lv_result_t png_open_step(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint8_t* file_bytes = nullptr;
    if(const lv_image_dsc_t* image = memory_png(dsc)) {
        data = image->data;
        size = image->data_size;
    } else {
        file_bytes = read_file(static_cast<const char*>(dsc->src), &size);
        if(file_bytes == nullptr) {
            LV_LOG_WARN("PNG %s: cannot read the file", static_cast<const char*>(dsc->src));
            return LV_RESULT_INVALID;
        }
        data = file_bytes;
    }

    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    lv_result_t result = LV_RESULT_INVALID;
    bool no_memory = false;
    // The buffer must agree with the size already announced in dsc->header, so a picture whose
    // decoded size differs is refused before any pixels are allocated.
    if(png_image_begin_read_from_memory(&png, data, size) != 0 && png.width == dsc->header.w && png.height == dsc->header.h) {
        /* BGRA bytes are the ARGB8888 layout of this library. */
        png.format = PNG_FORMAT_BGRA;
        lv_draw_buf_t* buf = decoder_buffer_try_create(png.width, png.height, LV_COLOR_FORMAT_ARGB8888, png.width * 4,
                                                       png.width * 4 * png.height);
        no_memory = buf == nullptr;
        if(no_memory) {
            /* Reported by the buffer's maker. */
        } else if(png_image_finish_read(&png, nullptr, buf->data, static_cast<png_int_32>(buf->header.stride), nullptr) != 0) {
            buf->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
            dsc->decoded = lv_image_decoder_post_process(dsc, buf);
            result = LV_RESULT_OK;
        } else {
            lv_draw_buf_destroy(buf);
        }
    }
    if(result != LV_RESULT_OK && !no_memory) {
        // libpng leaves its message empty when it had no complaint itself, which is the case when
        // only the size comparison failed.
        LV_LOG_WARN("PNG decode failed: %s", png.message[0] != '\0' ? png.message : "bad size");
        dsc->error_msg = "PNG decode failed";
    }
    png_image_free(&png);
    // libpng reads straight from these bytes until the decode ends, so they can go only now. For
    // data in memory the pointer is null and the caller's bytes stay untouched.
    lv_free(file_bytes);
    return result;
}

} // namespace

lv_image_decoder_t* builtin_png_decoder_create(void) {
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    decoder->name = "PNG";
    decoder->info_cb = png_info_step;
    decoder->open_cb = png_open_step;
    return decoder;
}
