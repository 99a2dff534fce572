/* The cloud's link answers ("link/otp" and "link/token") as the MQTT service reads them, on any
 * payload. A PIN read has a code on the heap; a complete token's four fields are texts that fit
 * their places, each non-empty; white space around the payload changes no verdict. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mqtt_link_reply.h"

namespace {

/* The payload of one MQTT message, as the broker's packets bound it. */
constexpr size_t kMaxPayload = 4096;

bool text_in(const char* field, size_t size) {
    const void* end = std::memchr(field, 0, size);
    return end != nullptr && field[0] != '\0';
}

MqttLinkTokenRead read_token(NetkitString json) {
    MqttLinkToken reply;
    std::memset(&reply, 0x5a, sizeof(reply));
    const MqttLinkTokenRead read = mqtt_link_token_read(json, &reply);
    if(read == MqttLinkTokenComplete &&
        (!text_in(reply.session_id, sizeof(reply.session_id)) || !text_in(reply.user_id, sizeof(reply.user_id)) ||
            !text_in(reply.email, sizeof(reply.email)) || !text_in(reply.token, sizeof(reply.token)))) {
        abort();
    }
    return read;
}

bool read_pin(NetkitString json) {
    MqttLinkPin pin = {};
    if(!mqtt_link_pin_read(json, &pin)) return false;
    if(pin.code == nullptr) abort();
    /* The code is a text of its own. */
    (void)std::strlen(pin.code);
    mqtt_link_pin_clear(&pin);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > kMaxPayload) return 0;
    const NetkitString json{reinterpret_cast<const char*>(data), size};
    const bool pin = read_pin(json);
    const MqttLinkTokenRead token = read_token(json);
    const std::string spaced = "\t " + std::string(json.buf, json.len) + "\r\n";
    const NetkitString spaced_json{spaced.data(), spaced.size()};
    if(read_pin(spaced_json) != pin || read_token(spaced_json) != token) abort();
    return 0;
}
