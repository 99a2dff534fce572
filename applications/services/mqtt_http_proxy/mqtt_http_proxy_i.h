/* The proxy's records: one request in flight per local connection. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"
#include "mqtt.h"
#include "netkit.h"

#define MQTT_HTTP_PROXY_TAG "MqttHttpProxy"
#define MQTT_HTTP_PROXY_TOPIC "http-request"
#define MQTT_HTTP_PROXY_LOCAL_URL "tcp://127.0.0.1:80"
#define MQTT_HTTP_PROXY_POLL_MS 1000
/* A local answer slower than this is given up, without a response to the cloud. */
#define MQTT_HTTP_PROXY_TIMEOUT_MS 4999u
/* Largest request taken from the cloud. */
#define MQTT_HTTP_PROXY_REQUEST_MAX (64u * 1024u)

typedef struct {
    Mqtt* mqtt;
    NetkitManager* mgr;
    unsigned long api_id; /* the pseudo-connection that receives new requests */
} MqttHttpProxySrv;

typedef struct {
    Mqtt* mqtt;
    MivoString* response_topic; /* empty when the request had none */
    MivoString* correlation_data; /* likewise */
    char* data;
    size_t length;
    uint32_t start_tick;
    bool finished; /* answered, timed out or failed: the connection is closing */
} MqttHttpProxyRequest;

MqttHttpProxyRequest* mqtt_http_proxy_request_alloc(Mqtt* mqtt, const void* data, size_t length);
void mqtt_http_proxy_request_free(MqttHttpProxyRequest* request);
/* Publishes `data` to the request's response topic with its correlation data, when it has both. */
void mqtt_http_proxy_request_answer(const MqttHttpProxyRequest* request, const void* data, size_t length);
/* Checks the request and starts its local exchange; an invalid or failed one is answered with
 * the 422 text and freed. Takes the request. On the proxy thread. */
void mqtt_http_proxy_request_start(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request);
