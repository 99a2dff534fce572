/*
 * Lays glyphs out as a ".font" file (lib/graphics/src/font/font_file_format.md): builds the
 * character maps, the glyph index and the packed bitmaps. No FreeType here, so the layout is
 * easy to follow on its own.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontgen {

struct Glyph {
    uint32_t code_point = 0;
    int adv_w = 0; /* 1/16 pixel */
    int box_w = 0;
    int box_h = 0;
    int ofs_x = 0;
    int ofs_y = 0;               /* from the base line up to the bottom of the box */
    std::vector<uint8_t> pixels; /* box_w x box_h coverage values, row-major */
};

struct FontData {
    int bpp = 1;
    int line_height = 0;
    int base_line = 0;
    int underline_position = 0;
    int underline_thickness = 0;
    std::vector<Glyph> glyphs; /* ascending code points, each once */
};

/* Cuts empty rows and columns off a glyph's box, moving its offsets to match; an all-empty
 * glyph (a space) ends with a 0 x 0 box. */
void trim_empty_edges(Glyph* glyph);

/* Encodes the font; false with a reason when a value does not fit its field. */
bool encode_font(const FontData& font, std::vector<uint8_t>* out, std::string* error);

/* Writes the font as C++ source of the compiled-in format (graphics/font.h): the tables and an
 * `extern "C" const lv_font_t NAME`. `origin` goes into the file's first comment. */
bool encode_c_source(const FontData& font, const std::string& name, const std::string& origin, std::string* out,
                     std::string* error);

} // namespace fontgen
