/*
 * PNG files read into straight RGBA pictures, for imagegen.
 */
#pragma once

#include "image_writer.h"

#include <string>

namespace imagegen {

/* false with libpng's reason in `error`. Pictures are at most 65535 pixels a side. */
bool read_png(const std::string& path, Picture* picture, std::string* error);

} // namespace imagegen
