/*
 * Turns a stream request's JSON into a rate limit and its expiry from seconds into ticks, capping
 * values that do not fit 32 bits. The limit is taken only when both numbers are readable.
 */
#include "mqtt_streaming_request.h"

#include <cJSON.h>
#include <cmath>

#include "toolbox/json_parse/json_parse.h"

namespace {

/* A JSON number 0 or more, rounded and capped; false for anything else. */
bool read_count(const cJSON* object, const char* name, double scale, uint32_t* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if(!cJSON_IsNumber(item)) return false;
    // With scale 1000 an interval of 0.25 becomes 250; a negative or NaN product is refused, and
    // infinity is capped below like other huge values.
    const double value = item->valuedouble * scale;
    if(std::isnan(value) || value < 0) return false;
    const double rounded = std::round(value);
    *out = rounded >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(rounded);
    return true;
}

} // namespace

RateLimiterLimit mqtt_streaming_parse_limit(const void* payload, size_t size) {
    RateLimiterLimit limit = {0, 0};
    if(payload == nullptr || size == 0 || size > MQTT_STREAMING_REQUEST_MAX) return limit;
    cJSON* root = json_parse_bounded(static_cast<const char*>(payload), size);
    // cJSON accepts a null root here and in cJSON_Delete, so a failed parse needs no branch of its
    // own and leaves {0, 0}.
    const cJSON* limits = cJSON_GetObjectItemCaseSensitive(root, "message_limits");
    uint32_t count = 0;
    uint32_t period_ms = 0;
    if(cJSON_IsObject(limits) && read_count(limits, "max_count", 1.0, &count) &&
        read_count(limits, "interval_s", 1000.0, &period_ms)) {
        limit.max_packet_count = count;
        limit.period_ms = count == 0 ? 0 : period_ms;
    }
    cJSON_Delete(root);
    return limit;
}

uint32_t mqtt_streaming_expiry_ticks(uint32_t expiry_s, uint32_t tick_frequency) {
    const uint64_t ticks = static_cast<uint64_t>(expiry_s) * tick_frequency;
    return ticks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ticks);
}
