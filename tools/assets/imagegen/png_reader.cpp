/*
 * PNG reading through libpng's simplified interface.
 */
#include "png_reader.h"

#include <png.h>

#include <cstring>

namespace imagegen {

// Reads in two stages: the first call takes only the header, so the size can be checked before
// memory is reserved for the pixels.
bool read_png(const std::string& path, Picture* picture, std::string* error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if(png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        *error = png.message;
        return false;
    }
    if(png.width == 0 || png.height == 0 || png.width > 0xFFFF || png.height > 0xFFFF) {
        // Stopping between the two stages leaves libpng's read state open, so it has to be freed
        // here.
        png_image_free(&png);
        *error = "the picture is larger than 65535 pixels a side";
        return false;
    }
    // Setting the format before the second stage makes libpng convert palette, grey or 16-bit
    // files to 8-bit RGBA. The row stride of 0 passed below means rows without gaps.
    png.format = PNG_FORMAT_RGBA;
    picture->w = png.width;
    picture->h = png.height;
    picture->rgba.assign(size_t{png.width} * png.height * 4, 0);
    if(png_image_finish_read(&png, nullptr, picture->rgba.data(), 0, nullptr) == 0) {
        *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

} // namespace imagegen
