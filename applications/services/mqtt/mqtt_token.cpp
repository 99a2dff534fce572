/* The account token at rest: sealed with a key bound to this device (toolbox/sealed), so a card
 * moved to another device, or a state file read through an API, does not carry a usable token,
 * and a changed file is refused instead of sent to the broker. An empty token is stored empty.
 * Beside it, sealed too, the broker that issued it: the settings file can be changed on the card
 * or through the storage API, so the broker a connection goes to says nothing about whether it
 * may have the token. */
#include <nettle/sha2.h>

#include <cstdio>
#include <cstring>

#include "mqtt_i.h"
#include "toolbox/sealed/device_seal.h"

namespace {

/* Names the key; the same text keyed the chip-id form that older files may hold. */
constexpr char kPurpose[] = "mqtt token v1";
constexpr char kBindingPurpose[] = "mqtt broker v1";
/* What an unopenable binding becomes: no URL, so it matches no broker. */
constexpr char kNoBroker[] = "-";
static_assert(device_seal_size(MQTT_TOKEN_SIZE - 1) <= MQTT_TOKEN_SEALED_SIZE, "the stored form fits its field");
static_assert(device_seal_size(MQTT_BINDING_SIZE - 1) <= MQTT_BINDING_SEALED_SIZE, "the stored form fits its field");
static_assert(MQTT_TOKEN_FINGERPRINT_DIGITS / 2 <= SHA256_DIGEST_SIZE);

} // namespace

bool mqtt_token_seal(const char* plain, char out[MQTT_TOKEN_SEALED_SIZE]) {
    return device_seal_text(kPurpose, plain, MQTT_TOKEN_SIZE - 1, out, MQTT_TOKEN_SEALED_SIZE);
}

bool mqtt_token_open(const char* text, char out[MQTT_TOKEN_SIZE]) {
    return device_seal_open(kPurpose, text, MQTT_TOKEN_SIZE - 1, out, MQTT_TOKEN_SIZE);
}

void mqtt_token_binding(const char* url, const char* token, char out[MQTT_BINDING_SIZE]) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, strlen(token), reinterpret_cast<const uint8_t*>(token));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof(digest), digest);
    int at = snprintf(out, MQTT_BINDING_SIZE, "%.*s ", MQTT_SERVER_URL_SIZE - 1, url);
    for(size_t i = 0; i < MQTT_TOKEN_FINGERPRINT_DIGITS / 2; ++i) {
        at += snprintf(out + at, MQTT_BINDING_SIZE - static_cast<size_t>(at), "%02x", digest[i]);
    }
}

bool mqtt_token_is_bound_to(const MqttSavedState* state, const char* url) {
    if(state->broker[0] == '\0') return strcmp(url, MQTT_DEFAULT_SERVER_URL) == 0;
    char expected[MQTT_BINDING_SIZE];
    mqtt_token_binding(url, state->token, expected);
    return strcmp(state->broker, expected) == 0;
}

bool mqtt_token_binding_seal(const char* binding, char out[MQTT_BINDING_SEALED_SIZE]) {
    return device_seal_text(kBindingPurpose, binding, MQTT_BINDING_SIZE - 1, out, MQTT_BINDING_SEALED_SIZE);
}

void mqtt_token_binding_open(const char* text, char out[MQTT_BINDING_SIZE]) {
    if(text[0] == '\0') {
        out[0] = '\0';
        return;
    }
    /* device_seal_open would also take a plain text or the chip-id form: no firmware ever wrote
     * a binding that way, so such a value is someone else's. */
    if(!sealed_text_has_prefix(text, kDeviceSealPrefix) ||
        !device_seal_open(kBindingPurpose, text, MQTT_BINDING_SIZE - 1, out, MQTT_BINDING_SIZE)) {
        snprintf(out, MQTT_BINDING_SIZE, "%s", kNoBroker);
    }
}
