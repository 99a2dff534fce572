/* MQTT 5 packets as the broker sends them: the decoder and its views. It needs no kernel and no
 * socket (the fuzzer takes it as it is). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit_str.h"

enum {
    NetkitMqttCmdConnect = 1,
    NetkitMqttCmdConnack = 2,
    NetkitMqttCmdPublish = 3,
    NetkitMqttCmdPuback = 4,
    NetkitMqttCmdPubrec = 5,
    NetkitMqttCmdPubrel = 6,
    NetkitMqttCmdPubcomp = 7,
    NetkitMqttCmdSubscribe = 8,
    NetkitMqttCmdSuback = 9,
    NetkitMqttCmdUnsubscribe = 10,
    NetkitMqttCmdUnsuback = 11,
    NetkitMqttCmdPingreq = 12,
    NetkitMqttCmdPingresp = 13,
    NetkitMqttCmdDisconnect = 14,
    NetkitMqttCmdAuth = 15,
};

/* Property identifiers used here. */
enum {
    NetkitMqttPropMessageExpiry = 0x02,
    NetkitMqttPropResponseTopic = 0x08,
    NetkitMqttPropCorrelationData = 0x09,
    NetkitMqttPropWillDelay = 0x18,
    NetkitMqttPropMaximumPacketSize = 0x27,
    NetkitMqttPropUserProperty = 0x26,
};

/* Largest packet the client takes: what fits in one receive buffer. The broker is told so in
 * CONNECT; a larger one is refused. */
#define NETKIT_MQTT_MAX_PACKET (32 * 1024)

typedef struct {
    uint8_t id;
    uint32_t integer; /* byte, two-byte, four-byte and variable integers */
    NetkitString value; /* strings and binary data; the value of a user property */
    NetkitString key; /* the name of a user property */
} NetkitMqttProperty;

/* A decoded packet: views into the receive buffer, valid during the event. */
typedef struct {
    uint8_t cmd; /* NetkitMqttCmd... */
    uint8_t qos; /* PUBLISH */
    bool dup;
    bool retain;
    uint16_t id; /* packet identifier, 0 when the packet has none */
    uint8_t ack; /* reason code: CONNACK, PUBACK..PUBCOMP, DISCONNECT, the first of SUBACK */
    NetkitString topic; /* PUBLISH */
    NetkitString props; /* the property bytes, walked with netkit_mqtt_next_prop */
    NetkitString data; /* PUBLISH payload; SUBACK / UNSUBACK reason codes */
    NetkitString dgram; /* the whole packet */
} NetkitMqttMessage;

typedef enum {
    NetkitMqttParseOk,
    NetkitMqttParseIncomplete, /* more bytes needed */
    NetkitMqttParseMalformed,
} NetkitMqttParseResult;

/* Decodes one packet at the start of `buf`; on Ok `message->dgram.len` bytes are used. Every
 * length and property is checked, so a message from here walks its properties without fault. */
NetkitMqttParseResult netkit_mqtt_parse(const uint8_t* buf, size_t len, NetkitMqttMessage* message);
/* The property at *offset of the message's properties, advancing *offset; false at the end. */
bool netkit_mqtt_next_prop(const NetkitMqttMessage* message, NetkitMqttProperty* prop, size_t* offset);
/* The first property with this identifier; false when absent. */
bool netkit_mqtt_find_prop(const NetkitMqttMessage* message, uint8_t id, NetkitMqttProperty* prop);
