/*
 * Fetches display pictures from a panel over HTTP, predicts the light a given frame should give,
 * and compares the back display with a reference picture. Pixels are flat byte vectors, row by
 * row, and an empty vector means the picture could not be decoded or had the wrong size. The
 * reference check turns captured light back into 4-bit levels, so that the panel's contrast does
 * not count as a difference.
 */
#include "display_capture.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>

#include "board/emitted_light.h"
#include "board/led_chain.h"
#include "front_display_encoding.h"
#include "host_http.h"

namespace {

std::vector<uint8_t> decode_png(const std::string& png, uint32_t width, uint32_t height, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // Set before PNG_IMAGE_SIZE, which depends on it; libpng converts to this format while
    // reading.
    image.format = format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    bool ok = image.width == width && image.height == height &&
              png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    // Needed for a picture of the wrong size, where the read is never finished and libpng still
    // holds its state.
    png_image_free(&image);
    return ok ? pixels : std::vector<uint8_t>{};
}

} // namespace

std::vector<uint8_t> decode_png_rgb(const std::string& png, uint32_t width, uint32_t height) {
    return decode_png(png, width, height, PNG_FORMAT_RGB);
}

std::vector<uint8_t> decode_png_grey(const std::string& png, uint32_t width, uint32_t height) {
    return decode_png(png, width, height, PNG_FORMAT_GRAY);
}

std::vector<uint8_t> front_capture(uint16_t panel_port) {
    return decode_png_rgb(http_request(panel_port, "GET", "/api/display/front.png").body, kFrontCaptureWidth,
        kFrontCaptureHeight);
}

std::vector<uint8_t> back_capture(uint16_t panel_port) {
    return decode_png_grey(http_request(panel_port, "GET", "/api/display/back.png").body, kBackCaptureWidth,
        kBackCaptureHeight);
}

std::vector<uint8_t> expected_front_capture(const uint8_t* frame, uint8_t brightness) {
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    front_display_gamma_build(gamma.data(), brightness);
    constexpr size_t pixels = kFrontCaptureWidth * kFrontCaptureHeight;
    std::vector<uint8_t> rgb(pixels * 3);
    for(size_t pixel = 0; pixel < pixels; pixel++) {
        for(size_t colour = 0; colour < 3; colour++) {
            // The frame stores each pixel's colours in reverse order: for pixel 1, red at rgb[3]
            // comes from frame[5] and blue at rgb[5] from frame[3].
            rgb[pixel * 3 + colour] = sim_led_chain_emitted_level(gamma[frame[pixel * 3 + 2 - colour]]);
        }
    }
    return rgb;
}

std::vector<uint8_t> expected_back_capture(const uint8_t* frame, uint8_t contrast) {
    std::vector<uint8_t> grey(kBackCaptureWidth * kBackCaptureHeight);
    for(size_t i = 0; i < grey.size(); i++) {
        // Only the top four bits count: 0x8F is level 8, or 8/15. Contrast 127 then scales it by
        // 128/256 to about 0.27 before the sRGB step, and 255 leaves it whole.
        const double level = double(frame[i] >> 4) / 15.0;
        grey[i] = sim_emitted_light_srgb(level * double(contrast + 1u) / 256.0);
    }
    return grey;
}

uint64_t capture_light(const std::vector<uint8_t>& capture) {
    return std::accumulate(capture.begin(), capture.end(), uint64_t(0));
}

// Blacks out the rightmost 12 columns. A vector of another size comes back unchanged, so a failed
// capture stays empty.
std::vector<uint8_t> without_status_bar(std::vector<uint8_t> back) {
    constexpr uint32_t kStatusBarWidth = 12;
    if(back.size() != kBackCaptureWidth * kBackCaptureHeight) return back;
    for(uint32_t y = 0; y < kBackCaptureHeight; y++) {
        for(uint32_t x = kBackCaptureWidth - kStatusBarWidth; x < kBackCaptureWidth; x++) {
            back[y * kBackCaptureWidth + x] = 0;
        }
    }
    return back;
}

std::vector<uint8_t> back_capture_without_status_bar(uint16_t panel_port) {
    return without_status_bar(back_capture(panel_port));
}

// Inverts expected_back_capture by computing the light of all 16 levels at this contrast and
// picking the nearest for each pixel. On a tie the lower level stays.
std::vector<uint8_t> back_levels(const std::vector<uint8_t>& capture, uint8_t contrast) {
    uint8_t frame[16];
    for(uint8_t level = 0; level < 16; level++) frame[level] = uint8_t(level << 4);
    /* The light of each level, from a frame of one pixel per level. */
    std::vector<uint8_t> lights(kBackCaptureWidth * kBackCaptureHeight, 0);
    std::copy(std::begin(frame), std::end(frame), lights.begin());
    lights = expected_back_capture(lights.data(), contrast);
    std::vector<uint8_t> levels(capture.size());
    for(size_t i = 0; i < capture.size(); i++) {
        uint8_t best = 0;
        for(uint8_t level = 1; level < 16; level++) {
            if(std::abs(int(lights[level]) - int(capture[i])) < std::abs(int(lights[best]) - int(capture[i]))) best = level;
        }
        levels[i] = best;
    }
    return levels;
}

bool back_shows_reference(uint16_t panel_port, const std::string& reference_png, const std::string& output_png,
    const std::vector<CaptureRect>& ignore, std::string* why) {
    // The contrast must not change between this request and the capture, since the levels are
    // worked out from both.
    const HttpReply oled = http_request(panel_port, "GET", "/api/oled");
    const size_t at = oled.body.find("\"contrast\":");
    const std::vector<uint8_t> capture = back_capture_without_status_bar(panel_port);
    if(oled.status != 200 || at == std::string::npos || capture.empty()) {
        *why = "the panel gave no back capture or contrast: " + oled.body;
        return false;
    }
    // 11 is the length of the searched key with its quotes and colon, so parsing starts at the
    // value.
    const int contrast = std::atoi(oled.body.c_str() + at + 11);
    if(contrast < 15) {
        /* Below it, neighbouring levels give the same light. */
        *why = "contrast " + std::to_string(contrast) + " is too low to tell the levels apart";
        return false;
    }
    std::vector<uint8_t> shown = back_levels(capture, uint8_t(contrast));
    std::ifstream in(reference_png, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> expected = without_status_bar(decode_png_grey(png, kBackCaptureWidth, kBackCaptureHeight));
    // Brings the 8-bit reference to the same 0 to 15 scale as shown.
    for(uint8_t& grey : expected) grey = uint8_t(grey >> 4);
    // Blacked out in both pictures so that these areas always agree; parts beyond the edge are
    // clipped.
    for(const CaptureRect& r : ignore) {
        for(uint32_t y = r.y; y < r.y + r.height && y < kBackCaptureHeight; y++) {
            for(uint32_t x = r.x; x < r.x + r.width && x < kBackCaptureWidth; x++) {
                shown[y * kBackCaptureWidth + x] = 0;
                if(!expected.empty()) expected[y * kBackCaptureWidth + x] = 0;
            }
        }
    }
    // An unreadable reference leaves expected empty, which never equals shown, so it ends as a
    // failure below.
    if(shown == expected) return true;
    size_t differ = 0;
    for(size_t i = 0; i < shown.size() && i < expected.size(); i++) differ += shown[i] != expected[i];
    *why = expected.empty() ? "no reference " + reference_png
                            : std::to_string(differ) + " pixels differ from " + reference_png;
    // Spreads 0 to 15 over 0 to 255: level 9 becomes 153, and 153 >> 4 is 9 again, so the written
    // picture reads back to the same levels.
    for(uint8_t& level : shown) level = uint8_t(level * 17);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kBackCaptureWidth;
    image.height = kBackCaptureHeight;
    image.format = PNG_FORMAT_GRAY;
    if(png_image_write_to_file(&image, output_png.c_str(), 0, shown.data(), 0, nullptr)) {
        *why += "; shown: " + output_png;
    }
    return false;
}
