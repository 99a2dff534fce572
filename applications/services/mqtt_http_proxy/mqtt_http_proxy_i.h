/* The proxy's records: one request in flight per local connection, a few at once, and a short
 * line of those waiting for a turn. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"
#include "mqtt.h"
#include "netkit.h"
#include "netkit_mqtt_packet.h"

#define MQTT_HTTP_PROXY_TAG "MqttHttpProxy"
#define MQTT_HTTP_PROXY_TOPIC "http-request"
#define MQTT_HTTP_PROXY_LOCAL_URL "tcp://127.0.0.1:80"
#define MQTT_HTTP_PROXY_POLL_MS 1000
/* A local answer slower than this is given up and answered as busy. */
#define MQTT_HTTP_PROXY_TIMEOUT_MS 4999u
/* Largest request taken from the cloud: the link's packet limit (which the device advertises to
 * the broker, so nothing larger ever arrives) less room for the topic and the properties. A
 * request between the two is answered 413. */
#define MQTT_HTTP_PROXY_PACKET_ROOM 1024u
#define MQTT_HTTP_PROXY_REQUEST_MAX (NETKIT_MQTT_MAX_PACKET - MQTT_HTTP_PROXY_PACKET_ROOM)
/* Local exchanges at once: each holds a connection of the web server, which the cable, the
 * Wi-Fi clients and the BLE tunnel share. */
#define MQTT_HTTP_PROXY_RUNNING_MAX 4u
/* Requests held at once, running or waiting their turn; one more is answered as busy at once.
 * Within the wake-up channel's depth, so a hand-over never finds the channel full. */
#define MQTT_HTTP_PROXY_HELD_MAX 16u
static_assert(MQTT_HTTP_PROXY_HELD_MAX <= NETKIT_WAKEUP_QUEUE_LENGTH, "every held request fits the channel");
static_assert(MQTT_HTTP_PROXY_RUNNING_MAX <= MQTT_HTTP_PROXY_HELD_MAX, "a running request is a held one");

typedef struct MqttHttpProxyRequest MqttHttpProxyRequest;

typedef struct {
    Mqtt* mqtt;
    NetkitManager* mgr;
    unsigned long api_id; /* the pseudo-connection that receives new requests */
    /* Taken on the MQTT thread when a request is handed over, given back on the proxy thread
     * when it is freed. */
    std::atomic<uint32_t> held;
    /* On the proxy thread only. */
    uint32_t running;
    MqttHttpProxyRequest* waiting_first;
    MqttHttpProxyRequest* waiting_last;
} MqttHttpProxySrv;

struct MqttHttpProxyRequest {
    MqttHttpProxySrv* proxy;
    MivoString* response_topic; /* empty when the request had none */
    MivoString* correlation_data; /* likewise */
    char* data;
    size_t length;
    uint32_t start_tick;
    bool finished; /* answered, timed out or failed: the connection is closing */
    bool connected; /* the local connection stands */
    bool answered;
    bool timed_out;
    MqttHttpProxyRequest* next_waiting;
};

MqttHttpProxyRequest* mqtt_http_proxy_request_alloc(MqttHttpProxySrv* proxy, const void* data, size_t length);
/* Frees the request's memory only (its place in the proxy is the caller's to give back). */
void mqtt_http_proxy_request_free(MqttHttpProxyRequest* request);
/* Publishes `data` to the request's response topic with its correlation data, when it has both;
 * only the first answer of a request goes out. */
void mqtt_http_proxy_request_answer(MqttHttpProxyRequest* request, const void* data, size_t length);
/* Puts a handed-over request in line and starts those whose turn it is. On the proxy thread. */
void mqtt_http_proxy_request_enqueue(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request);
