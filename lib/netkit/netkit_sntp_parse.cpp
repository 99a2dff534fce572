/* SNTP packets: the client's request and the checks on the server's reply. No kernel needed,
 * so the fuzzer takes this file as it is. */
#include "netkit_sntp.h"

#include <cstring>

namespace {

constexpr uint8_t kVersion = 4;
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kModeBroadcast = 5;
constexpr uint8_t kLeapAlarm = 3; /* the server's clock is not synchronised */
/* Seconds from 1900 (the protocol's era 0) to 1970. */
constexpr int64_t kEraToUnix = 2208988800LL;
constexpr size_t kReferenceOffset = 12;
constexpr size_t kOriginateOffset = 24;
constexpr size_t kTransmitOffset = 40;

uint64_t read_be64(const uint8_t* p) {
    uint64_t value = 0;
    for(int i = 0; i < 8; i++) value = value << 8 | p[i];
    return value;
}

void write_be64(uint8_t* p, uint64_t value) {
    for(int i = 7; i >= 0; i--) {
        p[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

} // namespace

void netkit_sntp_request(uint8_t packet[NETKIT_SNTP_PACKET_SIZE], uint64_t nonce) {
    memset(packet, 0, NETKIT_SNTP_PACKET_SIZE);
    packet[0] = static_cast<uint8_t>(kVersion << 3 | kModeClient);
    write_be64(packet + kTransmitOffset, nonce);
}

const char* netkit_sntp_parse(const uint8_t* packet, size_t length, uint64_t nonce, int64_t* unix_ms) {
    if(packet == nullptr || length < NETKIT_SNTP_PACKET_SIZE) return "bad length";
    const uint8_t leap = packet[0] >> 6;
    const uint8_t version = (packet[0] >> 3) & 7;
    const uint8_t mode = packet[0] & 7;
    if((mode != kModeServer && mode != kModeBroadcast) || version < 1) return "not a server reply";
    /* Before anything else is believed: a stray datagram says nothing about the server. */
    if(read_be64(packet + kOriginateOffset) != nonce) return "not our request";
    /* Stratum 0 is a "kiss" (the server tells the client to go away), not a time; its code is
     * the reference identifier. */
    if(packet[1] == 0) {
        if(memcmp(packet + kReferenceOffset, "DENY", 4) == 0) return NETKIT_SNTP_KISS_DENY;
        if(memcmp(packet + kReferenceOffset, "RSTR", 4) == 0) return NETKIT_SNTP_KISS_RSTR;
        if(memcmp(packet + kReferenceOffset, "RATE", 4) == 0) return NETKIT_SNTP_KISS_RATE;
        return "server not synchronised";
    }
    if(leap == kLeapAlarm) return "server not synchronised";
    const uint64_t transmit = read_be64(packet + kTransmitOffset);
    const auto seconds = static_cast<uint32_t>(transmit >> 32);
    const auto fraction = static_cast<uint32_t>(transmit);
    if(seconds == 0 && fraction == 0) return "time out of range";
    /* Era 0 ends in 2036: a value with the top bit clear is read as the next era (up to 2104),
     * since this clock never runs before 1968. */
    int64_t era_seconds = seconds;
    if((seconds & 0x80000000u) == 0) era_seconds += 0x100000000LL;
    const int64_t unix_seconds = era_seconds - kEraToUnix;
    /* To the nearest millisecond (1000 carries into the seconds by the sum below). */
    const int64_t millis = (static_cast<int64_t>(fraction) * 1000 + (1LL << 31)) >> 32;
    *unix_ms = unix_seconds * 1000 + millis;
    return nullptr;
}
