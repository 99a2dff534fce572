/*
 * Reads the link PIN and link token by JSON path, which yields a separate heap string for each
 * member. The PIN's string passes to the caller, who must release it with mqtt_link_pin_clear; the
 * token's four strings are copied into the fixed buffers of the record and then wiped and freed
 * here, whatever the outcome.
 */
#include "mqtt_link_reply.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netkit_json.h"

namespace {

// Accepts null, so callers can release members that were not found. The wipe covers the text up to
// its terminating zero.
void wipe_and_free(char* text) {
    if(text == nullptr) return;
    memset(text, 0, strlen(text));
    free(text);
}

bool fits(const char* value, size_t size) {
    return strlen(value) < size;
}

/* A JSON number may be anything a double holds: only one whose whole part an int64_t can take
 * is an expiry (the cast of any other is undefined). */
int64_t expiry_from(double value) {
    // This limit is exact as a double, while the largest int64_t is not; hence 2^63 itself is
    // refused and -2^63 is accepted.
    constexpr double kLimit = 9223372036854775808.0; /* 2^63 */
    if(!std::isfinite(value) || value >= kLimit || value < -kLimit) return 0;
    return static_cast<int64_t>(value);
}

} // namespace

bool mqtt_link_pin_read(NetkitString json, MqttLinkPin* out) {
    char* code = netkit_json_get_str(json, "$.code");
    if(code == nullptr) return false;
    double expires = 0;
    if(!netkit_json_get_num(json, "$.expires_at", &expires)) expires = 0;
    // Ownership moves to the record here. When the code is missing, the record is left untouched.
    out->code = code;
    out->expires_at = expiry_from(expires);
    return true;
}

void mqtt_link_pin_clear(MqttLinkPin* pin) {
    wipe_and_free(pin->code);
    // A second clear then does nothing.
    pin->code = nullptr;
}

MqttLinkTokenRead mqtt_link_token_read(NetkitString json, MqttLinkToken* out) {
    char* session_id = netkit_json_get_str(json, "$.session_id");
    char* token = netkit_json_get_str(json, "$.token");
    char* email = netkit_json_get_str(json, "$.email");
    char* user_id = netkit_json_get_str(json, "$.user_id");
    MqttLinkTokenRead read = MqttLinkTokenIncomplete;
    if(session_id != nullptr && token != nullptr && email != nullptr && user_id != nullptr && session_id[0] != '\0' &&
        token[0] != '\0' && email[0] != '\0' && user_id[0] != '\0') {
        /* Cut short, the session would not be the one the cloud issued. */
        read = fits(session_id, sizeof(out->session_id)) && fits(user_id, sizeof(out->user_id)) &&
                       fits(email, sizeof(out->email)) && fits(token, sizeof(out->token))
                   ? MqttLinkTokenComplete
                   : MqttLinkTokenTooLong;
    }
    // The record is written only when all four values are present and fit, so a refusal leaves no
    // half-filled session.
    if(read == MqttLinkTokenComplete) {
        snprintf(out->session_id, sizeof(out->session_id), "%s", session_id);
        snprintf(out->user_id, sizeof(out->user_id), "%s", user_id);
        snprintf(out->email, sizeof(out->email), "%s", email);
        snprintf(out->token, sizeof(out->token), "%s", token);
    }
    wipe_and_free(session_id);
    wipe_and_free(token);
    wipe_and_free(email);
    wipe_and_free(user_id);
    return read;
}
