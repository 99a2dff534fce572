/* The intercom link's wire frame as it arrives from the co-processor, on any 1024 bytes (a
 * shorter input is padded with zeros), and the dump the link writes of a frame it refuses.
 *
 * A frame passes the check exactly when its size fits and its check is the CRC-16 of its head
 * and payload (worked out here bit by bit, apart from the link's table-free form); a frame built
 * from a passing frame's channel and payload is the same frame up to its size; the dump shows
 * the payload of every channel but those that carry secrets, and of those none. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "intercom.h"
#include "intercom_frame.h"
#include "mivo/core/log.h"

namespace {

std::string g_dump;

uint16_t crc16_bitwise(const uint8_t* bytes, size_t size) {
    uint16_t crc = 0;
    for(size_t i = 0; i < size; ++i) {
        crc ^= uint16_t(bytes[i] << 8);
        for(int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x0007 : crc << 1);
    }
    return crc;
}

} // namespace

void mivo_log_puts(const char* text) {
    if(text) g_dump += text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IntercomFrame frame{};
    std::memcpy(&frame, data, size < sizeof(frame) ? size : sizeof(frame));
    const size_t payload = frame.data_size;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    const bool expected = payload <= INTERCOM_FRAME_PAYLOAD_MAX && frame.check == crc16_bitwise(bytes, 3 + payload);
    if(intercom_frame_is_valid(&frame) != expected) abort();
    if(expected) {
        IntercomFrame again{};
        intercom_frame_fill(&again, frame.channel_id, frame.data, payload);
        if(std::memcmp(&again, &frame, 3 + payload) != 0 || again.check != frame.check) abort();
        if(!intercom_frame_is_valid(&again)) abort();
    }
    g_dump.clear();
    intercom_frame_dump(&frame);
    const uint8_t channel = frame.channel_id;
    const bool secret = channel == IntercomChannelIdWifiControl || channel == IntercomChannelIdCryptoBackup ||
                        channel == IntercomChannelIdTlsCrypto;
    if(secret != (g_dump.find("data : (not shown)") != std::string::npos)) abort();
    return 0;
}
