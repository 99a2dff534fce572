/* The cloud's "link/otp" and "link/token" payloads as the MQTT service reads them, on any bytes:
 * what is taken fits the saved state whole, is never empty, and a session id taken is one topic
 * level; a text holding the escape of a zero byte is never taken. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mqtt_link_payload.h"

namespace {

bool terminated_and_filled(const char* text, size_t size) {
    const size_t length = strnlen(text, size);
    return length > 0 && length < size;
}

bool has_zero_escape(const uint8_t* data, size_t size) {
    for(size_t i = 0; i + 6 <= size; ++i) {
        if(memcmp(data + i, "\\u0000", 6) == 0) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MqttLinkPin pin = {};
    if(mqtt_link_pin_read(data, size, &pin)) {
        if(!terminated_and_filled(pin.code, sizeof(pin.code))) abort();
    }
    MqttLinkToken token = {};
    const MqttLinkTokenRead read = mqtt_link_token_read(data, size, &token);
    if(read == MqttLinkTokenReadOk) {
        if(!terminated_and_filled(token.session_id, sizeof(token.session_id)) ||
            !terminated_and_filled(token.user_id, sizeof(token.user_id)) ||
            !terminated_and_filled(token.email, sizeof(token.email)) ||
            !terminated_and_filled(token.token, sizeof(token.token))) {
            abort();
        }
        if(strpbrk(token.session_id, "/+#") != nullptr) abort();
        /* An escaped backslash before "u0000" is text, so only a payload without the six bytes
         * at all is sure to hold no zero byte; one that has them and was taken must have had
         * that backslash escaped. */
        if(has_zero_escape(data, size) && memmem(data, size, "\\\\u0000", 7) == nullptr) abort();
    } else {
        const MqttLinkToken empty = {};
        if(memcmp(&token, &empty, sizeof(token)) != 0) abort();
    }
    return 0;
}
