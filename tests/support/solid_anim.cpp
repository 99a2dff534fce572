/*
 * Builds an animation in memory, one solid frame per duration, and returns the bytes of its
 * encoded form; the stream operator lets gtest show colours when a comparison fails.
 */
#include "solid_anim.h"

#include <gtest/gtest.h>

#include <iterator>

namespace solid_anim {

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    // Streamed as uint8_t, the channels would print as characters, not numbers.
    return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

std::string solid_anim(const std::vector<uint8_t>& durations, uint32_t fps,
    const std::vector<animgen::SectionRange>& sections, uint32_t width, uint32_t height) {
    animgen::Animation a;
    a.width = width;
    a.height = height;
    a.fps = fps;
    a.encoding = animgen::Encoding::Smallest;
    for(size_t i = 0; i < durations.size(); i++) {
        animgen::Frame f;
        f.duration = durations[i];
        const Rgb& c = kColours[i % std::size(kColours)];
        for(uint32_t p = 0; p < width * height; p++) f.rgb.insert(f.rgb.end(), {c.r, c.g, c.b});
        a.frames.push_back(f);
    }
    a.sections = sections;
    std::vector<uint8_t> bytes;
    std::string error;
    // A failed encode fails the calling test but does not stop it.
    EXPECT_TRUE(animgen::encode(a, &bytes, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

} // namespace solid_anim
