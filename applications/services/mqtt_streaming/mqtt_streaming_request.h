/* What a "stream-request" asks for: its message limit and how long the stream lives without a
 * renewal. Pure functions over the cloud's bytes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "state_publisher.h"

/* Largest request payload read; a longer one asks for no limit. */
#define MQTT_STREAMING_REQUEST_MAX 1024u
/* Expiry when the request carries no Message Expiry Interval. */
#define MQTT_STREAMING_DEFAULT_EXPIRY_S 60u

/* {"message_limits": {"max_count": N, "interval_s": S}} with both 0 or more gives
 * {round(S * 1000) ms, round(N)} (both capped at UINT32_MAX; a count of 0 makes the period 0);
 * anything else {0, 0}, which lets every message pass. */
RateLimiterLimit mqtt_streaming_parse_limit(const void* payload, size_t size);

/* The stream's lifetime in kernel ticks, computed in 64 bits and capped at UINT32_MAX. */
uint32_t mqtt_streaming_expiry_ticks(uint32_t expiry_s, uint32_t tick_frequency);
