/*
 * Frame sequences turned into the bytes of an ".anim" file: the 36-byte header, the section
 * records ("default" first, covering the whole animation) and the frame records, each raw or
 * run-length coded, in RGB888 or 4-bit grey.
 *
 * A section is given as a range of display frames; its first frame record and, when the range
 * starts inside a frame that stays several display frames, the display frames that frame still
 * has to stay (duration_override) are worked out here. Grey levels are the pixels' luminance
 * rounded to the nearest of 16 levels (shown again as level x 16). Colour payloads are stored
 * blue, green, red: the byte order of the device's RGB888 buffers, which frames are read into.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace animgen {

enum class Encoding {
    Raw,
    Rle,
    Smallest, /* per frame, whichever of the two is shorter */
};

struct Frame {
    std::vector<uint8_t> rgb; /* width x height pixels of red, green, blue */
    uint8_t duration = 1; /* display frames, 1 to 255 */
};

struct SectionRange {
    std::string name;
    uint32_t start = 0; /* display frame index */
    uint32_t end = 0; /* display frame index of the range's last display frame */
};

struct Animation {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    bool gray = false;
    Encoding encoding = Encoding::Smallest;
    std::vector<Frame> frames;
    std::vector<SectionRange> sections; /* after "default", in this order */
};

/* The ".anim" bytes; false with the reason in `error`. */
bool encode(const Animation& animation, std::vector<uint8_t>* out, std::string* error);

/* Run-length coding over blocks of blk_size bytes (literal records have bit 7 set, counts 1 to
 * 127); a trailing partial block is dropped. */
std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& data, size_t blk_size);

/* The grey payload of an RGB frame, two pixels a byte, the first in the high nibble. */
std::vector<uint8_t> pack_gray4(const std::vector<uint8_t>& rgb);

} // namespace animgen
