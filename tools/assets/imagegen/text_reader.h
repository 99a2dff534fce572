/*
 * Pixel-art sheets kept as text, read into straight RGBA pictures, for imagegen. One line per
 * row, one character per pixel, every row as long as the first: '.' is transparent, '#' is
 * opaque white, '1' to '9' opaque grey from dark to light. Lines starting with ';' are comments.
 * A line "= X RRGGBB" makes the letter X an opaque colour (hex) for the rows below it.
 */
#pragma once

#include "image_writer.h"

#include <string>

namespace imagegen {

/* false with the reason in `error`. */
bool read_text_sheet(const std::string& path, Picture* picture, std::string* error);

} // namespace imagegen
