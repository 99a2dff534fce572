/* The panel's captures of the two displays, read from outside, and what each must show for a
 * frame the firmware drew:
 *   front: 72 x 16, red, green, blue per pixel, the light of each LED as the panel shows it;
 *   back: 160 x 80, one grey byte per pixel, the panel's level 0..15 x 17. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kFrontCaptureWidth = 72;
constexpr uint32_t kFrontCaptureHeight = 16;
constexpr uint32_t kBackCaptureWidth = 160;
constexpr uint32_t kBackCaptureHeight = 80;

/* The pixels of a PNG of exactly this size, as RGB or grey; empty when it is not one. */
std::vector<uint8_t> decode_png_rgb(const std::string& png, uint32_t width, uint32_t height);
std::vector<uint8_t> decode_png_grey(const std::string& png, uint32_t width, uint32_t height);

/* GET /api/display/front.png and back.png, decoded; empty when the panel did not answer. */
std::vector<uint8_t> front_capture(uint16_t panel_port);
std::vector<uint8_t> back_capture(uint16_t panel_port);

/* A back capture (or the expectation of one) with the status bar's column at the right edge
 * (12 pixels, drawn by the status bar service whatever else shows) set to black, for tests of
 * what draws in the rest of the display. */
std::vector<uint8_t> without_status_bar(std::vector<uint8_t> back);
/* back_capture() without the status bar's column. */
std::vector<uint8_t> back_capture_without_status_bar(uint16_t panel_port);

/* The front capture of `frame` (72 x 16, blue, green, red per pixel) driven at `brightness`
 * 0..100: each byte through the driver's gamma table to a PWM word, and the word's light. */
std::vector<uint8_t> expected_front_capture(const uint8_t* frame, uint8_t brightness);
/* The back capture of `frame` (160 x 80 grey bytes) at panel contrast `contrast`: the top four
 * bits of each grey are the panel's level, which the segment current scales by
 * (contrast + 1) / 256, rounded. */
std::vector<uint8_t> expected_back_capture(const uint8_t* frame, uint8_t contrast);

/* The sum of every byte of a capture: more light, a larger sum. */
uint64_t capture_light(const std::vector<uint8_t>& capture);

/* A rectangle of a capture, in pixels. */
struct CaptureRect {
    uint32_t x, y, width, height;
};
/* The panel level 0..15 of each pixel of a back capture taken at `contrast`: the level whose
 * light is nearest. */
std::vector<uint8_t> back_levels(const std::vector<uint8_t>& capture, uint8_t contrast);
/* Whether the back display shows the reviewed picture `reference_png` (160 x 80 grey, a frame as
 * the firmware draws it: its top four bits are the panel's levels) at the panel's current
 * contrast, outside the status bar's column and the rectangles `ignore` (what changes by itself,
 * such as a countdown). When it does not, `why` says so and what it shows is written to
 * `output_png` in the same form, to look at and, once reviewed, to keep as the reference. */
bool back_shows_reference(uint16_t panel_port, const std::string& reference_png, const std::string& output_png,
    const std::vector<CaptureRect>& ignore, std::string* why);
