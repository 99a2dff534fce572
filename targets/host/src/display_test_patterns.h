/* The displays' test patterns, drawn by the simulator's "sim_front_draw" and "sim_back_draw"
 * commands and recomputed by the tests that check them. Pattern n (0..255) puts every byte value
 * on the display and makes neighbouring pixels differ, so a pixel out of place shows. */
#pragma once

#include <cstdint>

constexpr uint32_t FrontTestPatternWidth = 72;
constexpr uint32_t FrontTestPatternHeight = 16;
constexpr uint32_t BackTestPatternWidth = 160;
constexpr uint32_t BackTestPatternHeight = 80;

/* A ramp along the pixels in reading order that steps by 7 (prime to 256: every value comes). */
inline uint8_t test_pattern_ramp(uint32_t index, uint8_t n) {
    return uint8_t(index * 7 + n);
}

/* `low` on one colour of a checkerboard, its mirror 255 - low on the other: neighbours in a row
 * and in a column sit on opposite halves of the range. */
inline uint8_t test_pattern_checker(uint32_t x, uint32_t y, uint8_t n, uint8_t low) {
    return (x + y + n) % 2 ? uint8_t(255 - low) : low;
}

/* The front frame (blue, green, red per pixel). */
inline void front_test_pattern(uint8_t n, uint8_t* frame) {
    for(uint32_t y = 0; y < FrontTestPatternHeight; y++) {
        for(uint32_t x = 0; x < FrontTestPatternWidth; x++) {
            uint8_t* pixel = frame + (y * FrontTestPatternWidth + x) * 3;
            pixel[0] = test_pattern_ramp(y * FrontTestPatternWidth + x, n);
            pixel[1] = uint8_t(x * 255 / (FrontTestPatternWidth - 1));
            pixel[2] = test_pattern_checker(x, y, n, uint8_t(y * 16));
        }
    }
}

/* The back frame (one grey byte per pixel). The panel keeps 16 grey levels and dims them all by
 * its contrast, so the checker's halves keep neighbours apart even when dimmed to a few levels. */
inline void back_test_pattern(uint8_t n, uint8_t* frame) {
    for(uint32_t y = 0; y < BackTestPatternHeight; y++) {
        for(uint32_t x = 0; x < BackTestPatternWidth; x++) {
            uint8_t low = uint8_t(test_pattern_ramp(y * BackTestPatternWidth + x, n) & 0x7F);
            frame[y * BackTestPatternWidth + x] = test_pattern_checker(x, y, n, low);
        }
    }
}
