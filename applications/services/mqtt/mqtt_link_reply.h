/* The cloud's answers to a link request, read from their JSON (topics "link/otp" and
 * "link/token"). Both carry secrets: what is read is wiped by whoever is done with it. */
#pragma once

#include <cstdint>

#include "netkit_str.h"

#define MQTT_ID_SIZE 65
#define MQTT_TOKEN_SIZE 513

typedef struct {
    char* code;         /* NUL-terminated, on the heap */
    int64_t expires_at; /* as the cloud sent it; its whole seconds; 0 when absent or out of range */
} MqttLinkPin;

/* False when the reply has no "code" text. */
bool mqtt_link_pin_read(NetkitString json, MqttLinkPin* out);
/* Wipes and frees the code. */
void mqtt_link_pin_clear(MqttLinkPin* pin);

typedef struct {
    char session_id[MQTT_ID_SIZE];
    char user_id[MQTT_ID_SIZE];
    char email[MQTT_ID_SIZE];
    char token[MQTT_TOKEN_SIZE];
} MqttLinkToken;

typedef enum {
    MqttLinkTokenIncomplete, /* a field missing, empty or not a text */
    MqttLinkTokenTooLong,    /* every field there, one longer than its place */
    MqttLinkTokenComplete,
} MqttLinkTokenRead;

/* `out` is filled only when the reply is complete; the fields read are wiped either way. */
MqttLinkTokenRead mqtt_link_token_read(NetkitString json, MqttLinkToken* out);
