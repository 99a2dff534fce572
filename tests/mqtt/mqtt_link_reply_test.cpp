/* The cloud's link answers as read from their JSON: the PIN with its expiry, and the token's
 * four fields with their limits. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mqtt_link_reply.h"

namespace {

// Borrows the text without copying it. In the calls below a temporary string lives until the end
// of the full expression, which covers the read but nothing after it.
NetkitString view(const std::string& text) {
    return NetkitString{text.data(), text.size()};
}

// The expiry is compared only in rows where read is true.
struct PinCase {
    const char* json;
    bool read;
    int64_t expires_at;
};

// The expiry is optional and its faults are forgiven as 0; the code is required and must be a
// string. 12.9 is cut to 12, a negative number is kept, and 9223372036854775808 is one more than
// an int64_t can hold.
TEST(MqttLinkReplyTest, APinIsReadWithAnExpiryOnlyWhenOneFits) {
    const PinCase cases[] = {
        {R"({"code":"123456","expires_at":1765000000})", true, 1765000000},
        {R"({"code":"1","expires_at":-60})", true, -60},
        {R"({"code":"1"})", true, 0},
        {R"({"code":"1","expires_at":"soon"})", true, 0},
        {R"({"code":"1","expires_at":12.9})", true, 12},
        /* Out of range: no expiry rather than a value made up by the cast. */
        {R"({"code":"1","expires_at":1e300})", true, 0},
        {R"({"code":"1","expires_at":-1e300})", true, 0},
        {R"({"code":"1","expires_at":9223372036854775808})", true, 0},
        {R"({"expires_at":5})", false, 0},
        {R"({"code":7})", false, 0},
        {R"({"code":"1)", false, 0},
    };
    for(const PinCase& c : cases) {
        // Starts at -1, so a row expecting 0 passes only if the reader wrote the 0 itself.
        MqttLinkPin pin = {nullptr, -1};
        ASSERT_EQ(mqtt_link_pin_read(view(c.json), &pin), c.read) << c.json;
        if(!c.read) continue;
        EXPECT_EQ(pin.expires_at, c.expires_at) << c.json;
        ASSERT_NE(pin.code, nullptr);
        // Every PIN that was read is released here, and the pointer must be null afterwards so
        // that it cannot be used again.
        mqtt_link_pin_clear(&pin);
        EXPECT_EQ(pin.code, nullptr);
    }
}

// Takes lengths, not values, in the order session id, user id, email, token. A length of 0 gives
// an empty string, not a missing member.
std::string token_json(size_t session_id, size_t user_id, size_t email, size_t token) {
    return R"({"session_id":")" + std::string(session_id, 's') + R"(","user_id":")" + std::string(user_id, 'u') +
           R"(","email":")" + std::string(email, 'e') + R"(","token":")" + std::string(token, 't') + R"("})";
}

TEST(MqttLinkReplyTest, ATokenIsCompleteOnlyWithEveryFieldThereAndWithinItsPlace) {
    // One byte of each array is for the closing zero, so the longest text is the size less one.
    constexpr size_t id = MQTT_ID_SIZE - 1, token = MQTT_TOKEN_SIZE - 1;
    // The first row fills all four fields exactly; each too-long row then goes one character over
    // in a single field, so a missing check on any of them shows.
    const struct {
        std::string json;
        MqttLinkTokenRead read;
    } cases[] = {
        {token_json(id, id, id, token), MqttLinkTokenComplete},
        {token_json(1, 1, 1, 1), MqttLinkTokenComplete},
        {token_json(id + 1, 1, 1, 1), MqttLinkTokenTooLong},
        {token_json(1, id + 1, 1, 1), MqttLinkTokenTooLong},
        {token_json(1, 1, id + 1, 1), MqttLinkTokenTooLong},
        {token_json(1, 1, 1, token + 1), MqttLinkTokenTooLong},
        {token_json(0, 1, 1, 1), MqttLinkTokenIncomplete},
        {token_json(1, 1, 1, 0), MqttLinkTokenIncomplete},
        {R"({"session_id":"s","user_id":"u","email":"e"})", MqttLinkTokenIncomplete},
        {R"({"session_id":"s","user_id":"u","email":"e","token":1})", MqttLinkTokenIncomplete},
    };
    for(const auto& c : cases) {
        MqttLinkToken reply = {};
        ASSERT_EQ(mqtt_link_token_read(view(c.json), &reply), c.read) << c.json;
        // The reply was zeroed before the call, so a byte here means the reader filled it before
        // it had checked everything.
        if(c.read != MqttLinkTokenComplete) {
            EXPECT_EQ(reply.token[0], '\0') << "filled although refused: " << c.json;
            continue;
        }
        // The value is looked for with both its quotes. A text cut short by even one character
        // would not be followed by the closing quote in the JSON and would not be found.
        EXPECT_NE(c.json.find(std::string("\"") + reply.session_id + "\""), std::string::npos);
        EXPECT_NE(c.json.find(std::string("\"") + reply.user_id + "\""), std::string::npos);
        EXPECT_NE(c.json.find(std::string("\"") + reply.email + "\""), std::string::npos);
        EXPECT_NE(c.json.find(std::string("\"") + reply.token + "\""), std::string::npos);
    }
}

} // namespace
