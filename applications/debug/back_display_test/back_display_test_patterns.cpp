/* The back display test's greys and patterns. */
#include <cstdlib>
#include <iterator>

#include "back_display_test.h"

namespace {

// Holds the sixteen greys and the functions that paint each test pattern on a canvas. The caller
// picks an entry of the pattern table at the end and calls its draw function with the canvas size
// and a colour index k, where 0 is white and 15 is black. Most patterns paint through fill_rect
// and look their grey up with grey(k); the canvas is expected to be cleared beforehand, as several
// patterns leave parts unpainted. The tearing patterns keep their position between calls, and the
// random ones draw anew each time, so both move as frames follow each other.
Color to_color(uint32_t rgb) {
    return Color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0xFF};
}

// k indexes the table unchecked, so it must be below 16.
Color grey(uint32_t k) {
    return to_color(back_display_test_colors[k].color);
}

// The low byte is enough because all three channels of a table entry are equal.
uint32_t grey_level(uint32_t k) {
    return back_display_test_colors[k].color & 0xFF;
}

/* Where the tearing bars are: kept for the life of the firmware, not of the app. */
uint32_t tearing_x0 = 0;
uint32_t tearing_y0 = 0;

/* Border and inside in one grey: a shape "in colour k" has no edge of another colour. */
void fill_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, Color color) {
    canvas_set_fill_color(canvas, color);
    canvas_set_line_color(canvas, color);
    canvas_draw_rect(canvas, x, y, width, height, true);
}

void draw_fill(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    fill_rect(canvas, 0, 0, int32_t(w), int32_t(h), grey(k));
}

// Mirrors the index: k = 3 paints with grey 12.
void draw_fill_inverted(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    fill_rect(canvas, 0, 0, int32_t(w), int32_t(h), grey(15 - k));
}

void draw_checker(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    for(uint32_t y = 0; y < h; y += 16) {
        for(uint32_t x = 0; x < w; x += 16) {
            // Tiles whose column and row add up to an even number are painted, the rest keep the
            // cleared background. A 160 by 80 canvas has 10 by 5 tiles, of which 25 are painted.
            if((x / 16 + y / 16) % 2 == 0) fill_rect(canvas, int32_t(x), int32_t(y), 16, 16, grey(k));
        }
    }
}

// Splits the canvas into sixteen equal bands, band i in grey i, and asks `drawn` which of them to
// paint. At 160 by 80 a vertical band is 10 pixels wide and a horizontal one 5 high. The position
// is multiplied before it is divided, so it loses no more than one rounding.
void draw_bands(Canvas* canvas, uint32_t w, uint32_t h, bool vertical, bool (*drawn)(uint32_t i, uint32_t k),
    uint32_t k) {
    canvas_set_line_width(canvas, 0);
    for(uint32_t i = 0; i < BACK_DISPLAY_TEST_COLOR_COUNT; i++) {
        if(!drawn(i, k)) continue;
        if(vertical) {
            fill_rect(canvas, int32_t(i * w / 16), 0, int32_t(w / 16), int32_t(h), grey(i));
        } else {
            fill_rect(canvas, 0, int32_t(i * h / 16), int32_t(w), int32_t(h / 16), grey(i));
        }
    }
}

bool from_k(uint32_t i, uint32_t k) {
    return i >= k;
}

// Cuts bands from the dark end, while those left keep their place and grey: k = 5 paints bands 0
// to 9, and k = 15 paints none.
bool reversed_above_k(uint32_t i, uint32_t k) {
    return 15 - i > k;
}

void draw_gradient_h(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    draw_bands(canvas, w, h, true, from_k, k);
}

void draw_gradient_v(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    draw_bands(canvas, w, h, false, from_k, k);
}

void draw_gradient_hr(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    draw_bands(canvas, w, h, true, reversed_above_k, k);
}

void draw_gradient_vr(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    draw_bands(canvas, w, h, false, reversed_above_k, k);
}

void draw_rand(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    // One draw for every ten pixels, 1280 at 160 by 80; the same pixel may be hit more than once.
    for(uint32_t i = 0; i < w * h / 10; i++) canvas_draw_pixel(canvas, rand() % int(w), rand() % int(h), grey(k));
}

void draw_rand_grey(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    // Black has level 0, which would make the modulo below divide by zero, so it stands for the
    // full range of 256. For k = 5 the level is 0xAA, giving random greys from 0 to 169.
    uint32_t below = grey_level(k) == 0 ? 256 : grey_level(k);
    for(uint32_t i = 0; i < w * h / 10; i++) {
        uint8_t level = uint8_t(uint32_t(rand()) % below);
        canvas_draw_pixel(canvas, rand() % int(w), rand() % int(h), Color{level, level, level, 0xFF});
    }
}

void draw_rand_lines(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    canvas_set_line_color(canvas, grey(k));
    for(int i = 0; i < 30; i++) {
        canvas_draw_line(canvas, rand() % int(w), rand() % int(h), rand() % int(w), rand() % int(h));
    }
}

void draw_rand_squares(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    for(int i = 0; i < 10; i++) {
        // Sides run from 0 to 19, and only the corner is kept inside the canvas, so a square may
        // reach past the right or bottom edge.
        int32_t side = rand() % 20;
        fill_rect(canvas, rand() % int(w), rand() % int(h), side, side, grey(k));
    }
}

/* The bar's inside is the canvas's fill colour as it stands. */
void draw_tearing_v(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    canvas_set_line_color(canvas, grey(k));
    canvas_draw_rect(canvas, int32_t(tearing_x0), 0, 10, int32_t(h), true);
    // The step is half the bar's width, so successive bars overlap. At a width of 160 the bar
    // takes 32 positions, 0 to 155, before it starts again.
    tearing_x0 += 5;
    if(tearing_x0 >= w) tearing_x0 = 0;
}

void draw_tearing_h(Canvas* canvas, uint32_t w, uint32_t h, uint32_t k) {
    canvas_set_line_color(canvas, grey(k));
    canvas_draw_rect(canvas, 0, int32_t(tearing_y0), int32_t(w), 10, true);
    tearing_y0 += 5;
    if(tearing_y0 >= h) tearing_y0 = 0;
}

} // namespace

// Levels fall by 0x11 per index, so entry k has the level 255 - 17 * k and the name 15 - k.
const BackDisplayTestColor back_display_test_colors[BACK_DISPLAY_TEST_COLOR_COUNT] = {
    {0xFFFFFF, "15"}, {0xEEEEEE, "14"}, {0xDDDDDD, "13"}, {0xCCCCCC, "12"},
    {0xBBBBBB, "11"}, {0xAAAAAA, "10"}, {0x999999, "9"}, {0x888888, "8"},
    {0x777777, "7"}, {0x666666, "6"}, {0x555555, "5"}, {0x444444, "4"},
    {0x333333, "3"}, {0x222222, "2"}, {0x111111, "1"}, {0x000000, "0"},
};

// The order here is the order in which the keys step through the patterns.
const BackDisplayTestPattern back_display_test_patterns[] = {
    {draw_fill, "Fill"},
    {draw_fill_inverted, "Fill inverted"},
    {draw_checker, "Checker"},
    {draw_gradient_h, "Gradient H"},
    {draw_gradient_v, "Gradient V"},
    {draw_gradient_hr, "Gradient HR"},
    {draw_gradient_vr, "Gradient VR"},
    {draw_rand, "Rand"},
    {draw_rand_grey, "Rand Gr"},
    {draw_rand_lines, "Rand Lines"},
    {draw_rand_squares, "Rand Squares"},
    {draw_tearing_v, "Tearing V"},
    {draw_tearing_h, "Tearing H"},
};
// Taken from the table, so a new entry needs no change here.
const uint32_t back_display_test_pattern_count = std::size(back_display_test_patterns);
