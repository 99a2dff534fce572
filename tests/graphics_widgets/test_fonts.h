/*
 * Fonts the build makes with fontgen for these tests (see CMakeLists.txt): paths of the files
 * come as definitions, the compiled-in twin of the 5x7 font is linked in.
 *   TEST_FONT_5X7      misc-fixed 5x7 (xfonts-base), 1 bpp: ASCII 0x20-0x7E and the symbols
 *                      U+00B0, U+2039, U+203A, U+221E, U+25B6
 *   TEST_FONT_SANS_A4  DejaVu Sans 10 px, 4 bpp, ASCII
 *   TEST_FONT_SANS_A2  DejaVu Sans 10 px, 2 bpp, ASCII
 */
#pragma once

#include "graphics/font.h"

/* Symbols beyond ASCII in TEST_FONT_5X7 (keep in step with CMakeLists.txt). */
constexpr int kTestFont5x7Symbols = 5;

extern "C" const lv_font_t test_font_5x7_compiled;
