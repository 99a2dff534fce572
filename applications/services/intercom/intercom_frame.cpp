/*
 * Builds, checks and prints link frames. The sender fills its frame here before transmission, and
 * the receive thread validates each frame before using its payload and dumps one it rejects. Both
 * directions share one CRC over the head and the used payload, leaving out the zero padding.
 * Nothing is stored between calls, so callers must keep a frame unchanged while it is in use here.
 */
#include "intercom_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "intercom.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

namespace {

constexpr size_t kHeadSize = 3; /* channel_id, data_size */
constexpr size_t kDumpBytesPerLine = 32;

/* Wi-Fi credentials, backup keys and TLS key-store traffic never reach the log. */
bool carries_secrets(uint8_t channel_id) {
    return channel_id == IntercomChannelIdWifiControl || channel_id == IntercomChannelIdCryptoBackup ||
           channel_id == IntercomChannelIdTlsCrypto;
}

} // namespace

uint16_t intercom_crc16(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        // Folds in a whole byte without a table: x times the polynomial 7 is x ^ x<<1 ^ x<<2. The
        // single byte 0x01 gives 0x0007; a following 0x00 gives 0x0700.
        uint8_t x = uint8_t(bytes[i] ^ (crc >> 8));
        crc = uint16_t((crc << 8) ^ x ^ (x << 1) ^ (x << 2));
    }
    return crc;
}

void intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size) {
    mivo_check(frame != nullptr && size <= INTERCOM_FRAME_PAYLOAD_MAX && (size == 0 || data != nullptr));
    frame->channel_id = channel_id;
    frame->data_size = uint16_t(size);
    if(size) memcpy(frame->data, data, size);
    memset(frame->data + size, 0, INTERCOM_FRAME_PAYLOAD_MAX - size);
    // Comes after the head fields are written, as they are covered too: a two-byte payload is
    // checked over 5 bytes.
    frame->check = intercom_crc16(frame, kHeadSize + size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    size_t size = frame->data_size;
    // Must precede the CRC: a received size can be up to 65535 and would take the read past the
    // frame.
    if(size > INTERCOM_FRAME_PAYLOAD_MAX) return false;
    return frame->check == intercom_crc16(frame, kHeadSize + size);
}

void intercom_frame_dump(const IntercomFrame* frame) {
    char text[64];
    uint8_t channel_id = frame->channel_id;
    uint16_t data_size = frame->data_size;
    snprintf(text, sizeof(text), "chan : %hhu\r\nsize : %hu\r\n", channel_id, data_size);
    mivo_log_puts(text);
    if(carries_secrets(channel_id)) {
        mivo_log_puts("data : (not shown)\r\n");
    } else {
        mivo_log_puts("data : \r\n");
        // Clamped because rejected frames are dumped too, and their size may be out of range.
        size_t shown = std::min<size_t>(data_size, INTERCOM_FRAME_PAYLOAD_MAX);
        for(size_t i = 0; i < shown; i++) {
            if(i > 0 && i % kDumpBytesPerLine == 0) mivo_log_puts("\r\n");
            snprintf(text, sizeof(text), "%02X ", frame->data[i]);
            mivo_log_puts(text);
        }
        mivo_log_puts("\r\n");
    }
    uint16_t check = frame->check;
    snprintf(text, sizeof(text), "check: 0x%04X\r\n", check);
    mivo_log_puts(text);
}
