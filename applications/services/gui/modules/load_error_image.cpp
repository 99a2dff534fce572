#include "load_error_image.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint32_t kSize = 9;
constexpr uint32_t kStride = (kSize + 7) / 8;
constexpr uint32_t kPaletteBytes = 2 * 4;

/* The palette (index 0 transparent, index 1 opaque magenta, entries blue, green, red, alpha),
 * then the rows, most significant bit first: the border and both diagonals are set. */
constexpr std::array<uint8_t, kPaletteBytes + kStride * kSize> make_pixels() {
    std::array<uint8_t, kPaletteBytes + kStride * kSize> data{};
    data[4] = 0xFF; /* blue */
    data[5] = 0x00; /* green */
    data[6] = 0xFF; /* red */
    data[7] = 0xFF; /* alpha */
    for(uint32_t y = 0; y < kSize; y++) {
        for(uint32_t x = 0; x < kSize; x++) {
            const bool border = x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1;
            const bool cross = x == y || x == kSize - 1 - y;
            if(border || cross) data[kPaletteBytes + y * kStride + x / 8] |= uint8_t(0x80u >> (x % 8));
        }
    }
    return data;
}

constexpr auto kPixels = make_pixels();

} // namespace

const lv_image_dsc_t I_load_error_9x9 = {
    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I1, .flags = 0, .w = kSize, .h = kSize,
               .stride = kStride, .reserved_2 = 0},
    .data_size = uint32_t(kPixels.size()),
    .data = kPixels.data(),
    .reserved = nullptr,
};
