/* Tiny ".anim" files for the tests of the modules that play them: every frame one solid colour,
 * so a single pixel tells which frame the display shows. */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "anim_writer.h"

namespace solid_anim {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

/* The colour of frame i (red, green, blue, yellow, cyan, white). */
constexpr Rgb kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255}};

/* The bytes of an animation of solid frames in kColours order (round again from the seventh),
 * frame i lasting `durations[i]` display frames. */
std::string solid_anim(const std::vector<uint8_t>& durations, uint32_t fps,
    const std::vector<animgen::SectionRange>& sections = {}, uint32_t width = 4, uint32_t height = 2);

} // namespace solid_anim
