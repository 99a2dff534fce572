/* MQTT 5 client on a netkit connection.
 *
 * netkit_mqtt_connect opens the connection and sends CONNECT as soon as it is established (a
 * handler that starts TLS on NetkitEventConnect gets it sent once the handshake is done). The
 * client answers the broker's QoS 1 and 2 publications and its PINGREQ by itself, and finishes
 * the QoS 2 exchange of its own publications; the handler sees:
 *   NetkitEventMqttOpen: the CONNACK (ev_data: const uint8_t* reason code, 0 = accepted),
 *   NetkitEventMqttMsg: a PUBLISH (ev_data: const NetkitMqttMessage*),
 *   NetkitEventMqttCmd: every other packet (ev_data: const NetkitMqttMessage*).
 * A packet the decoder refuses is NetkitEventError, then the connection closes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"
#include "netkit_mqtt_packet.h"

/* While this many bytes wait in the connection's send buffer, the client takes no further packet
 * out of its receive buffer: each may owe the broker an acknowledgement and the handler an
 * answer, which a broker that reads slowly would otherwise see refused at the sender's limit.
 * What waits fills the receive buffer and then the stack's window, which holds the broker back;
 * reading goes on at the first poll after the backlog has fallen below it. */
#define NETKIT_MQTT_READ_PAUSE_BACKLOG (16 * 1024)

enum {
    NetkitEventMqttOpen = NetkitEventUser + 80,
    NetkitEventMqttCmd,
    NetkitEventMqttMsg,
};

typedef struct {
    NetkitString client_id;
    NetkitString user; /* empty: none */
    NetkitString pass; /* empty: none */
    uint16_t keepalive; /* seconds */
    bool clean;
    NetkitString will_topic; /* empty: no will */
    NetkitString will_message;
    uint8_t will_qos;
    bool will_retain;
    const NetkitMqttProperty* will_props;
    size_t will_props_count;
} NetkitMqttOptions;

/* Connects to "mqtt[s]://A.B.C.D[:PORT]" with the handler; CONNECT (copied now) goes out on
 * NetkitEventConnect. NULL as netkit_connect, or when the options cannot be encoded. */
NetkitConnection* netkit_mqtt_connect(NetkitManager* mgr, const char* url, const NetkitMqttOptions* options,
    NetkitHandler fn, void* fn_data);

/* Queues a PUBLISH; false when it cannot be queued or encoded. Its packet identifier (0 for
 * QoS 0) goes to `id` when given. */
bool netkit_mqtt_pub(NetkitConnection* c, NetkitString topic, NetkitString data, uint8_t qos, bool retain,
    const NetkitMqttProperty* props, size_t props_count, uint16_t* id);
/* Queues a SUBSCRIBE of one filter; false when it cannot be queued. */
bool netkit_mqtt_sub(NetkitConnection* c, NetkitString topic, uint8_t qos);
void netkit_mqtt_ping(NetkitConnection* c);
void netkit_mqtt_pong(NetkitConnection* c);
void netkit_mqtt_disconnect(NetkitConnection* c);

/* Encoding, for the client and for test peers: appends the packet to `out`. */
bool netkit_mqtt_encode_connect(NetkitIobuf* out, const NetkitMqttOptions* options);
bool netkit_mqtt_encode_publish(NetkitIobuf* out, NetkitString topic, NetkitString data, uint8_t qos, bool retain,
    uint16_t id, const NetkitMqttProperty* props, size_t props_count);
bool netkit_mqtt_encode_subscribe(NetkitIobuf* out, uint16_t id, NetkitString topic, uint8_t qos);
/* A packet of a fixed header and the given body (PUBACK, PINGREQ, CONNACK, SUBACK ...). */
bool netkit_mqtt_encode_simple(NetkitIobuf* out, uint8_t first_byte, const uint8_t* body, size_t length);
