#include "display_capture.h"

#include <png.h>

#include <array>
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
    image.format = format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    bool ok = image.width == width && image.height == height &&
              png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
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
            rgb[pixel * 3 + colour] = sim_led_chain_emitted_level(gamma[frame[pixel * 3 + 2 - colour]]);
        }
    }
    return rgb;
}

std::vector<uint8_t> expected_back_capture(const uint8_t* frame, uint8_t contrast) {
    std::vector<uint8_t> grey(kBackCaptureWidth * kBackCaptureHeight);
    for(size_t i = 0; i < grey.size(); i++) {
        const double level = double(frame[i] >> 4) / 15.0;
        grey[i] = sim_emitted_light_srgb(level * double(contrast + 1u) / 256.0);
    }
    return grey;
}

uint64_t capture_light(const std::vector<uint8_t>& capture) {
    return std::accumulate(capture.begin(), capture.end(), uint64_t(0));
}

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
