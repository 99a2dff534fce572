/* The diagnostic app "BackDisplayTest" (app id "back_display_test"): test patterns in the 16
 * grey levels of the back panel, above every other screen, named on the front display. Ok and
 * Start change the pattern, the encoder the grey, Back leaves. */
#pragma once

#include <cstdint>

#include "canvas.h"

#define BACK_DISPLAY_TEST_COLOR_COUNT 16u

typedef struct {
    uint32_t color; /* grey as 0xRRGGBB */
    const char* name;
} BackDisplayTestColor;

/* The colour index k chooses the grey the patterns use (some use every grey, from k on). */
typedef void (*BackDisplayTestDraw)(Canvas* canvas, uint32_t width, uint32_t height, uint32_t k);

typedef struct {
    BackDisplayTestDraw draw;
    const char* name;
} BackDisplayTestPattern;

extern const BackDisplayTestColor back_display_test_colors[BACK_DISPLAY_TEST_COLOR_COUNT];
extern const BackDisplayTestPattern back_display_test_patterns[];
extern const uint32_t back_display_test_pattern_count;

int32_t back_display_test(void* arg);
