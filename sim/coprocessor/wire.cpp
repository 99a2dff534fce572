/*
 * Builds and checks the link's fixed-size frames. Both directions use the same checksum, which
 * covers the head and the used payload bytes but not the zero padding.
 */
#include "coprocessor/wire.h"

#include <algorithm>

namespace coprocessor {

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for(uint8_t byte : bytes) {
        uint8_t x = uint8_t(byte ^ (crc >> 8));
        // x times 7 needs at most 10 bits, so a whole byte folds in without a table or a bit loop:
        // from 0, byte 0x01 gives 0x0007.
        crc = uint16_t((crc << 8) ^ x ^ (x << 1) ^ (x << 2));
    }
    return crc;
}

Frame frame_build(uint8_t channel, std::span<const uint8_t> payload) {
    Frame frame{};
    size_t size = std::min(payload.size(), kPayloadMax);
    frame[0] = channel;
    frame[1] = uint8_t(size);
    frame[2] = uint8_t(size >> 8);
    std::copy_n(payload.begin(), size, frame.begin() + kPayloadOffset);
    uint16_t check = crc16(std::span(frame).first(kPayloadOffset + size));
    frame[kCheckOffset] = uint8_t(check);
    frame[kCheckOffset + 1] = uint8_t(check >> 8);
    return frame;
}

bool frame_parse(const Frame& frame, FrameView* out) {
    size_t size = size_t(frame[1]) | size_t(frame[2]) << 8;
    // Comes before the checksum because this size, read off the wire, sets how far the checksum
    // reads.
    if(size > kPayloadMax) return false;
    uint16_t stored = uint16_t(frame[kCheckOffset] | frame[kCheckOffset + 1] << 8);
    if(stored != crc16(std::span(frame).first(kPayloadOffset + size))) return false;
    out->channel = frame[0];
    // The view points into `frame`, which has to outlive it.
    out->payload = std::span(frame).subspan(kPayloadOffset, size);
    return true;
}

} // namespace coprocessor
