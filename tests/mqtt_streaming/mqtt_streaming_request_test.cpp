/*
 * Tests two pure functions behind a stream request: one reads the rate limit from the JSON
 * payload, the other turns an expiry in seconds into ticks. Input that cannot be used gives a
 * limit of 0 and 0 instead of an error, and values too large for 32 bits stop at UINT32_MAX
 * instead of wrapping.
 */
#include <gtest/gtest.h>

#include <string>

#include "mqtt_streaming_request.h"

namespace {

struct LimitCase {
    const char* name;
    std::string payload;
    uint32_t period_ms;
    uint32_t max_packet_count;
};

class StreamLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StreamLimit, ReadsTheLimit) {
    const LimitCase& c = GetParam();
    const RateLimiterLimit limit = mqtt_streaming_parse_limit(c.payload.data(), c.payload.size());
    EXPECT_EQ(limit.period_ms, c.period_ms);
    EXPECT_EQ(limit.max_packet_count, c.max_packet_count);
}

// Both numbers are rounded to the nearest whole: a count of 2.6 becomes 3, and 0.0004 s is 0.4 ms
// and becomes 0. One bad field clears both results, so a count of 0 also drops its interval of 5
// s. "too_long" is valid JSON padded with spaces, so only its length can make it fail.
INSTANTIATE_TEST_SUITE_P(Requests, StreamLimit,
    ::testing::Values(LimitCase{"two_per_second", R"({"message_limits":{"max_count":2,"interval_s":1}})", 1000, 2},
        LimitCase{"rounded", R"({"message_limits":{"max_count":2.6,"interval_s":0.0004}})", 0, 3},
        LimitCase{"fraction_of_second", R"({"message_limits":{"max_count":1,"interval_s":0.25}})", 250, 1},
        LimitCase{"zero_count_no_period", R"({"message_limits":{"max_count":0,"interval_s":5}})", 0, 0},
        LimitCase{"negative_count", R"({"message_limits":{"max_count":-1,"interval_s":1}})", 0, 0},
        LimitCase{"negative_interval", R"({"message_limits":{"max_count":1,"interval_s":-1}})", 0, 0},
        LimitCase{"count_as_text", R"({"message_limits":{"max_count":"2","interval_s":1}})", 0, 0},
        LimitCase{"interval_missing", R"({"message_limits":{"max_count":2}})", 0, 0},
        LimitCase{"limits_not_object", R"({"message_limits":3})", 0, 0},
        LimitCase{"huge_values_capped", R"({"message_limits":{"max_count":1e30,"interval_s":1e30}})", UINT32_MAX,
            UINT32_MAX},
        LimitCase{"not_json", "{", 0, 0}, LimitCase{"no_limits", "{}", 0, 0},
        LimitCase{"nested_deep", R"({"message_limits":)" + std::string(1000, '['), 0, 0},
        LimitCase{"too_long", R"({"message_limits":{"max_count":2,"interval_s":1}})" +
            std::string(MQTT_STREAMING_REQUEST_MAX, ' '), 0, 0}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(StreamExpiry, ComputesTicksWithoutWrapping) {
    EXPECT_EQ(mqtt_streaming_expiry_ticks(60, 1000), 60000u);
    EXPECT_EQ(mqtt_streaming_expiry_ticks(0, 1000), 0u);
    /* 4,294,968 s is the first whole second whose milliseconds pass 32 bits. */
    EXPECT_EQ(mqtt_streaming_expiry_ticks(4294968, 1000), UINT32_MAX);
    EXPECT_EQ(mqtt_streaming_expiry_ticks(UINT32_MAX, 1000), UINT32_MAX);
    // The last whole second that still fits: 4294967000 is 295 below UINT32_MAX, so it must come
    // out exact.
    EXPECT_EQ(mqtt_streaming_expiry_ticks(4294967, 1000), 4294967000u);
}

} // namespace
