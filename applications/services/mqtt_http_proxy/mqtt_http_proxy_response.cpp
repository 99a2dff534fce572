/*
 * Judges from the bytes received so far whether an HTTP response is incomplete, complete, too
 * large or malformed, and sets the length only when it is complete. It keeps no state between
 * calls, so each call needs the whole buffer from its first byte.
 */
#include "mqtt_http_proxy_check.h"

#include "netkit_http_client.h"

MqttHttpProxyResponseState mqtt_http_proxy_response_state(const char* data, size_t length, bool closed,
    size_t* complete_length) {
    NetkitHttpResponse response;
    const int head = netkit_http_parse_response(data, length, &response);
    if(head < 0) return MqttHttpProxyResponseMalformed;
    if(head == 0) {
        if(length > MQTT_HTTP_PROXY_RESPONSE_MAX) return MqttHttpProxyResponseTooLarge;
        return closed ? MqttHttpProxyResponseMalformed : MqttHttpProxyResponseIncomplete;
    }
    if(response.has_length) {
        /* Compared before adding: an announced length near 2^64 would wrap the sum. */
        if(response.content_length > MQTT_HTTP_PROXY_RESPONSE_MAX - static_cast<size_t>(head)) {
            return MqttHttpProxyResponseTooLarge;
        }
        // A head of 100 bytes with 50 announced gives 150: 149 bytes are not yet enough, and at
        // 160 the reported length is still 150.
        const size_t total = static_cast<size_t>(head) + static_cast<size_t>(response.content_length);
        if(length >= total) {
            *complete_length = total;
            return MqttHttpProxyResponseComplete;
        }
        return closed ? MqttHttpProxyResponseMalformed : MqttHttpProxyResponseIncomplete;
    }
    if(length > MQTT_HTTP_PROXY_RESPONSE_MAX) return MqttHttpProxyResponseTooLarge;
    if(!closed) return MqttHttpProxyResponseIncomplete;
    *complete_length = length;
    return MqttHttpProxyResponseComplete;
}
