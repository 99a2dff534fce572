/*
 * Loader of ".font" files (font_file_format.md beside this file). The file is read whole, checked
 * field by field, and turned into the compiled-in format's tables, so loaded and compiled-in fonts
 * share one glyph lookup.
 */
#include "graphics/binfont_format.h"
#include "graphics/font.h"
#include "graphics/fs.h"
#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

namespace {

/* Font files on the card are a few kilobytes; this bounds what a damaged file can make us
 * allocate. */
constexpr uint32_t kMaxFontFileSize = 4u * 1024u * 1024u;
// A read that returns less than this much is taken as the end of the file.
constexpr uint32_t kReadChunk = 4096;

/* Everything a loaded font owns, in one block with the font record first. */
struct LoadedFont {
    lv_font_t font;
    // font.dsc points at this member, so the descriptor lives exactly as long as the font record
    // beside it.
    lv_font_fmt_txt_dsc_t fdsc;
    uint8_t* file;                        /* the file's bytes; bitmaps point into it */
    lv_font_fmt_txt_cmap_t* cmaps;
    uint16_t* lists;                      /* every sparse list, decoded, back to back */
    lv_font_fmt_txt_glyph_dsc_t* glyphs;
};

// Reads little-endian, byte by byte, so p needs no alignment: the bytes 0x34 0x12 give 0x1234.
uint16_t u16_at(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32_at(const uint8_t* p) {
    return u16_at(p) | (static_cast<uint32_t>(u16_at(p + 2)) << 16);
}

// Subtracts instead of adding, so a huge offset or length cannot wrap past the test. With size 100
// and offset 90, a length of 20 fails because only 10 bytes remain.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Also runs after build_font has failed part way. The tables it had not reached are then still
// null from the zeroed allocation. The record itself goes last because the other pointers are read
// from it.
void free_loaded(LoadedFont* loaded) {
    lv_free(loaded->file);
    lv_free(loaded->cmaps);
    lv_free(loaded->lists);
    lv_free(loaded->glyphs);
    lv_free(loaded);
}

/* Checks the file and builds the tables; returns a reason when the file is not a valid font. */
const char* build_font(LoadedFont* loaded, const uint8_t* file, uint32_t size) {
    // The size test has to come first: the magic comparison and the header field reads below rely
    // on those bytes being there.
    if(size < LV_BINFONT_HEADER_SIZE || std::memcmp(file, LV_BINFONT_MAGIC, 4) != 0) return "not a font file";
    if(u16_at(file + LV_BINFONT_OFS_VERSION) != LV_BINFONT_VERSION) return "unknown version";
    uint32_t header_size = u16_at(file + LV_BINFONT_OFS_HEADER_SIZE);
    if(header_size < LV_BINFONT_HEADER_SIZE || header_size > size) return "bad header size";
    uint32_t line_height = u16_at(file + LV_BINFONT_OFS_LINE_HEIGHT);
    // The cast to int16_t restores the sign: a stored 0xFFFE becomes -2.
    auto base_line = static_cast<int16_t>(u16_at(file + LV_BINFONT_OFS_BASE_LINE));
    uint32_t bpp = file[LV_BINFONT_OFS_BPP];
    uint32_t cmap_count = u16_at(file + LV_BINFONT_OFS_CMAP_COUNT);
    uint32_t glyph_count = u32_at(file + LV_BINFONT_OFS_GLYPH_COUNT);
    uint32_t cmap_offset = u32_at(file + LV_BINFONT_OFS_CMAP_OFFSET);
    uint32_t index_offset = u32_at(file + LV_BINFONT_OFS_INDEX_OFFSET);
    uint32_t bitmap_offset = u32_at(file + LV_BINFONT_OFS_BITMAP_OFFSET);
    uint32_t bitmap_size = u32_at(file + LV_BINFONT_OFS_BITMAP_SIZE);
    if(line_height < 1 || line_height > 255) return "bad line height";
    if(base_line < -255 || base_line > 255) return "bad base line";
    if(bpp != 1 && bpp != 2 && bpp != 4) return "bad bits per pixel";
    if(glyph_count < 1 || glyph_count > 0xFFFF) return "bad glyph count";
    // This check and the two after it cover whole tables, so the loops below can read records
    // without testing each one. The products are formed in 64 bits so that a large count cannot
    // wrap to a small length.
    if(!inside(cmap_offset, uint64_t{cmap_count} * LV_BINFONT_CMAP_SIZE, size)) return "character maps outside the file";
    if(!inside(index_offset, uint64_t{glyph_count} * LV_BINFONT_GLYPH_SIZE, size)) return "glyph index outside the file";
    if(!inside(bitmap_offset, bitmap_size, size)) return "bitmaps outside the file";
    if(bitmap_size >= (1u << 20)) return "bitmaps too large";

    /* Character maps; the sparse lists are decoded into one array. */
    uint32_t list_total = 0;
    // The first pass only adds up the list lengths. One allocation can then hold every list, and
    // the unicode_list pointers set in the second pass stay valid because the array is not
    // resized.
    for(uint32_t m = 0; m < cmap_count; m++) {
        const uint8_t* rec = file + cmap_offset + m * LV_BINFONT_CMAP_SIZE;
        if(rec[LV_BINFONT_CMAP_OFS_TYPE] == LV_BINFONT_CMAP_SPARSE) list_total += u16_at(rec + LV_BINFONT_CMAP_OFS_LIST_LENGTH);
    }
    // At least one element is requested, so a font without character maps does not ask for an
    // empty block.
    loaded->cmaps = static_cast<lv_font_fmt_txt_cmap_t*>(lv_calloc(cmap_count > 0 ? cmap_count : 1, sizeof(lv_font_fmt_txt_cmap_t)));
    loaded->lists = static_cast<uint16_t*>(lv_calloc(list_total > 0 ? list_total : 1, sizeof(uint16_t)));
    uint16_t* list_out = loaded->lists;
    // The first code point after the previous map. It is 64 bits wide, so start plus length cannot
    // wrap.
    uint64_t next_free_code = 0;
    for(uint32_t m = 0; m < cmap_count; m++) {
        const uint8_t* rec = file + cmap_offset + m * LV_BINFONT_CMAP_SIZE;
        lv_font_fmt_txt_cmap_t& cmap = loaded->cmaps[m];
        cmap.range_start = u32_at(rec + LV_BINFONT_CMAP_OFS_RANGE_START);
        cmap.range_length = u16_at(rec + LV_BINFONT_CMAP_OFS_RANGE_LENGTH);
        cmap.glyph_id_start = u16_at(rec + LV_BINFONT_CMAP_OFS_GLYPH_START);
        uint32_t type = rec[LV_BINFONT_CMAP_OFS_TYPE];
        // Lookup in font.cpp uses a binary search over the maps, which needs them in ascending
        // order. A map at 0x20 with length 95 sets next_free_code to 0x7F, so a following map that
        // starts at 0x7E is refused.
        if(cmap.range_length == 0 || cmap.range_start < next_free_code) return "character maps overlap or are not sorted";
        if(uint64_t{cmap.range_start} + cmap.range_length - 1 > 0x10FFFF) return "character map beyond Unicode";
        next_free_code = uint64_t{cmap.range_start} + cmap.range_length;
        uint32_t entries = 0;
        if(type == LV_BINFONT_CMAP_RANGE) {
            cmap.type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY;
            entries = cmap.range_length;
        } else if(type == LV_BINFONT_CMAP_SPARSE) {
            cmap.type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY;
            cmap.list_length = u16_at(rec + LV_BINFONT_CMAP_OFS_LIST_LENGTH);
            uint32_t list_offset = u32_at(rec + LV_BINFONT_CMAP_OFS_LIST_OFFSET);
            entries = cmap.list_length;
            if(entries == 0) return "empty sparse list";
            if(!inside(list_offset, uint64_t{entries} * 2, size)) return "sparse list outside the file";
            // The entries are offsets from range_start and must rise strictly, because
            // glyph_id_in_cmap searches them with lower_bound. Duplicates are refused too. The
            // comparison with the previous entry starts at i = 1, so it stays within this map's
            // own list.
            for(uint32_t i = 0; i < entries; i++) {
                uint16_t value = u16_at(file + list_offset + 2 * i);
                if(value >= cmap.range_length || (i > 0 && value <= list_out[i - 1])) return "sparse list out of order";
                list_out[i] = value;
            }
            cmap.unicode_list = list_out;
            // The next sparse map continues right behind this one. The first pass counted the same
            // lengths, so the array has room for it.
            list_out += entries;
        } else {
            return "unknown character map type";
        }
        // Id 0 means "no glyph" in the lookup, so a map may not start there. With 96 glyphs, a map
        // that starts at id 1 with 95 entries ends at id 95 and just fits.
        if(cmap.glyph_id_start < 1 || uint64_t{cmap.glyph_id_start} + entries > glyph_count) return "glyph id out of range";
    }

    loaded->glyphs = static_cast<lv_font_fmt_txt_glyph_dsc_t*>(lv_calloc(glyph_count, sizeof(lv_font_fmt_txt_glyph_dsc_t)));
    // Starts at 1: glyph 0 keeps its zeroed record, since lookup uses that id for a missing
    // letter.
    for(uint32_t g = 1; g < glyph_count; g++) {
        const uint8_t* rec = file + index_offset + g * LV_BINFONT_GLYPH_SIZE;
        uint32_t offset = u32_at(rec + LV_BINFONT_GLYPH_OFS_BITMAP);
        uint32_t adv_w = u16_at(rec + LV_BINFONT_GLYPH_OFS_ADV_W);
        uint32_t box_w = rec[LV_BINFONT_GLYPH_OFS_BOX_W];
        uint32_t box_h = rec[LV_BINFONT_GLYPH_OFS_BOX_H];
        // Advances are in sixteenths of a pixel, as the rounding in lv_font_get_glyph_dsc_fmt_txt
        // shows, so this limit keeps them below 256 pixels.
        if(adv_w >= (1u << 12)) return "advance too large";
        uint32_t bytes = lv_binfont_bitmap_bytes(box_w, box_h, bpp);
        // A glyph without pixels, such as a space, may carry any offset. It is not checked, and 0
        // is stored in its place. For the others the offset counts from the start of the bitmap
        // block, not of the file.
        if(bytes > 0 && !inside(offset, bytes, bitmap_size)) return "glyph bitmap outside the bitmap block";
        lv_font_fmt_txt_glyph_dsc_t& dsc = loaded->glyphs[g];
        dsc.bitmap_index = bytes > 0 ? offset : 0;
        dsc.adv_w = adv_w;
        dsc.box_w = static_cast<uint8_t>(box_w);
        dsc.box_h = static_cast<uint8_t>(box_h);
        dsc.ofs_x = static_cast<int8_t>(rec[LV_BINFONT_GLYPH_OFS_X]);
        dsc.ofs_y = static_cast<int8_t>(rec[LV_BINFONT_GLYPH_OFS_Y]);
    }

    // Bitmaps are not copied, which is why the file's bytes must stay allocated for as long as the
    // font is in use.
    loaded->fdsc.glyph_bitmap = file + bitmap_offset;
    loaded->fdsc.glyph_dsc = loaded->glyphs;
    loaded->fdsc.cmaps = loaded->cmaps;
    loaded->fdsc.cmap_num = static_cast<uint16_t>(cmap_count);
    loaded->fdsc.glyph_count = static_cast<uint16_t>(glyph_count);
    loaded->fdsc.bpp = static_cast<uint8_t>(bpp);

    lv_font_t& font = loaded->font;
    font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    font.line_height = static_cast<int32_t>(line_height);
    font.base_line = base_line;
    font.underline_position = static_cast<int8_t>(static_cast<int16_t>(u16_at(file + LV_BINFONT_OFS_UNDERLINE_POS)));
    // The mask keeps the value within 0 to 127, so the cast to int8_t cannot make it negative.
    font.underline_thickness = static_cast<int8_t>(u16_at(file + LV_BINFONT_OFS_UNDERLINE_THICK) & 0x7F);
    font.dsc = &loaded->fdsc;
    return nullptr;
}

/* Takes ownership of `file` (lv_malloc'd). */
lv_font_t* font_from_bytes(uint8_t* file, uint32_t size, const char* name) {
    // Zeroed so that free_loaded sees null for tables that were not built, and so that font fields
    // left unset here, such as fallback, start out empty. On failure the file's bytes are freed
    // along with the rest.
    auto* loaded = static_cast<LoadedFont*>(lv_malloc_zeroed(sizeof(LoadedFont)));
    loaded->file = file;
    if(const char* reason = build_font(loaded, file, size)) {
        LV_LOG_WARN("Font %s not loaded: %s", name, reason);
        free_loaded(loaded);
        return nullptr;
    }
    return &loaded->font;
}

} // namespace

extern "C" {

// Returns null, after a logged warning, when the file cannot be opened, read or accepted. The font
// returned must be released with lv_binfont_destroy.
lv_font_t* lv_binfont_create(const char* path) {
    LV_ASSERT_NULL(path);
    lv_fs_file_t file;
    lv_fs_res_t res = lv_fs_open(&file, path, LV_FS_MODE_RD);
    if(res != LV_FS_RES_OK) {
        LV_LOG_WARN("Font %s not loaded: cannot open (%d)", path, static_cast<int>(res));
        return nullptr;
    }
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    for(;;) {
        // Tested before growing, so the buffer never exceeds the limit. The end only shows as a
        // short read, so a file of exactly 4 MiB is refused as well: after 1024 full chunks the
        // loop would need one more.
        if(size + kReadChunk > kMaxFontFileSize) {
            res = LV_FS_RES_OUT_OF_MEM;
            break;
        }
        bytes = static_cast<uint8_t*>(lv_realloc(bytes, size + kReadChunk));
        uint32_t got = 0;
        res = lv_fs_read(&file, bytes + size, kReadChunk, &got);
        size += got;
        if(res != LV_FS_RES_OK || got < kReadChunk) break;
    }
    // Closed before res is examined, so the failure path releases the file too. The result of
    // closing is not kept, and res still describes the reading.
    lv_fs_close(&file);
    if(res != LV_FS_RES_OK) {
        LV_LOG_WARN("Font %s not loaded: read failed (%d)", path, static_cast<int>(res));
        lv_free(bytes);
        return nullptr;
    }
    return font_from_bytes(bytes, size, path);
}

// Works on a private copy because the font points into its bytes and frees them when destroyed.
// The caller may release its buffer as soon as this returns.
lv_font_t* lv_binfont_create_from_buffer(const void* buffer, uint32_t size) {
    LV_ASSERT_NULL(buffer);
    auto* copy = static_cast<uint8_t*>(lv_malloc(size > 0 ? size : 1));
    std::memcpy(copy, buffer, size);
    return font_from_bytes(copy, size, "(memory)");
}

// Accepts only fonts made by the two functions above, or null. The cast assumes a surrounding
// LoadedFont, which a compiled-in font does not have.
void lv_binfont_destroy(lv_font_t* font) {
    if(font == nullptr) return;
    /* The font record is the first member of its block. */
    free_loaded(reinterpret_cast<LoadedFont*>(font));
}

} // extern "C"
