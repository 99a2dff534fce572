/*
 * Counts sends against a window that opens with the first unpaused call after the previous one
 * expired; a caller told to wait has to call again once the returned delay has passed.
 */
#include "rate_limiter.h"

void rate_limiter_init(RateLimiter* limiter, RateLimiterLimit limit) {
    limiter->limit = limit;
    limiter->last_tick_ms = 0;
    limiter->sent_since_last_tick = 0;
    limiter->paused = false;
}

uint32_t rate_limiter_send_if_allowed(RateLimiter* limiter, uint64_t now_ms, RateLimiterSendFn send, void* context,
    bool heartbeat) {
    if(limiter->paused) return RATE_LIMITER_NO_DELAY;
    const int64_t elapsed = static_cast<int64_t>(now_ms - limiter->last_tick_ms);
    if(elapsed >= static_cast<int64_t>(limiter->limit.period_ms)) {
        limiter->last_tick_ms = now_ms;
        limiter->sent_since_last_tick = 0;
    } else if(limiter->sent_since_last_tick >= limiter->limit.max_packet_count) {
        // With a window opened at 1000, a period of 100 and now at 1030, the answer is 70.
        return static_cast<uint32_t>(limiter->last_tick_ms + limiter->limit.period_ms - now_ms);
    }
    if(send(context, heartbeat)) ++limiter->sent_since_last_tick;
    return RATE_LIMITER_NO_DELAY;
}
