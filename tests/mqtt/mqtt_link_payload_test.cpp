/* The cloud's link payloads as the MQTT service reads them: whole JSON objects only, members of
 * the wrong type counted missing, values too long for the saved state refused rather than cut,
 * a session id that is not one topic level refused. */
#include <gtest/gtest.h>

#include <string>

#include "mqtt_link_payload.h"

namespace {

// Each row gives a payload, whether it is taken and what must then be in the PIN. A bad expiry
// does not cost the code: it reads as 0, while a bad or missing code refuses the whole payload.
TEST(MqttLinkPayload, APinIsTakenOnlyWithItsCodeAndItsExpiryOnlyAsANumber) {
    struct Case {
        std::string text;
        bool taken;
        // Null in a row that is taken stands for the code of 64 sevens, the longest one accepted.
        const char* code;
        int64_t expires_at;
    };
    // The limits are met from both sides: 64 characters pass and 65 are refused. A fraction is
    // dropped, so 1760000000.9 gives 1760000000, and 1e300, which no int64_t can hold, gives 0. A
    // surrogate pair becomes one four-byte UTF-8 character, but half a pair or an escaped zero
    // byte refuses the code. The row with 1000 open brackets checks that deep nesting is refused.
    const Case cases[] = {
        {R"({"code":"4821","expires_at":1760000000})", true, "4821", 1760000000},
        {R"({"code":"4821"})", true, "4821", 0},
        {R"({"code":"4821","expires_at":"1760000000"})", true, "4821", 0},
        {R"({"code":"4821","expires_at":1e300})", true, "4821", 0},
        {R"({"code":"4821","expires_at":-1e300})", true, "4821", 0},
        {R"({"code":"4821","expires_at":1760000000.9})", true, "4821", 1760000000},
        {R"({"code":"\u00e9\ud83d\ude00"})", true, "\xc3\xa9\xf0\x9f\x98\x80", 0},
        {R"({"code":")" + std::string(64, '7') + R"("})", true, nullptr, 0},
        {R"({"code":")" + std::string(65, '7') + R"("})", false, nullptr, 0},
        {R"({"code":""})", false, nullptr, 0},
        {R"({"code":4821})", false, nullptr, 0},
        {R"({"expires_at":1760000000})", false, nullptr, 0},
        {R"(["4821"])", false, nullptr, 0},
        {R"("4821")", false, nullptr, 0},
        {R"({"code":"4821")", false, nullptr, 0},
        {R"({"code":"48\u000021"})", false, nullptr, 0},
        {R"({"code":"\ud83d"})", false, nullptr, 0},
        {std::string(1000, '[') + R"({"code":"4821"})", false, nullptr, 0},
        {"", false, nullptr, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        MqttLinkPin pin = {};
        ASSERT_EQ(mqtt_link_pin_read(c.text.data(), c.text.size(), &pin), c.taken);
        // A refused row promises nothing about the PIN's fields, so they are not compared.
        if(!c.taken) continue;
        EXPECT_EQ(std::string(pin.code), c.code != nullptr ? std::string(c.code) : std::string(64, '7'));
        EXPECT_EQ(pin.expires_at, c.expires_at);
    }
}

// Tells three refusals apart: incomplete, too long, and a session id that would change the topics
// built from it. One whole payload is then compared field by field.
TEST(MqttLinkPayload, ATokenIsTakenOnlyWholeAndFromOneSession) {
    // The values are pasted in without escaping, so a backslash sequence in an argument reaches
    // the reader as a JSON escape.
    const auto token = [](const std::string& session, const std::string& tok, const std::string& email = "a@b.c",
                           const std::string& user = "u-1") {
        return R"({"session_id":")" + session + R"(","token":")" + tok + R"(","email":")" + email +
               R"(","user_id":")" + user + R"("})";
    };
    struct Case {
        std::string text;
        MqttLinkTokenRead read;
    };
    // The second row fills every field to its limit, 64 characters for the ids and the email and
    // 512 for the token; the too-long rows then exceed one limit at a time. The payload cut to 40
    // characters ends inside the "email" key: session and token are already whole there, yet
    // nothing may be taken from an unclosed object.
    const Case cases[] = {
        {token("s-1", "tok-1"), MqttLinkTokenReadOk},
        {token(std::string(64, 's'), std::string(512, 't'), std::string(64, 'e'), std::string(64, 'u')),
            MqttLinkTokenReadOk},
        /* An escaped backslash before "u0000" is text, not a zero byte. */
        {token("s-1", R"(tok\\u0000)"), MqttLinkTokenReadOk},
        {token(std::string(65, 's'), "tok-1"), MqttLinkTokenReadTooLong},
        {token("s-1", std::string(513, 't')), MqttLinkTokenReadTooLong},
        {token("s-1", "tok-1", std::string(65, 'e')), MqttLinkTokenReadTooLong},
        {token("s-1", "tok-1", "a@b.c", std::string(65, 'u')), MqttLinkTokenReadTooLong},
        {token("+", "tok-1"), MqttLinkTokenReadBadSessionId},
        {token("#", "tok-1"), MqttLinkTokenReadBadSessionId},
        {token("s-1/down/v1", "tok-1"), MqttLinkTokenReadBadSessionId},
        /* Would be cut at the zero byte into another token. */
        {token("s-1", R"(tok\u0000more)"), MqttLinkTokenReadIncomplete},
        {token("s-1", ""), MqttLinkTokenReadIncomplete},
        {R"({"session_id":"s-1","token":"tok-1","email":"a@b.c"})", MqttLinkTokenReadIncomplete},
        {R"({"session_id":"s-1","token":7,"email":"a@b.c","user_id":"u-1"})", MqttLinkTokenReadIncomplete},
        {R"({"session_id":["s-1"],"token":"tok-1","email":"a@b.c","user_id":"u-1"})", MqttLinkTokenReadIncomplete},
        {R"({"session_id":"s-1","token":null,"email":"a@b.c","user_id":"u-1"})", MqttLinkTokenReadIncomplete},
        {R"([{"session_id":"s-1","token":"tok-1","email":"a@b.c","user_id":"u-1"}])", MqttLinkTokenReadIncomplete},
        {token("s-1", "tok-1").substr(0, 40), MqttLinkTokenReadIncomplete},
        {"not json", MqttLinkTokenReadIncomplete},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 100));
        MqttLinkToken link = {};
        EXPECT_EQ(mqtt_link_token_read(c.text.data(), c.text.size(), &link), c.read);
        // A refusal must leave the token empty, so that a caller cannot pick up half a link.
        if(c.read != MqttLinkTokenReadOk) {
            EXPECT_STREQ(link.token, "");
        }
    }
    MqttLinkToken link = {};
    // The JSON text t\"ok\\1 has two escapes and must come out as t"ok\1, six characters.
    const std::string whole = token("s-1", R"(t\"ok\\1)", "ada@example.org", "u-7");
    ASSERT_EQ(mqtt_link_token_read(whole.data(), whole.size(), &link), MqttLinkTokenReadOk);
    EXPECT_STREQ(link.session_id, "s-1");
    EXPECT_STREQ(link.token, "t\"ok\\1");
    EXPECT_STREQ(link.email, "ada@example.org");
    EXPECT_STREQ(link.user_id, "u-7");
}

} // namespace
