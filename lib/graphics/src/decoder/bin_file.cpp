/*
 * ".image" files: the 12-byte image header, an optional palette, then the pixel rows.
 *
 * Everything in the file is outside input: width, height and stride are checked against each
 * other and against the file's size before a buffer is made, so a damaged header cannot make us
 * read past what we allocated. A small file can still promise a large picture (a 1-bit one
 * expands 32 times): the buffer is asked of the heap softly, and a picture it cannot hold is
 * refused.
 */
#include "decoder/bin_file_i.h"

#include "decoder/builtin_decoders_i.h"

#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderBytes = 12;
/* method, compressed size, decompressed size: after the image header of a compressed file. */
constexpr uint32_t kCompressionHeaderBytes = 12;
enum : uint32_t { kCompressNone = 0, kCompressRle = 1, kCompressLz4 = 2 };

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool has_image_extension(const void* src) {
    return std::strcmp(lv_fs_get_ext(static_cast<const char*>(src)), "image") == 0;
}

/* The header's format byte can be anything: compared as a number until it is known. */
bool is_decodable(uint32_t code) {
    return code >= LV_COLOR_FORMAT_I1 && code <= LV_COLOR_FORMAT_RGB565A8;
}

/* Reads exactly len bytes; false on an error or a short read (what was got goes to *got). */
bool read_exact(lv_fs_file_t* file, void* buf, uint32_t len, lv_fs_res_t* res, uint32_t* got) {
    *got = 0;
    *res = lv_fs_read(file, buf, len, got);
    return *res == LV_FS_RES_OK && *got == len;
}

lv_result_t file_size(lv_fs_file_t* file, uint32_t* size) {
    if(lv_fs_seek(file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK || lv_fs_tell(file, size) != LV_FS_RES_OK) {
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

/* The header's sizes against each other and the file: the bytes of pixel data it promises
 * (palette and alpha plane included) must be in the file after the header. */
lv_result_t check_sizes(const lv_image_header_t& header, uint32_t size) {
    auto cf = static_cast<lv_color_format_t>(header.cf);
    if(header.w == 0 || header.h == 0) {
        LV_LOG_WARN("Image size is empty: %ux%u", unsigned{header.w}, unsigned{header.h});
        return LV_RESULT_INVALID;
    }
    uint32_t row = lv_image_row_bytes(cf, header.w);
    if(header.stride < row) {
        LV_LOG_WARN("Image stride %u is below its row size %u", unsigned{header.stride}, static_cast<unsigned>(row));
        return LV_RESULT_INVALID;
    }
    uint64_t needed = uint64_t{lv_image_palette_bytes(cf)} + uint64_t{header.stride} * header.h;
    if(cf == LV_COLOR_FORMAT_RGB565A8) needed += uint64_t{header.stride / 2u} * header.h;
    if(size < kHeaderBytes || size - kHeaderBytes < needed) {
        LV_LOG_WARN("Image data is shorter than its header says: %lu < %llu", static_cast<unsigned long>(size),
                    static_cast<unsigned long long>(needed + kHeaderBytes));
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

/* Compressed files are recognised and refused: this build has no decompressor. */
lv_result_t refuse_compressed(lv_fs_file_t* file, uint32_t size) {
    uint8_t head[kCompressionHeaderBytes];
    lv_fs_res_t res;
    uint32_t got;
    lv_fs_seek(file, kHeaderBytes, LV_FS_SEEK_SET);
    if(!read_exact(file, head, sizeof head, &res, &got)) {
        LV_LOG_WARN("Read file header failed: %d with len: %lu, expected: %zu", static_cast<int>(res),
                    static_cast<unsigned long>(got), sizeof head);
    } else {
        uint32_t method = le32(head), compressed = le32(head + 4);
        uint32_t available = size - kHeaderBytes - kCompressionHeaderBytes; /* the read above bounds size */
        if(compressed != available) {
            LV_LOG_WARN("Compressed size mismatch: %lu != %lu", static_cast<unsigned long>(compressed),
                        static_cast<unsigned long>(available));
        } else if(method == kCompressRle) {
            LV_LOG_WARN("RLE decompress is not enabled");
        } else if(method == kCompressLz4) {
            LV_LOG_WARN("LZ4 decompress is not enabled");
        } else {
            LV_LOG_WARN("Unknown compression method: %d", static_cast<int>(method));
        }
    }
    LV_LOG_WARN("Decompress failed");
    return LV_RESULT_INVALID;
}

lv_result_t read_stored(lv_image_decoder_dsc_t* dsc, lv_fs_file_t* file) {
    const lv_image_header_t& header = dsc->header;
    auto cf = static_cast<lv_color_format_t>(header.cf);
    uint32_t bytes = lv_image_data_bytes(&header);
    lv_draw_buf_t* buf = decoder_buffer_try_create(header.w, header.h, cf, header.stride, bytes);
    if(buf == nullptr) return LV_RESULT_INVALID;
    lv_fs_res_t res;
    uint32_t got;
    lv_fs_seek(file, kHeaderBytes, LV_FS_SEEK_SET);
    if(!read_exact(file, buf->data, bytes, &res, &got)) {
        LV_LOG_WARN("Read rgb file failed: %d, with len: %lu, expected: %lu", static_cast<int>(res),
                    static_cast<unsigned long>(got), static_cast<unsigned long>(bytes));
        lv_draw_buf_destroy(buf);
        return LV_RESULT_INVALID;
    }
    dsc->decoded = buf;
    return LV_RESULT_OK;
}

uint32_t packed(const uint8_t* row, uint32_t x, uint32_t bits) {
    if(bits == 8) return row[x];
    uint32_t bit = x * bits;
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

/* Reads the pixel rows one by one and hands each to expand(row, y). */
template <typename Expand>
lv_result_t read_rows(lv_fs_file_t* file, uint32_t offset, const lv_image_header_t& header, Expand expand) {
    auto* row = static_cast<uint8_t*>(lv_malloc(header.stride));
    lv_fs_seek(file, offset, LV_FS_SEEK_SET);
    lv_result_t result = LV_RESULT_OK;
    for(uint32_t y = 0; y < header.h; y++) {
        lv_fs_res_t res;
        uint32_t got;
        if(!read_exact(file, row, header.stride, &res, &got)) {
            LV_LOG_WARN("Read image rows failed: %d, with len: %lu, expected: %lu", static_cast<int>(res),
                        static_cast<unsigned long>(got), static_cast<unsigned long>(header.stride));
            result = LV_RESULT_INVALID;
            break;
        }
        expand(row, y);
    }
    lv_free(row);
    return result;
}

lv_result_t read_indexed(lv_image_decoder_dsc_t* dsc, lv_fs_file_t* file) {
    const lv_image_header_t& header = dsc->header;
    auto cf = static_cast<lv_color_format_t>(header.cf);
    uint32_t palette_bytes = lv_image_palette_bytes(cf);
    if(dsc->args.use_indexed) {
        /* Kept as stored: the palette at the start of the buffer, where the renderer looks. */
        lv_result_t result = read_stored(dsc, file);
        if(result == LV_RESULT_OK) {
            dsc->palette = reinterpret_cast<const lv_color32_t*>(dsc->decoded->data);
            dsc->palette_size = palette_bytes / 4;
        }
        return result;
    }
    lv_color32_t palette[256];
    lv_fs_res_t res;
    uint32_t got;
    lv_fs_seek(file, kHeaderBytes, LV_FS_SEEK_SET);
    if(!read_exact(file, palette, palette_bytes, &res, &got)) {
        LV_LOG_WARN("Read palette failed: %d, with len: %lu, expected: %lu", static_cast<int>(res),
                    static_cast<unsigned long>(got), static_cast<unsigned long>(palette_bytes));
        return LV_RESULT_INVALID;
    }
    uint32_t bits = lv_color_format_get_bpp(cf);
    uint32_t stride = header.w * 4u;
    lv_draw_buf_t* buf = decoder_buffer_try_create(header.w, header.h, LV_COLOR_FORMAT_ARGB8888, stride, stride * header.h);
    if(buf == nullptr) return LV_RESULT_INVALID;
    lv_result_t result = read_rows(file, kHeaderBytes + palette_bytes, header, [&](const uint8_t* row, uint32_t y) {
        auto* out = reinterpret_cast<lv_color32_t*>(buf->data + y * stride);
        for(uint32_t x = 0; x < header.w; x++) out[x] = palette[packed(row, x, bits)];
    });
    if(result != LV_RESULT_OK) {
        lv_draw_buf_destroy(buf);
        return result;
    }
    dsc->decoded = buf;
    return LV_RESULT_OK;
}

lv_result_t read_alpha(lv_image_decoder_dsc_t* dsc, lv_fs_file_t* file) {
    const lv_image_header_t& header = dsc->header;
    uint32_t bits = lv_color_format_get_bpp(static_cast<lv_color_format_t>(header.cf));
    uint32_t max = (1u << bits) - 1;
    lv_draw_buf_t* buf = decoder_buffer_try_create(header.w, header.h, LV_COLOR_FORMAT_A8, header.w, uint32_t{header.w} * header.h);
    if(buf == nullptr) return LV_RESULT_INVALID;
    lv_result_t result = read_rows(file, kHeaderBytes, header, [&](const uint8_t* row, uint32_t y) {
        uint8_t* out = buf->data + y * header.w;
        for(uint32_t x = 0; x < header.w; x++) out[x] = static_cast<uint8_t>(packed(row, x, bits) * 255u / max);
    });
    if(result != LV_RESULT_OK) {
        lv_draw_buf_destroy(buf);
        return result;
    }
    dsc->decoded = buf;
    return LV_RESULT_OK;
}

} // namespace

lv_result_t bin_file_info(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    if(!has_image_extension(dsc->src)) return LV_RESULT_INVALID;
    uint8_t head[kHeaderBytes];
    lv_fs_res_t res;
    uint32_t got;
    if(!read_exact(&dsc->file, head, kHeaderBytes, &res, &got)) {
        LV_LOG_WARN("Read file header failed: %d with len: %lu, expected: %zu", static_cast<int>(res),
                    static_cast<unsigned long>(got), static_cast<size_t>(kHeaderBytes));
        return LV_RESULT_INVALID;
    }
    *header = lv_image_header_t{};
    header->magic = head[0];
    header->cf = head[1];
    header->flags = le16(head + 2);
    header->w = le16(head + 4);
    header->h = le16(head + 6);
    header->stride = le16(head + 8);
    header->reserved_2 = le16(head + 10);
    if(header->magic != LV_IMAGE_HEADER_MAGIC) {
        /* Older files start with the colour format. */
        header->cf = header->magic;
        header->magic = LV_IMAGE_HEADER_MAGIC;
        LV_LOG_WARN("Legacy bin image detected: %s", static_cast<const char*>(dsc->src));
    }
    header->flags |= LV_IMAGE_FLAGS_MODIFIABLE;
    if(header->cf == LV_COLOR_FORMAT_UNKNOWN) {
        LV_LOG_WARN("Image color format is unknown");
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

lv_result_t bin_file_open(lv_image_decoder_dsc_t* dsc) {
    if(!has_image_extension(dsc->src)) return LV_RESULT_INVALID;
    lv_fs_file_t file;
    lv_fs_res_t res = lv_fs_open(&file, static_cast<const char*>(dsc->src), LV_FS_MODE_RD);
    if(res != LV_FS_RES_OK) {
        LV_LOG_WARN("Open file failed: %d", static_cast<int>(res));
        return LV_RESULT_INVALID;
    }
    const uint32_t code = dsc->header.cf;
    uint32_t size = 0;
    lv_result_t result = file_size(&file, &size);
    if(result != LV_RESULT_OK) {
        LV_LOG_WARN("Image file size unknown: %s", static_cast<const char*>(dsc->src));
    } else if(dsc->header.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        result = refuse_compressed(&file, size);
    } else if(!is_decodable(code)) {
        LV_LOG_WARN("Image color format %d is not supported", static_cast<int>(code));
        result = LV_RESULT_INVALID;
    } else if((result = check_sizes(dsc->header, size)) == LV_RESULT_OK) {
        auto cf = static_cast<lv_color_format_t>(code);
        if(lv_color_format_is_indexed(cf)) result = read_indexed(dsc, &file);
        else if(lv_color_format_is_alpha_only(cf)) result = read_alpha(dsc, &file);
        else result = read_stored(dsc, &file);
    }
    lv_fs_close(&file);
    if(result != LV_RESULT_OK) return result;
    auto* decoded = const_cast<lv_draw_buf_t*>(dsc->decoded);
    /* The file's own flags (premultiplied colours) travel with the pixels. */
    decoded->header.flags |= (dsc->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) | LV_IMAGE_FLAGS_MODIFIABLE;
    if(lv_color_format_is_alpha_only(static_cast<lv_color_format_t>(decoded->header.cf))) {
        decoded->header.flags &= ~LV_IMAGE_FLAGS_PREMULTIPLIED;
    }
    dsc->decoded = lv_image_decoder_post_process(dsc, decoded);
    return LV_RESULT_OK;
}
