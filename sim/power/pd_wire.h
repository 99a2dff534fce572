/* USB Power Delivery message layout as the simulated source writes and reads it. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "power/pd_source.h"

namespace sim_pd_wire {

constexpr uint8_t kRevision20 = 1;
constexpr uint8_t kRevision30 = 2;

constexpr uint8_t kControlGoodCrc = 1;
constexpr uint8_t kControlAccept = 3;
constexpr uint8_t kControlReject = 4;
constexpr uint8_t kControlPing = 5;
constexpr uint8_t kControlPsRdy = 6;
constexpr uint8_t kControlGetSinkCap = 8;
constexpr uint8_t kControlWait = 12;
constexpr uint8_t kControlSoftReset = 13;
constexpr uint8_t kControlNotSupported = 16;
constexpr uint8_t kDataSourceCapabilities = 1;
constexpr uint8_t kDataRequest = 2;
constexpr uint8_t kDataSinkCapabilities = 4;

struct Header {
    uint8_t type = 0;
    bool data = false; /* not in the header itself: data messages are those with objects */
    bool data_role_dfp = false;
    uint8_t revision = kRevision30;
    bool power_role_source = false;
    uint8_t message_id = 0;
    uint8_t object_count = 0;
    bool extended = false;
};

inline uint16_t encode_header(const Header& h) {
    return uint16_t((h.type & 0x1F) | (h.data_role_dfp ? 1u << 5 : 0) | (h.revision & 3u) << 6 |
                    (h.power_role_source ? 1u << 8 : 0) | (h.message_id & 7u) << 9 |
                    (h.object_count & 7u) << 12 | (h.extended ? 1u << 15 : 0));
}

inline Header decode_header(uint16_t raw) {
    Header h;
    h.type = raw & 0x1F;
    h.data_role_dfp = raw & (1u << 5);
    h.revision = (raw >> 6) & 3;
    h.power_role_source = raw & (1u << 8);
    h.message_id = (raw >> 9) & 7;
    h.object_count = (raw >> 12) & 7;
    h.extended = raw & (1u << 15);
    h.data = h.object_count > 0;
    return h;
}

inline std::vector<uint8_t> encode_message(uint16_t header, const uint32_t* objects, size_t count) {
    std::vector<uint8_t> bytes = {uint8_t(header), uint8_t(header >> 8)};
    for(size_t i = 0; i < count; i++) {
        for(int b = 0; b < 4; b++) bytes.push_back(uint8_t(objects[i] >> (8 * b)));
    }
    return bytes;
}

inline uint32_t read_object(const uint8_t* message, size_t index) {
    const uint8_t* p = message + 2 + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* Fixed: 50 mV and 10 mA units, the USB-communications flag set. PPS: an augmented object of
 * the programmable kind, 100 mV and 50 mA units. */
inline uint32_t encode_source_object(const SimPdSourceObject& o) {
    if(o.is_pps) {
        return 3u << 30 | (o.max_mv / 100 & 0xFF) << 17 | (o.min_mv / 100 & 0xFF) << 8 | (o.max_ma / 50 & 0x7F);
    }
    return 1u << 26 | (o.min_mv / 50 & 0x3FF) << 10 | (o.max_ma / 10 & 0x3FF);
}

/* Fixed: operating and maximum current in 10 mA units. PPS: output voltage in 20 mV units,
 * operating current in 50 mA units. */
inline void decode_request(uint32_t rdo, bool is_pps, uint32_t* mv, uint32_t* ma, uint32_t* max_ma) {
    if(is_pps) {
        *mv = ((rdo >> 9) & 0xFFF) * 20;
        *ma = (rdo & 0x7F) * 50;
        *max_ma = *ma;
    } else {
        *mv = 0;
        *ma = ((rdo >> 10) & 0x3FF) * 10;
        *max_ma = (rdo & 0x3FF) * 10;
    }
}

} // namespace sim_pd_wire
