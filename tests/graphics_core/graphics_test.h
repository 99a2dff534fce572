/*
 * The gtest fixture of the graphics core tests: a started library on a stepped tick, stopped
 * after each test with a leak check.
 */
#pragma once

#include "graphics_fixture.h"

#include <gtest/gtest.h>

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override { gfx_test::start(); }
    void TearDown() override {
        if(gfx_test::started()) {
            EXPECT_EQ(gfx_test::stop(), 0u) << "graphics blocks leaked";
        }
    }
};

inline bool operator==(const lv_color_t& a, const lv_color_t& b) { return lv_color_eq(a, b); }
inline std::ostream& operator<<(std::ostream& os, const lv_color_t& c) {
    char text[16];
    std::snprintf(text, sizeof(text), "#%06X", static_cast<unsigned>(lv_color_to_int(c)));
    return os << text;
}
inline bool operator==(const lv_area_t& a, const lv_area_t& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
inline std::ostream& operator<<(std::ostream& os, const lv_area_t& a) {
    return os << "(" << a.x1 << "," << a.y1 << ")-(" << a.x2 << "," << a.y2 << ")";
}
