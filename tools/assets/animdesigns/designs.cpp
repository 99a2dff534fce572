/*
 * Computes small animations from formulas and returns them, unencoded, with the relative path each
 * belongs at. A design function gets an empty animation from make, paints a fresh black Canvas for
 * each picture and appends the pictures in playing order. Sections name inclusive ranges of
 * display frames, so a picture's duration counts towards the indices. The particle and confetti
 * positions come from fixed seeds, so the result is the same on each run. The functions share no
 * mutable state, and all_designs binds them to sizes, colours and paths.
 */
#include "designs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace animdesigns {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kZolt{255, 60, 74};
constexpr Rgb kRest{10, 233, 116};
constexpr Rgb kAmber{255, 176, 32};
constexpr Rgb kBlue{64, 128, 255};

Rgb scaled(Rgb c, double level) {
    // Callers may pass levels outside 0..1; converting an out-of-range double to uint8_t would be
    // undefined. Adding 0.5 rounds to nearest: 255 at level 0.5 gives 128, and at level 1.0 it
    // stays 255.
    level = std::clamp(level, 0.0, 1.0);
    return Rgb{uint8_t(c.r * level + 0.5), uint8_t(c.g * level + 0.5), uint8_t(c.b * level + 0.5)};
}

/* One frame being drawn. */
class Canvas {
public:
    // Starts black, so designs paint only what is lit. Widening w first makes the multiplication
    // run in size_t.
    Canvas(uint32_t w, uint32_t h) : w_(w), h_(h), rgb_(size_t(w) * h * 3, 0) {}
    void set(int x, int y, Rgb c) {
        // Pixels outside are dropped, which lets bands, sparks and falling bits start or end
        // beyond the edge. The sizes are cast to int so that negative coordinates are compared as
        // negative.
        if(x < 0 || y < 0 || x >= int(w_) || y >= int(h_)) return;
        // Rows follow one another, three bytes per pixel: in a picture 72 wide, (2, 1) starts at
        // byte (72 + 2) * 3 = 222.
        uint8_t* p = &rgb_[(size_t(y) * w_ + size_t(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void fill(Rgb c) {
        for(uint32_t y = 0; y < h_; y++)
            for(uint32_t x = 0; x < w_; x++) set(int(x), int(y), c);
    }
    // Both corners are included, and a rectangle whose end lies before its start paints nothing;
    // curtain relies on that for its last frame.
    void rect(int x0, int y0, int x1, int y1, Rgb c) {
        for(int y = y0; y <= y1; y++)
            for(int x = x0; x <= x1; x++) set(x, y, c);
    }
    uint32_t w() const { return w_; }
    uint32_t h() const { return h_; }
    animgen::Frame frame(uint8_t duration = 1) const { return animgen::Frame{rgb_, duration}; }

private:
    uint32_t w_, h_;
    std::vector<uint8_t> rgb_;
};

// Gives the settings common to the designs, with no frames or sections yet. The gray flag only
// marks the animation: the canvas still delivers three bytes per pixel.
Design make(const std::string& path, uint32_t w, uint32_t h, uint32_t fps, bool gray = false) {
    Design d;
    d.card_path = path;
    d.animation.width = w;
    d.animation.height = h;
    d.animation.fps = fps;
    d.animation.gray = gray;
    d.animation.encoding = animgen::Encoding::Smallest;
    return d;
}

/* A deterministic sequence for particles and confetti. */
uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    // The low bits of such a power-of-two generator repeat quickly, the lowest one simply
    // alternating, so they are dropped before callers take a small remainder. Each call advances
    // the state, so the order of calls decides the picture.
    return *state >> 8;
}

/* A dot circling a dim ring. */
Design spinner(const std::string& path, uint32_t size, Rgb colour, bool gray) {
    Design d = make(path, size, size, 12, gray);
    // The centre falls between pixels for an even size: 8 gives c = 3.5 and r = 3.0.
    const double c = (size - 1) / 2.0, r = c - 0.5;
    constexpr int kFrames = 8;
    for(int f = 0; f < kFrames; f++) {
        Canvas canvas(size, size);
        for(int i = 0; i < kFrames; i++) {
            const double a = 2 * kPi * i / kFrames;
            // Adding kFrames keeps the remainder from going negative: f = 1, i = 7 gives 2. Ages
            // 0, 1 and 2 get levels 1.0, 0.40 and 0.25, the rest 0.12, so a short tail follows the
            // head.
            const int age = (f - i + kFrames) % kFrames; /* 0: the head */
            const double level = age == 0 ? 1.0 : age < 3 ? 0.55 - 0.15 * age : 0.12;
            canvas.set(int(std::lround(c + r * std::cos(a))), int(std::lround(c + r * std::sin(a))), scaled(colour, level));
        }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* A soft band of light that runs across, once, with a sine-shaped crest. */
Design wave(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour) {
    Design d = make(path, w, h, 30);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // The band reaches 8 columns to either side, so the centre runs from -8 to w + 8 and the
        // light enters and leaves without a jump; for w = 72 that is -8 to 80. Needs at least two
        // frames because of the division.
        const double centre = -8.0 + (w + 16.0) * f / (frames - 1);
        for(uint32_t x = 0; x < w; x++) {
            // The crest swings a quarter of the height around the middle, rows 4 to 12 for h = 16.
            // Adding f to x shifts the curve one column to the left per frame, against the band.
            const double crest = h / 2.0 + (h / 4.0) * std::sin((x + f) * 0.35);
            const double distance = std::fabs(double(x) - centre);
            for(uint32_t y = 0; y < h; y++) {
                // Horizontal and vertical falloff are multiplied, so either one reaching 0 leaves
                // the pixel black. With h = 16, a pixel 4 columns from the centre and 4 rows from
                // the crest gets 0.5 * 0.5, then the 0.6 cap.
                const double level = std::max(0.0, 1.0 - distance / 8.0) * std::max(0.0, 1.0 - std::fabs(y - crest) / (h / 2.0));
                canvas.set(int(x), int(y), scaled(colour, level * 0.6));
            }
        }
        d.animation.frames.push_back(canvas.frame());
    }
    /* Held while Start is pressed: the wave's first picture. */
    d.animation.sections = {{"idle", 0, 0}};
    return d;
}

/* A whole-picture flash that fades out (for additive masks). */
Design flash(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour) {
    Design d = make(path, w, h, 30);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // Dividing by frames starts at full colour and leaves 1/frames in the last picture: four
        // frames give 1.0, 0.75, 0.5 and 0.25.
        canvas.fill(scaled(colour, 1.0 - double(f) / frames));
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* A pressed-key ripple: a ring growing from the centre and fading. */
Design ripple(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour) {
    Design d = make(path, w, h, 30);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // With 15 frames the radius grows from 2 to about 39.3, past the 36 columns between the
        // centre and the side of a 72-wide picture, while the fade falls from 1 to 1/15.
        const double radius = 2.0 + 40.0 * f / frames, fade = 1.0 - double(f) / frames;
        for(uint32_t y = 0; y < h; y++)
            for(uint32_t x = 0; x < w; x++) {
                // Halving dx and comparing with half the radius makes the ring twice as wide as it
                // is high, which suits a flat picture: radius counts columns sideways, and half of
                // it counts rows.
                const double dx = (x - w / 2.0) / 2.0, dy = y - h / 2.0;
                const double ring = std::max(0.0, 1.0 - std::fabs(std::sqrt(dx * dx + dy * dy) - radius / 2.0) / 3.0);
                canvas.set(int(x), int(y), scaled(colour, ring * fade));
            }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* An oval window opening from the centre: white inside (shows), black outside (multiply mask). */
Design oval(const std::string& path, uint32_t w, uint32_t h, int frames) {
    Design d = make(path, w, h, 30);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // Starting at f + 1 keeps rx and ry above zero, as they are divisors below. The factor
        // 0.75 makes the last oval cover the corners: there dx and dy are 0.5 / 0.75, and their
        // squares add up to about 0.89. A factor of 0.5 would leave the corners black.
        const double t = double(f + 1) / frames, rx = t * w * 0.75, ry = t * h * 0.75;
        for(uint32_t y = 0; y < h; y++)
            for(uint32_t x = 0; x < w; x++) {
                const double dx = (x - w / 2.0) / rx, dy = (y - h / 2.0) / ry;
                if(dx * dx + dy * dy <= 1.0) canvas.set(int(x), int(y), kWhite);
            }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* A light edge sweeping across; `reverse` from right to left. */
Design sweep(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour) {
    Design d = make(path, w, h, 30);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // The edge travels from -4 to w + 4, for w = 72 from -4 to 76, so the band has left the
        // picture by the last frame. Needs at least two frames.
        const int edge = int(std::lround(double(w + 8) * f / (frames - 1))) - 4;
        // The level falls by a fifth per column, from 1.0 at the edge to 0.2 four columns away;
        // columns outside are clipped by set.
        for(int x = edge - 4; x <= edge + 4; x++) canvas.rect(x, 0, x, int(h) - 1, scaled(colour, 1.0 - std::abs(x - edge) / 5.0));
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* The desktop's mask: white with a black curtain; frames 0..n-1 close from the right, n..2n-1
 * open to the right. Multiplied over the display. */
Design curtain(const std::string& path, uint32_t w, uint32_t h, int frames) {
    Design d = make(path, w, h, 30);
    for(int pass = 0; pass < 2; pass++) {
        for(int f = 0; f < frames; f++) {
            Canvas canvas(w, h);
            canvas.fill(kWhite);
            // Counting from f + 1 makes the last step exactly the full width: for w = 72 and 10
            // frames it goes 7, 14, 22 and so on to 72.
            const int covered = int(std::lround(double(w) * (f + 1) / frames));
            // In the first pass covered counts black columns from the right. In the second it
            // counts columns already opened at the left, so black starts there; at covered = w the
            // rectangle is empty and the mask is all white.
            if(pass == 0) canvas.rect(int(w) - covered, 0, int(w) - 1, int(h) - 1, Rgb{0, 0, 0});
            else canvas.rect(covered, 0, int(w) - 1, int(h) - 1, Rgb{0, 0, 0});
            d.animation.frames.push_back(canvas.frame());
        }
    }
    // Both ends are inclusive: 10 frames per pass give 0-9 and 10-19.
    d.animation.sections = {{"right_to_left", 0, uint32_t(frames - 1)}, {"left_to_right", uint32_t(frames), uint32_t(2 * frames - 1)}};
    return d;
}

/* Dots rising and fading behind the timer. */
Design particles(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour, uint32_t seed) {
    Design d = make(path, w, h, 15);
    struct Dot {
        int x, y0, speed;
    };
    std::vector<Dot> dots;
    for(int i = 0; i < 10; i++) {
        // Braces evaluate their values from left to right, so the three draws always land in the
        // same fields. The speed is 1 or 2 rows per frame.
        dots.push_back({int(next_random(&seed) % w), int(next_random(&seed) % h), 1 + int(next_random(&seed) % 2)});
    }
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        for(const Dot& dot : dots) {
            // Dots leaving the top return at the bottom. The remainder of a negative number is
            // negative in C++, hence the second step: y0 = 3, speed 2, f = 4 gives -5, then 11 for
            // h = 16. The loop is seamless when frames is a multiple of h, as in the 16-frame,
            // 16-row calls.
            const int y = ((dot.y0 - dot.speed * f) % int(h) + int(h)) % int(h);
            // Brightness follows the row, not the age: 0.3 at the top, 0.65 halfway down, nearly 1
            // at the bottom.
            canvas.set(dot.x, y, scaled(colour, 0.3 + 0.7 * y / double(h)));
        }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* Coloured bits falling, once. */
Design confetti(const std::string& path, uint32_t w, uint32_t h, int frames) {
    Design d = make(path, w, h, 20);
    const Rgb colours[] = {kZolt, kRest, kAmber, kBlue, kWhite};
    uint32_t seed = 7;
    struct Bit {
        int x, start;
        Rgb c;
    };
    std::vector<Bit> bits;
    for(int i = 0; i < 40; i++) {
        // Bits start 0 to 19 rows above the first visible one, so they arrive staggered. The cast
        // comes before the minus, since negating an unsigned value would wrap.
        bits.push_back({int(next_random(&seed) % w), -int(next_random(&seed) % 20), colours[next_random(&seed) % 5]});
    }
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // A bit falls one row per frame and shifts one column sideways every four frames. With 16
        // rows and 36 frames even the latest, starting at -19, is at row 16 in frame 35, so the
        // picture ends empty.
        for(const Bit& bit : bits) canvas.set(bit.x + (f / 4) % 2, bit.start + f, bit.c);
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* A slow glow that breathes, looping. */
Design pulse(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour) {
    Design d = make(path, w, h, 15);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // One full sine over the frames keeps the level between 0.1 and 0.6 and lets the last
        // frame lead into the first.
        const double level = 0.35 + 0.25 * std::sin(2 * kPi * f / frames);
        for(uint32_t y = 0; y < h; y++)
            for(uint32_t x = 0; x < w; x++) {
                // Distance to the nearest side, with rows counted three times, so the glow reaches
                // full strength after 6 columns but only 2 rows. The outermost pixels get 0.
                const double edge = std::min({double(x), double(w - 1 - x), double(y) * 3, double(h - 1 - y) * 3});
                canvas.set(int(x), int(y), scaled(colour, level * std::min(1.0, edge / 6.0)));
            }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* The Zolt mark drawn stroke by stroke: a "Z" across the picture. */
Design logo(const std::string& path, uint32_t w, uint32_t h, Rgb colour, bool boxed) {
    Design d = make(path, w, h, 20);
    std::vector<std::pair<int, int>> strokes;
    // For 41 x 16 this gives columns 14 to 26 and rows 2 to 13; the row below bottom stays free
    // for the dim under-line.
    const int left = int(w) / 2 - 6, right = int(w) / 2 + 6, top = 2, bottom = int(h) - 3;
    for(int x = left; x <= right; x++) strokes.push_back({x, top});
    // The diagonal skips the top and bottom rows, which the horizontal strokes own. The points
    // stand in drawing order, because the frames below reveal the list from its start.
    for(int i = 1; i < bottom - top; i++) strokes.push_back({right - (right - left) * i / (bottom - top), top + i});
    for(int x = left; x <= right; x++) strokes.push_back({x, bottom});
    const int frames = 12;
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        // Multiplying before dividing spreads the points evenly and shows the whole list in the
        // last frame: 41 x 16 has 13 + 10 + 13 = 36 points, three more per frame.
        const size_t shown = strokes.size() * size_t(f + 1) / frames;
        for(size_t i = 0; i < shown; i++) {
            canvas.set(strokes[i].first, strokes[i].second, colour);
            // The dim pixel goes below the bright one. As the list runs downwards, a later bright
            // point can replace an earlier dim one, but not the other way round.
            canvas.set(strokes[i].first, strokes[i].second + 1, scaled(colour, 0.5));
        }
        if(boxed && f == frames - 1) {
            for(int x = left - 3; x <= right + 3; x++) {
                canvas.set(x, 0, scaled(colour, 0.5));
                canvas.set(x, int(h) - 1, scaled(colour, 0.5));
            }
        }
        // The finished mark is held for 10 display frames, so the animation lasts 21 in all, about
        // a second at 20 fps.
        d.animation.frames.push_back(canvas.frame(f == frames - 1 ? 10 : 1));
    }
    return d;
}

/* An arrow pointing right that nudges forward and back, looping. */
Design arrow(const std::string& path, Rgb colour) {
    Design d = make(path, 5, 5, 8);
    for(int f = 0; f < 4; f++) {
        Canvas canvas(5, 5);
        // Gives 0, 1, 1, 0, so the loop has no jump. The tip reaches column 3 at most, and the
        // arms stay within the 5 x 5 picture.
        const int shift = f < 2 ? f : 3 - f;
        /* The tip at the right, in the middle row; the two arms open to the left. */
        for(int i = 0; i < 3; i++) {
            canvas.set(2 - i + shift, 2 - i, colour);
            canvas.set(2 - i + shift, 2 + i, colour);
        }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* A line collapsing to a dot that fades, as an old screen turning off. */
Design turn_off(const std::string& path, uint32_t w, uint32_t h, int frames) {
    Design d = make(path, w, h, 30);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        const double t = double(f) / (frames - 1);
        // The height goes first: it falls from the full picture to nothing by t = 1/3.
        const int half_h = int(std::lround((h / 2.0) * std::max(0.0, 1.0 - 3 * t)));
        // The width stays full until t = 0.375, just after the height is gone, then shrinks to a
        // floor of 0.05, which for w = 72 is 2 columns to either side of the middle.
        const int half_w = int(std::lround((w / 2.0) * std::min(1.0, std::max(0.05, 1.6 - 1.6 * t))));
        // The fade meets full level at t = 0.8, where 0.2 * 5 = 1, and ends black at t = 1.
        const double level = t < 0.8 ? 1.0 : (1.0 - t) * 5.0;
        // At least one row is kept, so the collapsed picture remains visible as a line. With h =
        // 16, half_h = 8 covers rows 0 to 15 and half_h = 0 leaves row 8.
        canvas.rect(int(w) / 2 - half_w, int(h) / 2 - half_h, int(w) / 2 + half_w - 1, int(h) / 2 + std::max(half_h, 1) - 1,
            scaled(kWhite, level));
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* A 13 x 13 icon with the sections the title card plays: "enter" (builds up), "steady" (a short
 * shimmer) and "exit" (folds away). `draw` paints the icon at 0..1 of its size. */
template <typename Draw>
Design icon(const std::string& path, Draw draw) {
    // The callable gets a black canvas, a size and a brightness, and has to paint around the
    // middle pixel (6, 6) for the icon to grow in place.
    Design d = make(path, 13, 13, 15);
    const double enter[] = {0.25, 0.5, 0.75, 1.0};
    for(double s : enter) {
        Canvas canvas(13, 13);
        draw(&canvas, s, 1.0);
        d.animation.frames.push_back(canvas.frame());
    }
    for(double glow : {0.7, 1.0}) {
        Canvas canvas(13, 13);
        draw(&canvas, 1.0, glow);
        // Held for two display frames each, so these two pictures fill 4-7, and nine pictures make
        // up eleven display frames.
        d.animation.frames.push_back(canvas.frame(2));
    }
    // Full size is left out, because the steady part already ends on it.
    for(double s : {0.75, 0.5, 0.25}) {
        Canvas canvas(13, 13);
        draw(&canvas, s, 1.0);
        d.animation.frames.push_back(canvas.frame());
    }
    /* Display frames: enter 0-3, steady 4-7, exit 8-10. */
    d.animation.sections = {{"enter", 0, 3}, {"steady", 4, 7}, {"exit", 8, 10}};
    return d;
}

void draw_grid(Canvas* canvas, double size, double glow) {
    // The lower bound keeps a cell visible at small sizes. The sizes used by icon, 0.25, 0.5, 0.75
    // and 1.0, give cells of 1, 3, 4 and 5 pixels.
    const int cell = std::max(1, int(std::lround(5 * size)));
    for(int row = 0; row < 2; row++)
        for(int col = 0; col < 2; col++) {
            const int x0 = 6 - (row == 0 && col == 0 ? 0 : 0) + (col == 0 ? -1 - cell : 1);
            // The upper cells grow upwards from row 4 and the lower ones downwards from row 7, so
            // rows 5 and 6 stay a gap at every size.
            const int y0 = (row == 0 ? 5 - cell : 7);
            canvas->rect(x0, y0, x0 + cell - 1, y0 + cell - 1, scaled((row + col) % 2 ? kAmber : kWhite, glow));
        }
}

void draw_gear(Canvas* canvas, double size, double glow) {
    const double r = 5.5 * size;
    for(int y = 0; y < 13; y++)
        for(int x = 0; x < 13; x++) {
            const double dx = x - 6.0, dy = y - 6.0, dist = std::sqrt(dx * dx + dy * dy);
            const double angle = std::atan2(dy, dx);
            // The cosine is positive in six sectors around the circle, which become teeth reaching
            // r; between them the rim is at 0.8 r. At full size that is 5.5 and 4.4 pixels, with a
            // hole of radius 1.925 in the middle.
            const double outer = r * (0.8 + 0.2 * (std::cos(6 * angle) > 0 ? 1 : 0));
            if(dist <= outer && dist >= r * 0.35) canvas->set(x, y, scaled(kWhite, glow));
        }
}

/* The start menu: "play" (item 0) and "set-up" bars (item 1) side by side in a 31 x 16 strip;
 * the current one is bright, the transitions slide the highlight. */
Design start_menu(const std::string& path) {
    Design d = make(path, 31, 16, 30);
    auto draw = [](double highlight) {
        Canvas canvas(31, 16);
        // The two levels trade places: highlight 0 gives 1.0 and 0.3, highlight 1 gives 0.3 and
        // 1.0, and at 0.5 both are 0.65.
        const double play = 1.0 - 0.7 * highlight, setup = 0.3 + 0.7 * highlight;
        // Columns shrink towards the right, from rows 4-11 at i = 0 to rows 7-8 at i = 6, forming
        // the triangle.
        for(int i = 0; i < 7; i++) canvas.rect(4 + i, 4 + i / 2, 4 + i, 11 - i / 2, scaled(kWhite, play));
        for(int bar = 0; bar < 3; bar++) canvas.rect(18, 4 + bar * 3, 27, 5 + bar * 3, scaled(kWhite, setup));
        // The underline slides from column 4 to column 18, where the bars begin; at 0.25 it stands
        // at 7.5, rounded to 8.
        const int marker = int(std::lround(4 + 14 * highlight));
        canvas.rect(marker, 14, marker + 9, 14, scaled(kZolt, 1.0));
        return canvas;
    };
    d.animation.frames.push_back(draw(0.0).frame());                     /* 0: item 0 */
    for(double t : {0.25, 0.5, 0.75}) d.animation.frames.push_back(draw(t).frame()); /* 1-3 */
    d.animation.frames.push_back(draw(1.0).frame());                     /* 4: item 1 */
    // The way back has its own pictures in reverse order, so its section also runs forwards. The
    // order of these pushes must match the section indices below.
    for(double t : {0.75, 0.5, 0.25}) d.animation.frames.push_back(draw(t).frame()); /* 5-7 */
    d.animation.sections = {{"item-0", 0, 0}, {"transition-0-to-1", 1, 3}, {"item-1", 4, 4}, {"transition-1-to-0", 5, 7}};
    return d;
}

/* Two dots blinking in turn: waiting for a phone. */
Design pairing(const std::string& path) {
    Design d = make(path, 8, 8, 4);
    for(int f = 0; f < 2; f++) {
        Canvas canvas(8, 8);
        // At 4 fps each dot is bright for a quarter of a second and otherwise dimmed to 0.3, so
        // both remain visible.
        canvas.rect(1, 3, 2, 4, scaled(kBlue, f == 0 ? 1.0 : 0.3));
        canvas.rect(5, 3, 6, 4, scaled(kBlue, f == 1 ? 1.0 : 0.3));
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* The indicator shrinking from the whole width to the timer's left part. */
Design indicator_transition(const std::string& path, Rgb colour) {
    Design d = make(path, 72, 16, 30);
    for(int f = 0; f < 20; f++) {
        Canvas canvas(72, 16);
        // Runs from 70 at f = 0 to exactly 39 at f = 19, the last frame. Integer division
        // truncates the part taken away: f = 10 gives 70 - 16 = 54. The left side stays at column
        // 1.
        const int width = 70 - (70 - 39) * f / 19;
        canvas.rect(1, 1, width, 14, scaled(colour, 0.35));
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

/* The first boot's welcome on the matrix: the colours of the two phases drift across it and a
 * spark runs along the middle; the last frame leads back into the first. */
Design welcome_front(const std::string& path) {
    Design d = make(path, 72, 16, 20);
    constexpr int kFrames = 40;
    for(int f = 0; f < kFrames; f++) {
        Canvas canvas(72, 16);
        const double phase = 2 * kPi * f / kFrames;
        for(int x = 0; x < 72; x++) {
            // One sine period spans the 72 columns and one passes during the 40 frames, so the
            // colours join both across the sides and from the last frame to the first. The mix
            // stays within 0..1, which keeps the blended channels in range.
            const double mix = 0.5 + 0.5 * std::sin(phase + x * 2 * kPi / 72);
            const Rgb colour{uint8_t(kZolt.r * mix + kRest.r * (1 - mix)), uint8_t(kZolt.g * mix + kRest.g * (1 - mix)),
                uint8_t(kZolt.b * mix + kRest.b * (1 - mix))};
            for(int y = 0; y < 16; y++) {
                // Zero between the two middle rows and 1 at the outer ones, so the glow ends in
                // black at top and bottom.
                const double edge = std::fabs(y - 7.5) / 7.5;
                canvas.set(x, y, scaled(colour, 0.35 * (1.0 - edge * edge)));
            }
        }
        // Advances 1.8 columns per frame on average, reaching 70 in frame 39. The tail is painted
        // over the colours, and its part left of column 0 is clipped.
        const int spark = f * 72 / kFrames;
        for(int tail = 0; tail < 6; tail++) canvas.set(spark - tail, 7, scaled(kWhite, 1.0 - tail / 6.0));
        for(int tail = 0; tail < 6; tail++) canvas.set(spark - tail, 8, scaled(kWhite, 1.0 - tail / 6.0));
        d.animation.frames.push_back(canvas.frame());
    }
    d.animation.sections = {{"loop", 0, kFrames - 1}};
    return d;
}

/* The welcome on the back display (the part beside the status bar): rings widening from the
 * centre, in grey. */
Design welcome_back(const std::string& path) {
    constexpr uint32_t kWidth = 148, kHeight = 80;
    Design d = make(path, kWidth, kHeight, 20, true);
    constexpr int kFrames = 30;
    constexpr double kSpacing = 18.0;
    for(int f = 0; f < kFrames; f++) {
        Canvas canvas(kWidth, kHeight);
        // Stays below one spacing, 17.4 in the last frame; the next step would be 18, which looks
        // the same as 0, so the loop has no seam.
        const double offset = kSpacing * f / kFrames;
        for(uint32_t y = 0; y < kHeight; y++)
            for(uint32_t x = 0; x < kWidth; x++) {
                const double dx = x - (kWidth - 1) / 2.0, dy = y - (kHeight - 1) / 2.0;
                const double r = std::sqrt(dx * dx + dy * dy);
                // fmod keeps the sign of its first argument, so near the centre, where r is
                // smaller than the offset, the added spacings keep the result within 0..18 without
                // changing the pattern.
                const double ring = std::fmod(r - offset + 10 * kSpacing, kSpacing);
                // A ring is brightest in the middle of its spacing and gone 2.5 pixels away, so
                // frame 0 has rings at r = 9, 27, 45 and so on. Brightness drops with distance
                // down to 0.2, reached at r = 72.
                const double level = std::max(0.0, 1.0 - std::fabs(ring - kSpacing / 2) / 2.5) * std::max(0.2, 1.0 - r / 90.0);
                canvas.set(int(x), int(y), scaled(kWhite, level));
            }
        d.animation.frames.push_back(canvas.frame());
    }
    d.animation.sections = {{"loop", 0, kFrames - 1}};
    return d;
}

/* Warning stripes moving sideways, the "keep_out" theme of the timer. */
Design stripes(const std::string& path, uint32_t w, uint32_t h, int frames, Rgb colour) {
    Design d = make(path, w, h, 15);
    for(int f = 0; f < frames; f++) {
        Canvas canvas(w, h);
        for(uint32_t y = 0; y < h; y++) {
            for(uint32_t x = 0; x < w; x++) {
                // Stripes are 4 pixels lit and 4 dark along x + y, and adding f moves them one
                // pixel to the left per frame. The pattern repeats after 8 frames, the count used
                // below, so it loops cleanly.
                const int band = (int(x) + int(y) + f) / 4;
                if(band % 2 == 0) canvas.set(int(x), int(y), scaled(colour, 0.8));
            }
        }
        d.animation.frames.push_back(canvas.frame());
    }
    return d;
}

} // namespace

// Paths must be relative, since joining an absolute one to the output root would discard the root,
// and distinct, since a later design would overwrite an earlier one. The size is given separately
// in the file name and in the arguments, so change both together.
std::vector<Design> all_designs() {
    const std::string shared = "ext/apps_assets/shared/animations/";
    const std::string zolt = "ext/apps_assets/zolt/animations/";
    return {
        spinner(shared + "spinner_front_8x8.anim", 8, kWhite, false),
        spinner(shared + "spinner_back_16x16.anim", 16, kWhite, true),
        wave(shared + "wave_invitation_72x16.anim", 72, 16, 30, kWhite),
        ripple(shared + "transition_select_72x16.anim", 72, 16, 15, kWhite),
        start_menu(shared + "start_menu_31x16.anim"),
        pairing("ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim"),
        curtain("ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim", 72, 16, 10),
        icon("ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim", draw_grid),
        icon("ext/apps_assets/settings/animations/settings_front_13x13.anim", draw_gear),
        turn_off("ext/apps_assets/soft_off/animations/turn_off_72x16.anim", 72, 16, 20),
        welcome_front("bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim"),
        welcome_back("bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim"),
        confetti(zolt + "finished_confetti_72x16.anim", 72, 16, 36),
        pulse(zolt + "indicator_zolt_72x16.anim", 72, 16, 30, kZolt),
        indicator_transition(zolt + "indicator_zolt_transition_72x16.anim", kZolt),
        sweep(zolt + "overview_72x16.anim", 72, 16, 24, kAmber),
        logo(zolt + "start_logo_zolt_41x16.anim", 41, 16, kZolt, false),
        logo(zolt + "start_logo_custom_41x16.anim", 41, 16, kAmber, true),
        flash(zolt + "transition_done_rest_72x16.anim", 72, 16, 15, kRest),
        flash(zolt + "transition_done_zolt_72x16.anim", 72, 16, 15, kZolt),
        flash(zolt + "transition_flash_72x16.anim", 72, 16, 4, kWhite),
        oval(zolt + "transition_oval_72x16.anim", 72, 16, 10),
        ripple(zolt + "transition_select_green_72x16.anim", 72, 16, 15, kRest),
        ripple(zolt + "transition_select_red_72x16.anim", 72, 16, 15, kZolt),
        sweep(zolt + "transition_skip_72x16.anim", 72, 16, 8, kWhite),
        sweep(zolt + "transition_pause_72x16.anim", 72, 16, 12, kAmber),
        turn_off(zolt + "zolt_ending_72x16.anim", 72, 16, 16),
        arrow(zolt + "arrow_red_5x5.anim", kZolt),
        arrow(zolt + "arrow_green_5x5.anim", kRest),
        particles(zolt + "particles_zolt_41x16.anim", 41, 16, 16, kZolt, 3),
        particles(zolt + "particles_rest_41x16.anim", 41, 16, 16, kRest, 5),
        stripes("ext/apps_assets/zolt/themes/keep_out/keep_out_41x16.anim", 41, 16, 8, kAmber),
    };
}

} // namespace animdesigns
