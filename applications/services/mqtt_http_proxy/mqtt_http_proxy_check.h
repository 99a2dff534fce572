/* The proxy's judgement of what the cloud sends and of what the local server answers. Pure
 * functions over the caller's bytes. */
#pragma once

#include <cstddef>

/* Largest response carried back to the cloud: it must fit the cloud link's send backlog, and a
 * large file read through the API must not exhaust the heap. */
#define MQTT_HTTP_PROXY_RESPONSE_MAX (32u * 1024u)

/* The answer to a request the proxy does not carry out (37 bytes). */
#define MQTT_HTTP_PROXY_UNPROCESSABLE "HTTP/1.1 422 Unprocessable Entity\r\n\r\n"
/* The answer to a request the device has no room or time for now: the cloud may send it again. */
#define MQTT_HTTP_PROXY_BUSY "HTTP/1.1 503 Service Unavailable\r\n\r\n"
/* The answer to a request over the proxy's size limit. */
#define MQTT_HTTP_PROXY_TOO_LARGE "HTTP/1.1 413 Payload Too Large\r\n\r\n"

/* One complete HTTP request, its body exactly as long as announced and nothing after it, for
 * "/api/<something>" that is neither a bundle upload (a POST to
 * anywhere under "update", the method in any case, the way the local server matches both) nor
 * a WebSocket upgrade. */
bool mqtt_http_proxy_request_is_valid(const char* data, size_t length);

typedef enum {
    MqttHttpProxyResponseIncomplete, /* wait for more */
    MqttHttpProxyResponseComplete, /* `length` bytes form the whole response */
    MqttHttpProxyResponseMalformed,
    MqttHttpProxyResponseTooLarge, /* it would pass MQTT_HTTP_PROXY_RESPONSE_MAX */
} MqttHttpProxyResponseState;

/* Where a response stands after `length` bytes. `closed`: the server has closed the
 * connection, which ends a body without Content-Length. On Complete, *complete_length is the
 * response's length (bytes beyond it are not part of it). */
MqttHttpProxyResponseState mqtt_http_proxy_response_state(const char* data, size_t length, bool closed,
    size_t* complete_length);
