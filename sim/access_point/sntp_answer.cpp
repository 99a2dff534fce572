/* One SNTP reply: the protocol's 64-bit timestamps from Unix milliseconds. */
#include "access_point/sntp_answer.h"

#include <algorithm>

namespace sim {

namespace {

constexpr size_t kPacket = 48;
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr int64_t kEraToUnix = 2208988800LL;

void put64(uint8_t* p, uint64_t value) {
    for(int i = 7; i >= 0; i--) {
        p[i] = uint8_t(value);
        value >>= 8;
    }
}

/* The protocol's timestamp; seconds wrap into the next era in 2036. */
uint64_t timestamp_of(int64_t unix_ms) {
    const int64_t seconds = unix_ms / 1000 + kEraToUnix;
    const uint64_t fraction = (uint64_t(unix_ms % 1000) << 32) / 1000;
    return (uint64_t(uint32_t(seconds)) << 32) | fraction;
}

} // namespace

std::optional<std::vector<uint8_t>> sntp_answer(const uint8_t* request, size_t length, int64_t unix_ms) {
    if(request == nullptr || length < kPacket || (request[0] & 7) != kModeClient || unix_ms < 0) return std::nullopt;
    std::vector<uint8_t> reply(kPacket, 0);
    const uint8_t version = (request[0] >> 3) & 7;
    reply[0] = uint8_t(version << 3 | kModeServer);
    reply[1] = 1; /* stratum: a reference clock of its own */
    reply[2] = request[2];
    reply[3] = uint8_t(-20); /* precision: about a microsecond */
    std::copy_n("LOCL", 4, reply.begin() + 12);
    const uint64_t now = timestamp_of(unix_ms);
    put64(reply.data() + 16, now);
    std::copy_n(request + 40, 8, reply.begin() + 24);
    put64(reply.data() + 32, now);
    put64(reply.data() + 40, now);
    return reply;
}

} // namespace sim
