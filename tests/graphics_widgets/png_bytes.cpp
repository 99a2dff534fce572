/*
 * Turns raw pixels into a PNG with two passes of libpng's writer: a null buffer first, to learn
 * the size, then the real one. A failure in either throws std::runtime_error with libpng's
 * message.
 */
#include "png_bytes.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

std::vector<uint8_t> png_from_rgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if(!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) throw std::runtime_error(image.message);
    std::vector<uint8_t> out(size);
    if(!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) throw std::runtime_error(image.message);
    out.resize(size);
    return out;
}
