/* A transport's message budget: at most max_packet_count messages in each window of period_ms,
 * the window starting with the first message after the previous one ended. */
#pragma once

#include <cstdint>

#include "state_publisher.h"

#define RATE_LIMITER_NO_DELAY UINT32_MAX

typedef struct {
    RateLimiterLimit limit;
    uint64_t last_tick_ms; /* start of the current window */
    uint32_t sent_since_last_tick;
    bool paused;
} RateLimiter;

/* Returns whether a message went out. */
typedef bool (*RateLimiterSendFn)(void* context, bool heartbeat);

void rate_limiter_init(RateLimiter* limiter, RateLimiterLimit limit);

/* Sends when the budget allows: RATE_LIMITER_NO_DELAY when it sent, had nothing to send or is
 * paused; otherwise the milliseconds until the window ends, without sending. */
uint32_t rate_limiter_send_if_allowed(RateLimiter* limiter, uint64_t now_ms, RateLimiterSendFn send, void* context,
    bool heartbeat);
