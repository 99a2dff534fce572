/*
 * The font interface and the compiled-in font format.
 */
#include "graphics/font.h"

#include "graphics/log.h"

#include <algorithm>
#include <cstring>

extern "C" {

// Tries the font and then its fallbacks, clearing dsc before each attempt so that nothing from a
// failed one remains. The chain must end in null, otherwise a letter that no font has would loop
// forever. When nothing matches, dsc is left cleared.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    LV_ASSERT_NULL(dsc);
    for(const lv_font_t* f = font; f != nullptr; f = f->fallback) {
        *dsc = lv_font_glyph_dsc_t{};
        if(f->get_glyph_dsc != nullptr && f->get_glyph_dsc(f, dsc, letter, letter_next)) {
            dsc->resolved_font = f;
            return true;
        }
    }
    *dsc = lv_font_glyph_dsc_t{};
    return false;
}

const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    const lv_font_t* font = dsc->resolved_font;
    // A glyph with an empty box can still have an advance, so null here means nothing to draw, not
    // a missing letter.
    if(font == nullptr || font->get_glyph_bitmap == nullptr || dsc->box_w == 0 || dsc->box_h == 0) return nullptr;
    return font->get_glyph_bitmap(dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    return lv_font_get_glyph_dsc(font, &dsc, letter, letter_next) ? dsc.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    LV_ASSERT_NULL(font);
    return font->line_height;
}

} // extern "C"

namespace {

/* Glyph id of a code point in one character map; 0 when the map does not have it. */
uint32_t glyph_id_in_cmap(const lv_font_fmt_txt_cmap_t& cmap, uint32_t letter) {
    // Wraps to a large number when the letter lies before the range. The test below rejects that
    // case before offset is used.
    uint32_t offset = letter - cmap.range_start;
    if(letter < cmap.range_start || offset >= cmap.range_length) return 0;
    switch(cmap.type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            return cmap.glyph_id_start + offset;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            return cmap.glyph_id_start + static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[offset];
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            const uint16_t* end = cmap.unicode_list + cmap.list_length;
            // The list holds offsets, not code points. With range_start 0x4E00 and the list 0, 5,
            // 9, the letter 0x4E05 has offset 5, found at position 1. SPARSE_TINY then gives
            // glyph_id_start + 1, while SPARSE_FULL looks position 1 up in its own table.
            const uint16_t* found = std::lower_bound(cmap.unicode_list, end, static_cast<uint16_t>(offset));
            if(found == end || *found != offset) return 0;
            auto position = static_cast<uint32_t>(found - cmap.unicode_list);
            if(cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cmap.glyph_id_start + position;
            return cmap.glyph_id_start + static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[position];
        }
    }
    return 0;
}

uint32_t glyph_id_of(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    /* Maps are sorted: find the last one that starts at or before the letter. */
    const lv_font_fmt_txt_cmap_t* begin = fdsc->cmaps;
    const lv_font_fmt_txt_cmap_t* end = fdsc->cmaps + fdsc->cmap_num;
    // Finds the first map that starts after the letter, so the one before it is the only
    // candidate. With maps at 0x20 and 0xA0, letter 0x7F selects the first, whose length then
    // decides.
    const lv_font_fmt_txt_cmap_t* after = std::upper_bound(begin, end, letter,
        [](uint32_t value, const lv_font_fmt_txt_cmap_t& cmap) { return value < cmap.range_start; });
    if(after == begin) return 0;
    uint32_t id = glyph_id_in_cmap(*(after - 1), letter);
    // Keeps a bad id in the tables from indexing past glyph_dsc.
    return id < fdsc->glyph_count ? id : 0;
}

} // namespace

extern "C" {

// Does not set resolved_font. lv_font_get_glyph_dsc does so after success, and the bitmap lookup
// depends on it.
bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    LV_UNUSED(letter_next);
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    uint32_t id = glyph_id_of(fdsc, letter);
    if(id == 0) return false;
    const lv_font_fmt_txt_glyph_dsc_t& g = fdsc->glyph_dsc[id];
    // Converts sixteenths of a pixel to whole pixels, rounding to nearest: 135 gives 8 and 136
    // gives 9.
    dsc->adv_w = static_cast<uint16_t>((g.adv_w + 8) >> 4);
    dsc->box_w = g.box_w;
    dsc->box_h = g.box_h;
    dsc->ofs_x = g.ofs_x;
    dsc->ofs_y = g.ofs_y;
    // The cast relies on the format constants having the same values as the bits per pixel.
    dsc->format = static_cast<lv_font_glyph_format_t>(fdsc->bpp);
    dsc->gid.index = id;
    return true;
}

// dsc must come from a successful lv_font_get_glyph_dsc, because resolved_font and gid.index are
// used unchecked.
const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(dsc->resolved_font->dsc);
    return fdsc->glyph_bitmap + fdsc->glyph_dsc[dsc->gid.index].bitmap_index;
}

} // extern "C"
