/* The front display's test pattern n (0..255) as a front frame (blue, green, red per pixel):
 * every byte value appears and neighbouring pixels differ, so a pixel out of place shows. Drawn
 * by the simulator's "sim_front_draw" command, recomputed by the tests that check it. */
#pragma once

#include <cstdint>

constexpr uint32_t FrontTestPatternWidth = 72;
constexpr uint32_t FrontTestPatternHeight = 16;

inline void front_test_pattern(uint8_t n, uint8_t* frame) {
    for(uint32_t y = 0; y < FrontTestPatternHeight; y++) {
        for(uint32_t x = 0; x < FrontTestPatternWidth; x++) {
            uint8_t* pixel = frame + (y * FrontTestPatternWidth + x) * 3;
            uint32_t i = y * FrontTestPatternWidth + x;
            pixel[0] = uint8_t(i * 7 + n);
            pixel[1] = uint8_t(x * 255 / (FrontTestPatternWidth - 1));
            pixel[2] = uint8_t((x + y + n) % 2 ? 255 - y * 16 : y * 16);
        }
    }
}
