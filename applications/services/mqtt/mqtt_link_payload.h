/* The cloud's link payloads ("link/otp" and "link/token") read through the bounded JSON reader:
 * a text that is no JSON object, nests too deep or hides a zero byte in a string is refused, a
 * member of the wrong type counts as missing, and a value too long for the saved state is
 * refused rather than cut short. */
#pragma once

#include <cstddef>
#include <cstdint>

#define MQTT_ID_SIZE 65
#define MQTT_TOKEN_SIZE 513
/* A PIN is a few characters to type in; anything longer than this is no PIN. */
#define MQTT_LINK_PIN_SIZE 65

typedef struct {
    char code[MQTT_LINK_PIN_SIZE];
    int64_t expires_at; /* 0 when missing, not a number, or beyond 64 bits */
} MqttLinkPin;

/* False (nothing to show) without a non-empty string "code" of at most 64 characters. */
bool mqtt_link_pin_read(const void* data, size_t size, MqttLinkPin* out);

typedef struct {
    char session_id[MQTT_ID_SIZE];
    char user_id[MQTT_ID_SIZE];
    char email[MQTT_ID_SIZE];
    char token[MQTT_TOKEN_SIZE];
} MqttLinkToken;

typedef enum {
    MqttLinkTokenReadOk,
    /* Not an object of four non-empty strings: ignored. */
    MqttLinkTokenReadIncomplete,
    /* A field longer than the saved state holds (64, or 512 for the token). */
    MqttLinkTokenReadTooLong,
    /* The session id names a level of the session's topics: one level, no wildcard. */
    MqttLinkTokenReadBadSessionId,
} MqttLinkTokenRead;

/* `out` is filled only for Ok; the caller wipes it once used. */
MqttLinkTokenRead mqtt_link_token_read(const void* data, size_t size, MqttLinkToken* out);
