/*
 * The co-processor's view of the link's wire format: fixed 1024-byte frames with a 3-byte head
 * (channel, payload size) and a CRC-16 at the end, and the 2-byte meta messages of channel 11.
 *
 * This is the far end's own copy of the format, written from the same description as the
 * firmware's: the two meet only on the wire, so a mistake on one side shows up as a bad frame on
 * the other instead of cancelling out.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace coprocessor {

constexpr size_t kFrameSize = 1024;
constexpr size_t kPayloadMax = 1019;
constexpr size_t kPayloadOffset = 3;
constexpr size_t kCheckOffset = 1022;

constexpr uint8_t kChannelCount = 11;   /* 0..10 carry data */
constexpr uint8_t kMetaChannel = 11;

enum Channel : uint8_t {
    ChannelInput = 0,
    ChannelWifiControl = 1,
    ChannelWifiData = 2,
    ChannelStatusLights = 3,
    ChannelCli = 4,
    ChannelBle = 5,
    ChannelCryptoBackup = 6,
    ChannelTlsCrypto = 7,
    ChannelMatter = 8,
    ChannelSlInfo = 9,
    ChannelDebug = 10,
};

enum MetaType : uint8_t {
    MetaChannelReady = 0,
    MetaHeartbeat = 1,
};

using Frame = std::array<uint8_t, kFrameSize>;

/* Polynomial 0x0007, initial 0, MSB first, no reflection, no final XOR. */
uint16_t crc16(std::span<const uint8_t> bytes);

/* A frame carrying `payload` (at most kPayloadMax bytes) on `channel`; unused payload bytes are
 * zero. */
Frame frame_build(uint8_t channel, std::span<const uint8_t> payload);

struct FrameView {
    uint8_t channel;
    std::span<const uint8_t> payload;
};

/* False for an oversize payload or a check that does not match. */
bool frame_parse(const Frame& frame, FrameView* out);

} // namespace coprocessor
