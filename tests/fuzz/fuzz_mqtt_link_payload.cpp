/* The cloud's "link/otp" and "link/token" payloads as the MQTT service reads them, on any bytes:
 * what is taken fits the saved state whole and is never empty, a session id taken is one topic
 * level, and a refused token leaves nothing behind. */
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
    } else {
        const MqttLinkToken empty = {};
        if(memcmp(&token, &empty, sizeof(token)) != 0) abort();
    }
    return 0;
}
