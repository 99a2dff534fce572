/* Co-processor images for the simulated bootloader. */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace rps_image {

/* An image the simulated bootloader accepts: a 64-byte header with the version fields, a body,
 * and the CRC-32 of both (flipped when `corrupt`). */
inline std::string make(size_t body_size, uint8_t major, uint8_t minor, bool corrupt = false) {
    std::string image(64, '\0');
    image[12] = 9;     /* build */
    image[13] = 1;     /* security */
    image[14] = char(minor);
    image[15] = char(major);
    image[44] = 3;     /* patch */
    image[45] = 0;     /* customer */
    image[46] = 0x0b;  /* rom */
    image[47] = 0x0a;  /* chip */
    for(size_t i = 0; i < body_size; i++) image.push_back(char((i * 13 + i / 251) & 0xFF));
    uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(image.data()), uInt(image.size())));
    if(corrupt) crc ^= 1;
    for(int i = 0; i < 4; i++) image.push_back(char((crc >> (8 * i)) & 0xFF));
    return image;
}

} // namespace rps_image
