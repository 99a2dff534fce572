/*
 * fontgen: makes a ".font" file (the graphics library's binary font format, documented in
 * lib/graphics/src/font/font_file_format.md) from a font that FreeType reads: bitmap fonts
 * (PCF, BDF, OTB; the strike of the asked pixel size is used) and outline fonts (TrueType,
 * OpenType; rendered at the asked pixel size, hinted).
 *
 *   fontgen --font FILE --size PX [--bpp 1|2|4] [--range A-B]... [--symbols UTF8]...
 *           [--line-height PX] [--base-line PX] [--glyphs SHEET] [--c-source NAME] -o OUT
 *
 * Ranges are code points in decimal or 0x hexadecimal ("0x20-0x7E", or one code point);
 * symbols are UTF-8 text whose every character is included. With --c-source the output is C++
 * source of a compiled-in font named NAME instead of a ".font" file. Without any range or symbol the
 * printable ASCII range is taken. Characters the font lacks are left out, with a note on stderr.
 */
#include "font_writer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Holds the parsed command line. A size of 0 marks a missing --size, an empty c_source_name
// selects the ".font" output, and an unset line_height or base_line is filled in from the font's
// own metrics. The set keeps code points ascending and free of duplicates, which is the order
// FontData requires of its glyphs.
struct Options {
    std::string font_path;
    std::string glyph_sheet_path;
    std::string out_path;
    int size = 0;
    int bpp = 1;
    std::set<uint32_t> code_points;
    std::optional<int> line_height;
    std::optional<int> base_line;
    std::string c_source_name;
};

void usage() {
    std::fprintf(stderr,
        "usage: fontgen --font FILE --size PX [--bpp 1|2|4] [--range A-B]... [--symbols UTF8]...\n"
        "               [--line-height PX] [--base-line PX] [--glyphs SHEET] [--c-source NAME] -o OUT\n");
}

// Base 0 lets strtoul choose the radix from the prefix: "65" and "0x41" both give 65, while a
// leading zero means octal, so "010" gives 8.
bool parse_code_point(const std::string& text, uint32_t* out) {
    if(text.empty()) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // Trailing characters are refused, and so is everything above the last Unicode code point. A
    // number too big for strtoul comes back as ULONG_MAX and fails the same test.
    if(*end != '\0' || value > 0x10FFFF) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Splits at the first dash, so "0x20-0x7E" adds 95 code points and "0x41" adds one. A missing end,
// as in "0x20-", reaches parse_code_point as empty text and is refused, as is a range that runs
// backwards.
bool parse_range(const std::string& text, std::set<uint32_t>* out) {
    size_t dash = text.find('-');
    uint32_t first = 0, last = 0;
    if(dash == std::string::npos) {
        if(!parse_code_point(text, &first)) return false;
        last = first;
    } else if(!parse_code_point(text.substr(0, dash), &first) ||
              !parse_code_point(text.substr(dash + 1), &last) || last < first) {
        return false;
    }
    // The counter cannot wrap, because parse_code_point keeps last at or below 0x10FFFF.
    for(uint32_t c = first; c <= last; c++) out->insert(c);
    return true;
}

/* Decodes UTF-8; false on a malformed sequence. */
bool parse_symbols(const std::string& text, std::set<uint32_t>* out) {
    size_t i = 0;
    while(i < text.size()) {
        auto byte = static_cast<uint8_t>(text[i]);
        // The lead byte's top bits give the number of bytes that follow: 110 means one, 1110 two,
        // 11110 three. A continuation byte or any other pattern in this place gives -1.
        int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
        // The sign is tested first because i is unsigned. The second test catches a sequence cut
        // short by the end of the text, before the loop below reads its bytes.
        if(extra < 0 || i + extra >= text.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three extra bytes. For C3 A9 the lead leaves 3, and the loop makes it (3 << 6) | 0x29 =
        // 0xE9.
        uint32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
        for(int k = 1; k <= extra; k++) {
            auto next = static_cast<uint8_t>(text[i + k]);
            if((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        out->insert(c);
        i += extra + 1;
    }
    return true;
}

// Accepts a whole decimal number within min and max, both included, and leaves *out alone
// otherwise. Values beyond a long are clamped by strtol to its limits, so the range test refuses
// them too.
bool parse_int(const char* text, int min, int max, int* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if(*text == '\0' || *end != '\0' || value < min || value > max) return false;
    *out = static_cast<int>(value);
    return true;
}

// Each branch tests the option name, takes its value and converts it in one condition. When the
// value is missing or does not convert, the remaining names do not match either, so control falls
// to the final else. Repeated --range and --symbols options add to the same set; the other options
// keep their last value.
bool parse_options(int argc, char** argv, Options* options) {
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Moves i on only when another argument exists, so the loop does not read the value again
        // as an option.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        int number = 0;
        if(arg == "--font" && (v = value())) {
            options->font_path = v;
        } else if(arg == "--glyphs" && (v = value())) {
            options->glyph_sheet_path = v;
        } else if(arg == "-o" && (v = value())) {
            options->out_path = v;
        } else if(arg == "--size" && (v = value()) && parse_int(v, 1, 200, &number)) {
            options->size = number;
        } else if(arg == "--bpp" && (v = value()) && parse_int(v, 1, 4, &number) && number != 3) {
            options->bpp = number;
        } else if(arg == "--range" && (v = value()) && parse_range(v, &options->code_points)) {
        } else if(arg == "--symbols" && (v = value()) && parse_symbols(v, &options->code_points)) {
        } else if(arg == "--c-source" && (v = value())) {
            options->c_source_name = v;
        } else if(arg == "--line-height" && (v = value()) && parse_int(v, 1, 255, &number)) {
            options->line_height = number;
        } else if(arg == "--base-line" && (v = value()) && parse_int(v, -128, 127, &number)) {
            options->base_line = number;
        } else {
            std::fprintf(stderr, "fontgen: bad argument: %s\n", arg.c_str());
            return false;
        }
    }
    if(options->font_path.empty() || options->out_path.empty() || options->size == 0) return false;
    // Reached only when no range or symbol was given, so an explicit choice replaces the default
    // instead of adding to it.
    if(options->code_points.empty()) parse_range("0x20-0x7E", &options->code_points);
    return true;
}

/* Picks the pixel size: the bitmap strike of that height, or the outline scaled to it. */
bool set_size(FT_Face face, int size) {
    // A width of 0 tells FreeType to use the height for both. An outline font takes this path even
    // if it also carries bitmap strikes.
    if(FT_IS_SCALABLE(face)) return FT_Set_Pixel_Sizes(face, 0, size) == 0;
    // Strikes cannot be scaled, so only an exact height will do. If none matches, the available
    // heights are listed for the user to choose from.
    for(int i = 0; i < face->num_fixed_sizes; i++) {
        if(face->available_sizes[i].height == size) return FT_Select_Size(face, i) == 0;
    }
    std::fprintf(stderr, "fontgen: no %d px strike; the font has:", size);
    for(int i = 0; i < face->num_fixed_sizes; i++) std::fprintf(stderr, " %d", face->available_sizes[i].height);
    std::fprintf(stderr, "\n");
    return false;
}

/* A glyph sheet: glyphs drawn as text for characters the font lacks. Each glyph is a line
 * "U+XXXX ADVANCE [BOTTOM]" (advance in pixels; BOTTOM: the bottom row's height above the base
 * line, default 0) followed by its rows of '#' (set) and '.' (clear) up to a blank line; no rows
 * is an empty glyph (a space). Lines starting with ';' are comments. */
bool read_glyph_sheet(const std::string& path, int bpp, std::map<uint32_t, fontgen::Glyph>* out) {
    std::ifstream in(path);
    if(!in) {
        std::fprintf(stderr, "fontgen: cannot read glyph sheet %s\n", path.c_str());
        return false;
    }
    // Full coverage at this depth: 1 at 1 bpp, 3 at 2 bpp, 15 at 4 bpp.
    const uint8_t set = static_cast<uint8_t>((1 << bpp) - 1);
    std::string line;
    fontgen::Glyph* glyph = nullptr;
    std::vector<std::string> rows;
    // Turns the rows gathered so far into the current glyph's pixels. It is called at each blank
    // line, at each header and at the end of the file; clearing glyph makes a repeated call do
    // nothing, as when a blank line is followed by a header.
    auto finish = [&] {
        if(glyph == nullptr) return;
        glyph->box_h = static_cast<int>(rows.size());
        glyph->box_w = 0;
        // The longest row sets the width. Shorter rows stay clear on the right, because the pixels
        // are zeroed before the '#' marks are copied in.
        for(const std::string& r : rows) glyph->box_w = std::max(glyph->box_w, static_cast<int>(r.size()));
        glyph->pixels.assign(static_cast<size_t>(glyph->box_w * glyph->box_h), 0);
        for(size_t y = 0; y < rows.size(); y++) {
            for(size_t x = 0; x < rows[y].size(); x++) {
                if(rows[y][x] == '#') glyph->pixels[y * static_cast<size_t>(glyph->box_w) + x] = set;
            }
        }
        // The sheet gives the offset of the box as drawn, so trimming has to come after ofs_y is
        // set; it moves the offsets along with the edges.
        fontgen::trim_empty_edges(glyph);
        glyph = nullptr;
        rows.clear();
    };
    while(std::getline(in, line)) {
        if(!line.empty() && line[0] == ';') continue;
        if(line.rfind("U+", 0) == 0) {
            // A header also closes the glyph before it, so a missing blank line between two glyphs
            // does no harm.
            finish();
            unsigned code = 0;
            int advance = 0, bottom = 0;
            // Two converted fields are enough, since BOTTOM is optional and keeps its 0.
            if(std::sscanf(line.c_str(), "U+%x %d %d", &code, &advance, &bottom) < 2 || advance < 0) {
                std::fprintf(stderr, "fontgen: bad glyph sheet line: %s\n", line.c_str());
                return false;
            }
            // Inserting into a std::map does not move its other elements, so this pointer stays
            // valid while rows are read. A code point listed twice reuses the entry, and the later
            // drawing replaces the earlier one.
            glyph = &(*out)[code];
            glyph->code_point = code;
            glyph->adv_w = advance * 16;
            glyph->ofs_x = 0;
            glyph->ofs_y = bottom;
            continue;
        }
        if(line.empty()) {
            finish();
            continue;
        }
        // Text before the first header, or after the blank line that ended a glyph, belongs to no
        // glyph and is ignored.
        if(glyph != nullptr) rows.push_back(line);
    }
    // The last glyph need not be followed by a blank line.
    finish();
    return true;
}

/* Converts FreeType's rendered bitmap into coverage values of `bpp` bits, row-major. */
std::vector<uint8_t> coverage_of(const FT_Bitmap& bitmap, int bpp) {
    std::vector<uint8_t> pixels(static_cast<size_t>(bitmap.width) * bitmap.rows);
    const int max_value = (1 << bpp) - 1;
    for(unsigned y = 0; y < bitmap.rows; y++) {
        // Rows are stepped by pitch rather than width, because FreeType may pad them and one-bit
        // rows hold eight pixels a byte.
        const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        for(unsigned x = 0; x < bitmap.width; x++) {
            int value = 0;
            if(bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                // The leftmost pixel is the top bit of its byte: x = 10 reads bit 5 of byte 1.
                value = (row[x >> 3] >> (7 - (x & 7))) & 1 ? max_value : 0;
            } else {
                int grey_max = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
                // Adding half the divisor rounds to the nearest level. With 256 greys and 2 bpp,
                // 128 becomes (128 * 3 + 127) / 255 = 2.
                value = (row[x] * max_value + grey_max / 2) / grey_max;
            }
            pixels[y * bitmap.width + x] = static_cast<uint8_t>(value);
        }
    }
    return pixels;
}

int run(const Options& options) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if(FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "fontgen: FreeType failed to start\n");
        return 1;
    }
    if(FT_New_Face(library, options.font_path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "fontgen: cannot read font %s\n", options.font_path.c_str());
        FT_Done_FreeType(library);
        return 1;
    }
    // Stays 1 until the output file has been written and closed, so every failure below can simply
    // fall through to the FreeType cleanup and still report an error.
    int status = 1;
    if(set_size(face, options.size)) {
        fontgen::FontData font;
        font.bpp = options.bpp;
        const FT_Size_Metrics& metrics = face->size->metrics;
        int ascender = static_cast<int>(std::lround(metrics.ascender / 64.0));
        // FreeType measures in 1/64 pixel and gives a negative descender below the base line,
        // hence the sign change. An ascender of 896 and a descender of -192 give 14 and 3, so a
        // line height of 17 and a base line of 3.
        int descender = static_cast<int>(std::lround(-metrics.descender / 64.0));
        font.line_height = options.line_height.value_or(ascender + descender);
        font.base_line = options.base_line.value_or(descender);
        if(FT_IS_SCALABLE(face)) {
            // Underline values of an outline font are in font design units; y_scale turns them
            // into 1/64 pixel before rounding. The thickness below is kept at one pixel or more,
            // or a small size could round it to nothing.
            font.underline_position = static_cast<int>(std::lround(FT_MulFix(face->underline_position, metrics.y_scale) / 64.0));
            font.underline_thickness = std::max(1, static_cast<int>(std::lround(FT_MulFix(face->underline_thickness, metrics.y_scale) / 64.0)));
        } else {
            // Bitmap fonts have no scalable underline metrics, so a one-pixel line just below the
            // base line is used.
            font.underline_position = -1;
            font.underline_thickness = 1;
        }

        // At 1 bpp FreeType hints and renders for pure black and white instead of having grey
        // values cut down later. A bitmap strike can arrive as one-bit data at any depth, which is
        // why coverage_of looks at the pixel mode and not at bpp.
        FT_Int32 load_flags = FT_LOAD_RENDER | (options.bpp == 1 ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
        std::map<uint32_t, fontgen::Glyph> sheet;
        bool ok = options.glyph_sheet_path.empty() || read_glyph_sheet(options.glyph_sheet_path, options.bpp, &sheet);
        // The set is walked in ascending order, which gives font.glyphs the order encode_font and
        // encode_c_source are documented to take.
        for(uint32_t code_point : options.code_points) {
            if(!ok) break;
            FT_UInt index = FT_Get_Char_Index(face, code_point);
            // Index 0 means the font has no such character. The sheet is asked only then, so it
            // fills gaps and does not override the font's own glyphs.
            if(index == 0 && sheet.count(code_point) != 0) {
                font.glyphs.push_back(sheet[code_point]);
                continue;
            }
            if(index == 0) {
                std::fprintf(stderr, "fontgen: U+%04X is not in the font, left out\n", code_point);
                // A missing character is only noted, while one that exists but fails to render
                // stops the run without output.
                continue;
            }
            if(FT_Load_Glyph(face, index, load_flags) != 0) {
                std::fprintf(stderr, "fontgen: U+%04X failed to render\n", code_point);
                ok = false;
                break;
            }
            FT_GlyphSlot slot = face->glyph;
            fontgen::Glyph glyph;
            glyph.code_point = code_point;
            // For example, 8 pixels are 512 in FreeType's units and 128 here.
            glyph.adv_w = static_cast<int>(std::lround(slot->advance.x / 4.0)); /* 26.6 -> 1/16 px */
            glyph.box_w = static_cast<int>(slot->bitmap.width);
            glyph.box_h = static_cast<int>(slot->bitmap.rows);
            glyph.ofs_x = slot->bitmap_left;
            // bitmap_top measures from the base line up to the top row, so subtracting the height
            // gives the bottom: a top of 9 with 12 rows gives -3.
            glyph.ofs_y = slot->bitmap_top - glyph.box_h;
            // The slot's bitmap is overwritten by the next FT_Load_Glyph, so its pixels must be
            // copied out before the loop goes on.
            glyph.pixels = coverage_of(slot->bitmap, options.bpp);
            fontgen::trim_empty_edges(&glyph);
            font.glyphs.push_back(std::move(glyph));
        }
        if(ok) {
            std::string error;
            std::vector<uint8_t> bytes;
            bool encoded = false;
            if(options.c_source_name.empty()) {
                encoded = fontgen::encode_font(font, &bytes, &error);
            } else {
                std::string source;
                // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps
                // the whole name.
                std::string origin = options.font_path.substr(options.font_path.find_last_of('/') + 1) + " at " +
                                     std::to_string(options.size) + " px, " + std::to_string(options.bpp) + " bpp";
                encoded = fontgen::encode_c_source(font, options.c_source_name, origin, &source, &error);
                bytes.assign(source.begin(), source.end());
            }
            if(!encoded) {
                std::fprintf(stderr, "fontgen: %s\n", error.c_str());
            } else if(FILE* out = std::fopen(options.out_path.c_str(), "wb")) {
                bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
                // fclose comes first in the expression so that it runs even after a short write.
                // Its result counts too, as buffered data may fail to reach the disk only at that
                // point.
                written = std::fclose(out) == 0 && written;
                if(written) status = 0;
                else std::fprintf(stderr, "fontgen: cannot write %s\n", options.out_path.c_str());
            } else {
                std::fprintf(stderr, "fontgen: cannot create %s\n", options.out_path.c_str());
            }
        }
    }
    // The face belongs to the library, so it has to be released first.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if(!parse_options(argc, argv, &options)) {
        // Exit status 2 means a bad command line; run gives 1 for a failure while working and 0
        // for success.
        usage();
        return 2;
    }
    return run(options);
}
