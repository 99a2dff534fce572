/* The diagnostic app "FrontDisplayTest" (app id "front_display_test"): test patterns in test
 * colours on the front matrix, named on the back display. Ok and Start change the pattern, the
 * encoder the colour, a long Start switches the matrix's supply off, Back leaves (and gives the
 * matrix its supply back). */
#pragma once

#include <cstdint>

#include "canvas.h"

typedef struct {
    const char* name;
    uint32_t color; /* 0xRRGGBB */
} FrontDisplayTestColor;

typedef void (*FrontDisplayTestDraw)(Canvas* canvas, uint32_t width, uint32_t height, uint32_t color);

typedef struct {
    FrontDisplayTestDraw draw;
    const char* name;
} FrontDisplayTestPattern;

extern const FrontDisplayTestColor front_display_test_color[];
extern const uint32_t front_display_test_color_count;
extern const FrontDisplayTestPattern front_display_test_pattern[];
extern const uint32_t front_display_test_pattern_count;

int32_t front_display_test_app(void* arg);
