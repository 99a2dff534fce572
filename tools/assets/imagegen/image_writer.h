/*
 * Pictures (straight RGBA) turned into the bytes of an ".image" file: the 12-byte header
 * (magic 0x19, colour format, flags, width, height, stride), the palette of indexed formats
 * (blue, green, red, alpha entries) and the pixel rows, little-endian, rows without padding.
 *
 * Indexed formats take the picture's own colours, in the order they first appear, and refuse a
 * picture with more colours than the palette holds (no dithering). Alpha-only formats keep the
 * alpha channel, rounded to the nearest level. 565 formats round each channel to the nearest
 * level. With premultiply the colours are multiplied by their alpha and the header says so.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagegen {

struct Picture {
    uint32_t w = 0;
    uint32_t h = 0;
    std::vector<uint8_t> rgba; /* w x h pixels of red, green, blue, alpha */
};

struct Format {
    const char* name; /* as given on the command line, e.g. "I4" */
    uint8_t code;     /* the colour-format byte of the header */
};

/* Every format the device's decoder reads from a file. */
const std::vector<Format>& formats();
/* The format of a name (any case), or nullptr. */
const Format* find_format(const std::string& name);

/* The ".image" bytes of the picture; false with the reason in `error`. */
bool encode(const Picture& picture, const Format& format, bool premultiply, std::vector<uint8_t>* out,
            std::string* error);

} // namespace imagegen
