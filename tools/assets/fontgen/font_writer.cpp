#include "font_writer.h"

#include "graphics/binfont_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace fontgen {
namespace {

/* Consecutive code points shorter than this go into sparse lists instead of a range map of
 * their own: a map record costs 16 bytes, a list entry 2. */
constexpr size_t kMinRangeRun = 8;

struct CharMap {
    uint32_t range_start = 0;
    uint32_t range_length = 0;
    uint32_t glyph_start = 0;
    bool sparse = false;
    std::vector<uint16_t> list;
};

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

/* Glyph ids follow the maps in order, starting at 1 (0 is "no glyph"). */
std::vector<CharMap> build_maps(const std::vector<Glyph>& glyphs) {
    std::vector<CharMap> maps;
    CharMap* open_sparse = nullptr;
    uint32_t next_glyph = 1;
    size_t i = 0;
    while(i < glyphs.size()) {
        size_t run = 1;
        while(i + run < glyphs.size() && glyphs[i + run].code_point == glyphs[i].code_point + run) run++;
        uint32_t first = glyphs[i].code_point;
        if(run >= kMinRangeRun) {
            open_sparse = nullptr;
            maps.push_back({first, static_cast<uint32_t>(run), next_glyph, false, {}});
            next_glyph += static_cast<uint32_t>(run);
            i += run;
            continue;
        }
        for(size_t k = 0; k < run; k++) {
            uint32_t c = first + static_cast<uint32_t>(k);
            if(open_sparse == nullptr || c - open_sparse->range_start > 0xFFFF) {
                maps.push_back({c, 0, next_glyph, true, {}});
                open_sparse = &maps.back();
            }
            open_sparse->list.push_back(static_cast<uint16_t>(c - open_sparse->range_start));
            open_sparse->range_length = c - open_sparse->range_start + 1;
            next_glyph++;
        }
        i += run;
    }
    return maps;
}

void pack_bits(const std::vector<uint8_t>& pixels, int bpp, std::vector<uint8_t>* out) {
    uint32_t acc = 0;
    int bits = 0;
    for(uint8_t value : pixels) {
        acc = (acc << bpp) | value;
        bits += bpp;
        if(bits == 8) {
            out->push_back(static_cast<uint8_t>(acc));
            acc = 0;
            bits = 0;
        }
    }
    if(bits > 0) out->push_back(static_cast<uint8_t>(acc << (8 - bits)));
}

} // namespace

void trim_empty_edges(Glyph* glyph) {
    auto empty_row = [&](int y) {
        for(int x = 0; x < glyph->box_w; x++)
            if(glyph->pixels[y * glyph->box_w + x]) return false;
        return true;
    };
    auto empty_column = [&](int x, int top, int bottom) {
        for(int y = top; y < bottom; y++)
            if(glyph->pixels[y * glyph->box_w + x]) return false;
        return true;
    };
    int top = 0, bottom = glyph->box_h, left = 0, right = glyph->box_w;
    while(top < bottom && empty_row(top)) top++;
    while(bottom > top && empty_row(bottom - 1)) bottom--;
    if(top == bottom) {
        glyph->box_w = glyph->box_h = glyph->ofs_x = glyph->ofs_y = 0;
        glyph->pixels.clear();
        return;
    }
    while(left < right && empty_column(left, top, bottom)) left++;
    while(right > left && empty_column(right - 1, top, bottom)) right--;
    std::vector<uint8_t> kept;
    for(int y = top; y < bottom; y++)
        for(int x = left; x < right; x++) kept.push_back(glyph->pixels[y * glyph->box_w + x]);
    glyph->ofs_x += left;
    glyph->ofs_y += glyph->box_h - bottom;
    glyph->box_w = right - left;
    glyph->box_h = bottom - top;
    glyph->pixels = std::move(kept);
}

bool encode_font(const FontData& font, std::vector<uint8_t>* out, std::string* error) {
    if(font.bpp != 1 && font.bpp != 2 && font.bpp != 4) return *error = "bpp must be 1, 2 or 4", false;
    if(font.line_height < 1 || font.line_height > 255) return *error = "line height out of range", false;
    for(size_t i = 1; i < font.glyphs.size(); i++) {
        if(font.glyphs[i].code_point <= font.glyphs[i - 1].code_point) return *error = "glyphs not in code point order", false;
    }
    for(const Glyph& g : font.glyphs) {
        if(g.box_w > 255 || g.box_h > 255 || g.ofs_x < -128 || g.ofs_x > 127 || g.ofs_y < -128 || g.ofs_y > 127 ||
           g.adv_w < 0 || g.adv_w > 0xFFFF) {
            return *error = "glyph U+" + std::to_string(g.code_point) + " too large for the format", false;
        }
        if(g.pixels.size() != static_cast<size_t>(g.box_w) * g.box_h) return *error = "glyph pixel count mismatch", false;
    }
    if(font.glyphs.size() + 1 > 0xFFFF) return *error = "too many glyphs", false;

    std::vector<CharMap> maps = build_maps(font.glyphs);
    std::vector<uint8_t> bitmaps;
    std::vector<uint32_t> bitmap_offsets;
    for(const Glyph& g : font.glyphs) {
        bitmap_offsets.push_back(static_cast<uint32_t>(bitmaps.size()));
        pack_bits(g.pixels, font.bpp, &bitmaps);
    }

    size_t cmap_offset = LV_BINFONT_HEADER_SIZE;
    size_t list_offset = cmap_offset + maps.size() * LV_BINFONT_CMAP_SIZE;
    size_t lists_bytes = 0;
    for(const CharMap& map : maps) lists_bytes += map.list.size() * 2;
    size_t index_offset = (list_offset + lists_bytes + 3) & ~size_t{3};
    size_t glyph_count = font.glyphs.size() + 1;
    size_t bitmap_offset = index_offset + glyph_count * LV_BINFONT_GLYPH_SIZE;
    std::vector<uint8_t>& bytes = *out;
    bytes.assign(bitmap_offset + bitmaps.size(), 0);

    std::memcpy(&bytes[LV_BINFONT_OFS_MAGIC], LV_BINFONT_MAGIC, 4);
    put16(bytes, LV_BINFONT_OFS_VERSION, LV_BINFONT_VERSION);
    put16(bytes, LV_BINFONT_OFS_HEADER_SIZE, LV_BINFONT_HEADER_SIZE);
    put16(bytes, LV_BINFONT_OFS_LINE_HEIGHT, static_cast<uint32_t>(font.line_height));
    put16(bytes, LV_BINFONT_OFS_BASE_LINE, static_cast<uint16_t>(font.base_line));
    bytes[LV_BINFONT_OFS_BPP] = static_cast<uint8_t>(font.bpp);
    put16(bytes, LV_BINFONT_OFS_CMAP_COUNT, static_cast<uint32_t>(maps.size()));
    put32(bytes, LV_BINFONT_OFS_GLYPH_COUNT, static_cast<uint32_t>(glyph_count));
    put32(bytes, LV_BINFONT_OFS_CMAP_OFFSET, static_cast<uint32_t>(cmap_offset));
    put32(bytes, LV_BINFONT_OFS_INDEX_OFFSET, static_cast<uint32_t>(index_offset));
    put32(bytes, LV_BINFONT_OFS_BITMAP_OFFSET, static_cast<uint32_t>(bitmap_offset));
    put32(bytes, LV_BINFONT_OFS_BITMAP_SIZE, static_cast<uint32_t>(bitmaps.size()));
    put16(bytes, LV_BINFONT_OFS_UNDERLINE_POS, static_cast<uint16_t>(font.underline_position));
    put16(bytes, LV_BINFONT_OFS_UNDERLINE_THICK, static_cast<uint32_t>(font.underline_thickness));

    size_t list_at = list_offset;
    for(size_t m = 0; m < maps.size(); m++) {
        const CharMap& map = maps[m];
        size_t at = cmap_offset + m * LV_BINFONT_CMAP_SIZE;
        put32(bytes, at + LV_BINFONT_CMAP_OFS_RANGE_START, map.range_start);
        put16(bytes, at + LV_BINFONT_CMAP_OFS_RANGE_LENGTH, map.range_length);
        put16(bytes, at + LV_BINFONT_CMAP_OFS_GLYPH_START, map.glyph_start);
        bytes[at + LV_BINFONT_CMAP_OFS_TYPE] = map.sparse ? LV_BINFONT_CMAP_SPARSE : LV_BINFONT_CMAP_RANGE;
        if(map.sparse) {
            put16(bytes, at + LV_BINFONT_CMAP_OFS_LIST_LENGTH, static_cast<uint32_t>(map.list.size()));
            put32(bytes, at + LV_BINFONT_CMAP_OFS_LIST_OFFSET, static_cast<uint32_t>(list_at));
            for(uint16_t entry : map.list) {
                put16(bytes, list_at, entry);
                list_at += 2;
            }
        }
    }
    for(size_t g = 0; g < font.glyphs.size(); g++) {
        const Glyph& glyph = font.glyphs[g];
        size_t at = index_offset + (g + 1) * LV_BINFONT_GLYPH_SIZE;
        put32(bytes, at + LV_BINFONT_GLYPH_OFS_BITMAP, bitmap_offsets[g]);
        put16(bytes, at + LV_BINFONT_GLYPH_OFS_ADV_W, static_cast<uint32_t>(glyph.adv_w));
        bytes[at + LV_BINFONT_GLYPH_OFS_BOX_W] = static_cast<uint8_t>(glyph.box_w);
        bytes[at + LV_BINFONT_GLYPH_OFS_BOX_H] = static_cast<uint8_t>(glyph.box_h);
        bytes[at + LV_BINFONT_GLYPH_OFS_X] = static_cast<uint8_t>(static_cast<int8_t>(glyph.ofs_x));
        bytes[at + LV_BINFONT_GLYPH_OFS_Y] = static_cast<uint8_t>(static_cast<int8_t>(glyph.ofs_y));
    }
    std::copy(bitmaps.begin(), bitmaps.end(), bytes.begin() + static_cast<ptrdiff_t>(bitmap_offset));
    return true;
}

namespace {

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char item[8];
    for(size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(item, sizeof item, "0x%02x,", bytes[i]);
        text += (i % 12 == 0 ? "\n    " : " ");
        text += item;
    }
    return text;
}

} // namespace

bool encode_c_source(const FontData& font, const std::string& name, const std::string& origin, std::string* out,
                     std::string* error) {
    std::vector<uint8_t> probe;
    if(!encode_font(font, &probe, error)) return false; /* the same limits as the file */
    std::vector<CharMap> maps = build_maps(font.glyphs);
    std::vector<uint8_t> bitmaps;
    std::vector<uint32_t> offsets;
    for(const Glyph& g : font.glyphs) {
        offsets.push_back(static_cast<uint32_t>(bitmaps.size()));
        pack_bits(g.pixels, font.bpp, &bitmaps);
    }
    if(bitmaps.size() >= (1u << 20)) return *error = "bitmaps too large for the compiled-in format", false;
    for(const Glyph& g : font.glyphs)
        if(g.adv_w >= (1 << 12)) return *error = "advance too large for the compiled-in format", false;

    std::string& s = *out;
    char line[256];
    s = "/*\n * " + name + ": made by tools/assets/fontgen from " + origin + ".\n * Do not edit; run fontgen again.\n */\n";
    s += "#include \"graphics/font.h\"\n\nnamespace {\n\n";
    s += "const uint8_t glyph_bitmap[] = {" + hex_bytes(bitmaps.empty() ? std::vector<uint8_t>{0} : bitmaps) + "\n};\n\n";
    s += "const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {\n    {0, 0, 0, 0, 0, 0},\n";
    for(size_t i = 0; i < font.glyphs.size(); i++) {
        const Glyph& g = font.glyphs[i];
        std::snprintf(line, sizeof line, "    {%u, %d, %d, %d, %d, %d}, /* U+%04X */\n", offsets[i], g.adv_w, g.box_w,
                      g.box_h, g.ofs_x, g.ofs_y, g.code_point);
        s += line;
    }
    s += "};\n\n";
    for(size_t m = 0; m < maps.size(); m++) {
        if(!maps[m].sparse) continue;
        std::snprintf(line, sizeof line, "const uint16_t unicode_list_%zu[] = {", m);
        s += line;
        for(size_t k = 0; k < maps[m].list.size(); k++) {
            std::snprintf(line, sizeof line, "%s%u,", k % 12 == 0 ? "\n    " : " ", maps[m].list[k]);
            s += line;
        }
        s += "\n};\n\n";
    }
    s += "const lv_font_fmt_txt_cmap_t cmaps[] = {\n";
    for(size_t m = 0; m < maps.size(); m++) {
        const CharMap& map = maps[m];
        if(map.sparse) {
            std::snprintf(line, sizeof line,
                          "    {0x%X, %u, %u, unicode_list_%zu, nullptr, %zu, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},\n",
                          map.range_start, map.range_length, map.glyph_start, m, map.list.size());
        } else {
            std::snprintf(line, sizeof line, "    {0x%X, %u, %u, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n",
                          map.range_start, map.range_length, map.glyph_start);
        }
        s += line;
    }
    s += "};\n\n";
    std::snprintf(line, sizeof line,
                  "const lv_font_fmt_txt_dsc_t font_dsc = {glyph_bitmap, glyph_dsc, cmaps, %zu, %zu, %d};\n\n",
                  maps.size(), font.glyphs.size() + 1, font.bpp);
    s += line;
    s += "} // namespace\n\n";
    s += "extern \"C\" const lv_font_t " + name + " = {\n";
    s += "    lv_font_get_glyph_dsc_fmt_txt,\n    lv_font_get_bitmap_fmt_txt,\n";
    std::snprintf(line, sizeof line, "    %d, /* line height */\n    %d, /* base line */\n    0,\n    %d,\n    %d,\n",
                  font.line_height, font.base_line, font.underline_position, font.underline_thickness);
    s += line;
    s += "    &font_dsc,\n    nullptr,\n    nullptr,\n};\n";
    return true;
}

} // namespace fontgen
