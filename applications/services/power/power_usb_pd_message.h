/* USB Power Delivery wire formats the sink reads and writes: message header, source power data
 * objects and request data objects. */
#pragma once

#include <cstddef>
#include <cstdint>

namespace power_pd {

enum : uint8_t { RevisionPd20 = 1, RevisionPd30 = 2 };

enum ControlMessage : uint8_t {
    ControlGoodCrc = 1,
    ControlAccept = 3,
    ControlReject = 4,
    ControlPing = 5,
    ControlPsRdy = 6,
    ControlGetSinkCap = 8,
    ControlWait = 12,
    ControlSoftReset = 13,
    ControlNotSupported = 16,
    ControlLastNeedingGoodCrc = 24,
};

enum DataMessage : uint8_t {
    DataSourceCapabilities = 1,
    DataRequest = 2,
    DataSinkCapabilities = 4,
    DataLastNeedingGoodCrc = 12,
    DataVendorDefined = 15,
};

struct Header {
    uint8_t type;
    bool data_role_dfp;
    uint8_t revision;
    bool power_role_source;
    uint8_t message_id;
    uint8_t object_count;
    bool extended;
};

constexpr Header decode_header(uint16_t raw) {
    return {uint8_t(raw & 0x1F), (raw & (1u << 5)) != 0, uint8_t((raw >> 6) & 3), (raw & (1u << 8)) != 0,
        uint8_t((raw >> 9) & 7), uint8_t((raw >> 12) & 7), (raw & (1u << 15)) != 0};
}

constexpr uint16_t encode_header(const Header& h) {
    return uint16_t((h.type & 0x1Fu) | (h.data_role_dfp ? 1u << 5 : 0u) | (h.revision & 3u) << 6 |
                    (h.power_role_source ? 1u << 8 : 0u) | (h.message_id & 7u) << 9 |
                    (h.object_count & 7u) << 12 | (h.extended ? 1u << 15 : 0u));
}

/* What this sink writes: its own role (sink, UFP). */
constexpr uint16_t sink_header(uint8_t type, uint8_t revision, uint8_t message_id, uint8_t object_count) {
    return encode_header({type, false, revision, false, message_id, object_count, false});
}

constexpr uint16_t read_u16(const uint8_t* at) {
    return uint16_t(at[0] | at[1] << 8);
}

constexpr uint32_t read_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

/* The messages a sink acknowledges: SOP messages of a source acting as DFP, of the kinds that
 * carry a GoodCRC. */
constexpr bool needs_goodcrc(const Header& h) {
    if(!h.power_role_source || !h.data_role_dfp || h.extended) return false;
    if(h.object_count == 0) return h.type >= 2 && h.type <= ControlLastNeedingGoodCrc;
    return (h.type >= 1 && h.type <= DataLastNeedingGoodCrc) || h.type == DataVendorDefined;
}

/* ---- Source power data objects ---- */
enum class SourceObjectKind { Fixed, Pps, Other };

struct SourceObject {
    SourceObjectKind kind;
    uint32_t min_mv;
    uint32_t max_mv;
    uint32_t max_ma;
};

constexpr SourceObject decode_source_object(uint32_t pdo) {
    uint32_t type = pdo >> 30;
    if(type == 0) {
        uint32_t mv = ((pdo >> 10) & 0x3FF) * 50;
        return {SourceObjectKind::Fixed, mv, mv, (pdo & 0x3FF) * 10};
    }
    /* An augmented object of the programmable kind (its own two type bits 0). */
    if(type == 3 && ((pdo >> 28) & 3) == 0) {
        return {SourceObjectKind::Pps, ((pdo >> 8) & 0xFF) * 100, ((pdo >> 17) & 0xFF) * 100, (pdo & 0x7F) * 50};
    }
    return {SourceObjectKind::Other, 0, 0, 0};
}

/* ---- Request data objects ---- */
constexpr uint32_t kRequestNoUsbSuspend = 1u << 24;
constexpr uint32_t kRequestUsbCommunicationsCapable = 1u << 25;

/* Operating and maximum current in 10 mA units. */
constexpr uint32_t fixed_request(uint8_t position, uint32_t ma) {
    uint32_t units = (ma / 10) & 0x3FF;
    return uint32_t(position & 0xF) << 28 | kRequestNoUsbSuspend | kRequestUsbCommunicationsCapable | units << 10 |
           units;
}

/* Output voltage in 20 mV units, operating current in 50 mA units. */
constexpr uint32_t pps_request(uint8_t position, uint32_t mv, uint32_t ma) {
    return uint32_t(position & 0xF) << 28 | kRequestNoUsbSuspend | kRequestUsbCommunicationsCapable |
           ((mv / 20) & 0xFFF) << 9 | ((ma / 50) & 0x7F);
}

/* This sink's capabilities: 5 V and 9 V at 3 A, USB communications capable. */
constexpr uint32_t kSinkCapabilities[] = {0x0401912C, 0x0402D12C};

} // namespace power_pd
