/* The front display test's colours and patterns. Filled shapes have no border; lines are one
 * pixel wide. */
#include <cstdlib>
#include <iterator>

#include "front_display_test.h"

namespace {

// Takes the bytes of 0xRRGGBB from the low end, so blue comes first, then green, then red, and
// 0xFF last: yellow, 0xFFFF00, gives 0x00, 0xFF, 0xFF, 0xFF. This order has to match the order of
// Color's members.
Color to_color(uint32_t rgb) {
    return Color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0xFF};
}

/* One frame counter for both animated-bar patterns. */
uint32_t frame_counter = 0;

// Sets the line width to 0 itself, because line() and draw_frame() set it to 1 on the same canvas
// and the shape would otherwise get a border.
void fill_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color) {
    canvas_set_line_width(canvas, 0);
    canvas_set_fill_color(canvas, to_color(color));
    canvas_draw_rect(canvas, x, y, width, height, true);
}

void line(Canvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color) {
    canvas_set_line_width(canvas, 1);
    canvas_set_line_color(canvas, to_color(color));
    canvas_draw_line(canvas, x0, y0, x1, y1);
}

// Fills the 4 by 4 cells whose column and row numbers are both even or both odd: the cells at
// (0,0) and (4,4) are filled, the one at (4,0) is left out. On a size that is not a multiple of 4
// the last cells reach past the edge.
void draw_chess(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    for(uint32_t y = 0; y < h; y += 4) {
        for(uint32_t x = 0; x < w; x += 4) {
            if((x / 4) % 2 == (y / 4) % 2) fill_rect(canvas, int32_t(x), int32_t(y), 4, 4, c);
        }
    }
}

void draw_horizontal_lines(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    // Every second row is drawn, starting with row 0. The end point is part of the line, hence w -
    // 1.
    for(uint32_t y = 0; y < h; y += 2) line(canvas, 0, int32_t(y), int32_t(w) - 1, int32_t(y), c);
}

void draw_vertical_lines(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    for(uint32_t x = 0; x < w; x += 2) line(canvas, int32_t(x), 0, int32_t(x), int32_t(h) - 1, c);
}

void draw_full_fill(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    fill_rect(canvas, 0, 0, int32_t(w), int32_t(h), c);
}

// Three bars, each starting at a multiple of step. The animated patterns keep step fixed and vary
// width, which may be 0 on some frames.
void draw_bars(Canvas* canvas, uint32_t h, uint32_t step, uint32_t width, uint32_t c) {
    for(uint32_t i = 0; i < 3; i++) fill_rect(canvas, int32_t(i * step), 0, int32_t(width), int32_t(h), c);
}

void draw_rectangulars(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    // Bars and gaps are both w / 6 wide, rounded down: a width of 72 gives bars of 12 at 0, 24 and
    // 48. The remainder of the division stays blank at the right.
    draw_bars(canvas, h, 2 * (w / 6), w / 6, c);
}

void draw_cross(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    line(canvas, 0, 0, int32_t(w) - 1, int32_t(h) - 1, c);
    line(canvas, 0, int32_t(h) - 1, int32_t(w) - 1, 0, c);
}

void draw_frame(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    canvas_set_line_width(canvas, 1);
    canvas_set_line_color(canvas, to_color(c));
    canvas_draw_rect(canvas, 0, 0, int32_t(w), int32_t(h), false);
}

/* Column x in the level of every channel that c has. */
void draw_levels(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c, uint32_t (*level)(uint32_t x, uint32_t w)) {
    for(uint32_t x = 0; x < w; x++) {
        // The mask keeps the level within one byte, so that the shifts below cannot spill into the
        // next channel. Levels from 256 up start again at 0.
        uint32_t v = level(x, w) & 0xFF;
        // A channel takes part if c has any bit in it: yellow at level 0x40 becomes 0x404000.
        uint32_t color = ((c & 0xFF0000) ? v << 16 : 0) | ((c & 0x00FF00) ? v << 8 : 0) | ((c & 0x0000FF) ? v : 0);
        line(canvas, int32_t(x), 0, int32_t(x), int32_t(h) - 1, color);
    }
}

void draw_gradient(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    // Runs from 1 up to at most 255, so the first column is not black: with a width of 64, column
    // 0 gets 1 and column 63 gets 1 + 16065 / 64 = 252. The division is reached only for x < w, so
    // width is not 0 here.
    draw_levels(canvas, w, h, c, [](uint32_t x, uint32_t width) { return 1 + 255 * x / width; });
}

void draw_gradient_low(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    draw_levels(canvas, w, h, c, [](uint32_t x, uint32_t width) {
        (void)width;
        // The level is the column number itself, so column 0 is black and each column is one step
        // brighter, whatever the width.
        return x;
    });
}

// The bars grow by one pixel per drawn frame and then start again: with a width of 72 they go from
// 0 to 23 and back to 0. The speed follows the number of draws, not the time. w must be at least
// 3, as w / 3 is the divisor.
void draw_animated_fill(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    uint32_t f = frame_counter++;
    draw_bars(canvas, h, w / 3, f % (w / 3), c);
}

void draw_animated_half_fill(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    uint32_t f = frame_counter++;
    // Twice the step of the other animation: at a width of 72 the bars are 0, 2, up to 22 pixels
    // wide, a cycle of 12 frames.
    draw_bars(canvas, h, w / 3, (2 * f) % (w / 3), c);
}

// Each pixel is set with a chance of one in one_in, which must not be 0; 4 gives about 25%. The
// pixels are drawn anew on each call, which is what animates the noise.
void draw_noise(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c, int one_in) {
    for(uint32_t y = 0; y < h; y++) {
        for(uint32_t x = 0; x < w; x++) {
            if(rand() % one_in == 0) canvas_draw_pixel(canvas, int32_t(x), int32_t(y), to_color(c));
        }
    }
}

void draw_noise_10(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    draw_noise(canvas, w, h, c, 10);
}

void draw_noise_25(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    draw_noise(canvas, w, h, c, 4);
}

void draw_noise_50(Canvas* canvas, uint32_t w, uint32_t h, uint32_t c) {
    draw_noise(canvas, w, h, c, 2);
}

} // namespace

const FrontDisplayTestColor front_display_test_color[] = {
    {"Red", 0xFF0000},
    {"Green", 0x00FF00},
    {"Blue", 0x0000FF},
    {"Yellow", 0xFFFF00},
    {"Cyan", 0x00FFFF},
    {"Purple", 0xFF00FF},
    {"White", 0xFFFFFF},
};
// The header declares the arrays without a size, so other files cannot count the entries
// themselves. Taken from the table, the count follows when a colour is added.
const uint32_t front_display_test_color_count = std::size(front_display_test_color);

// The draw functions are local to this file and are reached from outside through this table, so a
// new pattern needs an entry here.
const FrontDisplayTestPattern front_display_test_pattern[] = {
    {draw_chess, "Chess"},
    {draw_horizontal_lines, "Horizontal Lines"},
    {draw_vertical_lines, "Vertical Lines"},
    {draw_full_fill, "Full Fill"},
    {draw_rectangulars, "Rectangulars"},
    {draw_cross, "Cross"},
    {draw_frame, "Frame"},
    {draw_gradient, "Gradient"},
    {draw_gradient_low, "Gradient Low Brightness"},
    {draw_animated_fill, "Animated Rectangulars Fill"},
    {draw_animated_half_fill, "Animated Rectangulars Half Fill"},
    {draw_noise_10, "Animated Fill 10% Noise"},
    {draw_noise_25, "Animated Fill 25% Noise"},
    {draw_noise_50, "Animated Fill 50% Noise"},
};
const uint32_t front_display_test_pattern_count = std::size(front_display_test_pattern);
