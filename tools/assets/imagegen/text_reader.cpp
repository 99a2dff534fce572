#include "text_reader.h"

#include <fstream>

namespace imagegen {

bool read_text_sheet(const std::string& path, Picture* picture, std::string* error) {
    std::ifstream in(path);
    if(!in) {
        *error = "cannot open";
        return false;
    }
    Picture out;
    std::string line;
    while(std::getline(in, line)) {
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.empty() || line[0] == ';') continue;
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
                level = static_cast<uint8_t>((c - '0') * 255 / 10);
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
