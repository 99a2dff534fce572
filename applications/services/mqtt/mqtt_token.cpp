/* The account token at rest: sealed with a key bound to this device (toolbox/sealed), so a card
 * moved to another device, or a state file read through an API, does not carry a usable token,
 * and a changed file is refused instead of sent to the broker. An empty token is stored empty. */
#include "mqtt_i.h"
#include "toolbox/sealed/device_seal.h"

namespace {

/* Names the key; the same text keyed the chip-id form that older files may hold. */
constexpr char kPurpose[] = "mqtt token v1";
static_assert(device_seal_size(MQTT_TOKEN_SIZE - 1) <= MQTT_TOKEN_SEALED_SIZE, "the stored form fits its field");

} // namespace

bool mqtt_token_seal(const char* plain, char out[MQTT_TOKEN_SEALED_SIZE]) {
    return device_seal_text(kPurpose, plain, MQTT_TOKEN_SIZE - 1, out, MQTT_TOKEN_SEALED_SIZE);
}

bool mqtt_token_open(const char* text, char out[MQTT_TOKEN_SIZE]) {
    return device_seal_open(kPurpose, text, MQTT_TOKEN_SIZE - 1, out, MQTT_TOKEN_SIZE);
}
