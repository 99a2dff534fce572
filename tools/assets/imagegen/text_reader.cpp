/*
 * Reads a text drawing line by line and turns each character into four RGBA bytes. Colour lines
 * fill a letter table as they are met, so a letter must be defined above the first row that uses
 * it, and a later definition changes only the rows below. The first pixel row fixes the width,
 * which all later rows must match. The result is built in a local picture and moved to the caller
 * only on success, so a failed read leaves the caller's picture as it was.
 */
#include "text_reader.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>

namespace imagegen {

bool read_text_sheet(const std::string& path, Picture* picture, std::string* error) {
    std::ifstream in(path);
    if(!in) {
        *error = "cannot open";
        return false;
    }
    Picture out;
    std::map<char, std::array<uint8_t, 3>> colours;
    std::string line;
    while(std::getline(in, line)) {
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.empty() || line[0] == ';') continue;
        if(line[0] == '=') {
            /* "= X RRGGBB": the letter X is that opaque colour. */
            char* end = nullptr;
            // A valid line has exactly 10 characters, with the hex digits starting at offset 4.
            // Any other length leaves end null, which the comparison below refuses along with
            // digits that stop early.
            const unsigned long rgb = line.size() == 10 ? strtoul(line.c_str() + 4, &end, 16) : 0;
            const char letter = line.size() > 2 ? line[2] : '\0';
            const bool letter_ok = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
            if(!letter_ok || line[1] != ' ' || line[3] != ' ' || end != line.c_str() + line.size()) {
                *error = "bad colour line \"" + line + "\"";
                return false;
            }
            colours[letter] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
            continue;
        }
        // The height is still 0 only for the first pixel row, as comments, blank lines and colour
        // lines do not count.
        if(out.h == 0) out.w = static_cast<uint32_t>(line.size());
        if(line.size() != out.w || out.w > 65535 || out.h >= 65535) {
            *error = "row " + std::to_string(out.h + 1) + " is not " + std::to_string(out.w) + " pixels long";
            return false;
        }
        for(char c : line) {
            uint8_t level = 0;
            uint8_t alpha = 255;
            if(c == '.') {
                alpha = 0;
            } else if(c == '#') {
                level = 255;
            } else if(c >= '1' && c <= '9') {
                // Steps of a tenth of full scale: '1' gives 25, '5' gives 127 and '9' gives 229,
                // leaving 255 to '#'.
                level = static_cast<uint8_t>((c - '0') * 255 / 10);
            } else if(auto colour = colours.find(c); colour != colours.end()) {
                out.rgba.insert(out.rgba.end(), {colour->second[0], colour->second[1], colour->second[2], 255});
                continue;
            } else {
                *error = std::string("unknown pixel '") + c + "'";
                return false;
            }
            out.rgba.insert(out.rgba.end(), {level, level, level, alpha});
        }
        out.h++;
    }
    if(out.h == 0) {
        *error = "no rows";
        return false;
    }
    *picture = std::move(out);
    return true;
}

} // namespace imagegen
