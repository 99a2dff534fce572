/* The cloud's "stream-request" payload as the streaming service reads it, on any bytes: its
 * message limit, and the stream's lifetime from the request's expiry (bytes 0-7 of the input
 * give an expiry and a tick rate; the rest is the payload).
 *
 * A payload over the size read asks for no limit; a limit of no messages has no period; white
 * space around the payload changes nothing; the lifetime is the expiry's ticks, capped. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mqtt_streaming_request.h"

namespace {

bool same(const RateLimiterLimit& a, const RateLimiterLimit& b) {
    return a.period_ms == b.period_ms && a.max_packet_count == b.max_packet_count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 8) return 0;
    uint32_t expiry_s = 0;
    uint32_t tick_frequency = 0;
    std::memcpy(&expiry_s, data, 4);
    std::memcpy(&tick_frequency, data + 4, 4);
    const uint64_t ticks = uint64_t(expiry_s) * tick_frequency;
    if(mqtt_streaming_expiry_ticks(expiry_s, tick_frequency) != (ticks > UINT32_MAX ? UINT32_MAX : ticks)) abort();

    const uint8_t* payload = data + 8;
    const size_t length = size - 8;
    const RateLimiterLimit limit = mqtt_streaming_parse_limit(payload, length);
    if(limit.max_packet_count == 0 && limit.period_ms != 0) abort();
    if(length > MQTT_STREAMING_REQUEST_MAX && !same(limit, RateLimiterLimit{0, 0})) abort();
    if(length + 2 <= MQTT_STREAMING_REQUEST_MAX && std::memchr(payload, 0, length) == nullptr) {
        const std::string spaced = " " + std::string(reinterpret_cast<const char*>(payload), length) + "\n";
        if(!same(mqtt_streaming_parse_limit(spaced.data(), spaced.size()), limit)) abort();
    }
    return 0;
}
