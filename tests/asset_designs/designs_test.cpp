/* The asset step's drawn animations, frame by frame: what a person reads from them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "designs.h"

namespace {

const animdesigns::Design* find(const std::vector<animdesigns::Design>& designs, const std::string& end) {
    for(const animdesigns::Design& d : designs) {
        if(d.card_path.size() >= end.size() && d.card_path.compare(d.card_path.size() - end.size(), end.size(), end) == 0) {
            return &d;
        }
    }
    return nullptr;
}

/* The rows lit in column x of a frame. */
std::vector<uint32_t> lit_rows(const animgen::Animation& a, const animgen::Frame& f, uint32_t x) {
    std::vector<uint32_t> rows;
    for(uint32_t y = 0; y < a.height; y++) {
        const uint8_t* p = &f.rgb[(y * a.width + x) * 3];
        if(p[0] || p[1] || p[2]) rows.push_back(y);
    }
    return rows;
}

/* "START > REST": the arrow between two phases points on, to the right, in every frame: its
 * rightmost lit column is the tip (the middle row alone), its leftmost the open arms. */
TEST(AssetDesigns, ThePhaseArrowsPointRight) {
    const std::vector<animdesigns::Design> designs = animdesigns::all_designs();
    for(const char* name : {"arrow_red_5x5.anim", "arrow_green_5x5.anim"}) {
        SCOPED_TRACE(name);
        const animdesigns::Design* design = find(designs, name);
        ASSERT_NE(design, nullptr);
        const animgen::Animation& a = design->animation;
        ASSERT_FALSE(a.frames.empty());
        for(size_t i = 0; i < a.frames.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            int first = -1, last = -1;
            for(uint32_t x = 0; x < a.width; x++) {
                if(lit_rows(a, a.frames[i], x).empty()) continue;
                if(first < 0) first = int(x);
                last = int(x);
            }
            ASSERT_GE(first, 0) << "an empty frame";
            EXPECT_EQ(lit_rows(a, a.frames[i], uint32_t(last)), (std::vector<uint32_t>{a.height / 2}));
            EXPECT_EQ(lit_rows(a, a.frames[i], uint32_t(first)), (std::vector<uint32_t>{0, a.height - 1}));
        }
    }
}

} // namespace
