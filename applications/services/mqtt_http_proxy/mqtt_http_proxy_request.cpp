/* A request's life on the proxy thread: the check, the local connection, the answer. */
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mqtt_http_proxy_check.h"
#include "mqtt_http_proxy_i.h"

namespace {

bool has_answer_route(const MqttHttpProxyRequest* request) {
    return !mivo_string_empty(request->response_topic) && !mivo_string_empty(request->correlation_data);
}

uint64_t age_ms(const MqttHttpProxyRequest* request) {
    const uint32_t ticks = mivo_get_tick() - request->start_tick;
    return static_cast<uint64_t>(ticks) * 1000u / mivo_kernel_get_tick_frequency();
}

/* Nothing more is read or answered; the close frees the request. */
void finish(NetkitConnection* c, MqttHttpProxyRequest* request) {
    request->finished = true;
    netkit_close(c);
}

void on_local_event(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* request = static_cast<MqttHttpProxyRequest*>(fn_data);
    switch(event) {
    case NetkitEventConnect:
        if(!netkit_send(c, request->data, request->length)) finish(c, request);
        break;
    case NetkitEventPoll:
        if(!request->finished && age_ms(request) > MQTT_HTTP_PROXY_TIMEOUT_MS) {
            MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "HTTP timeout");
            finish(c, request);
        }
        break;
    case NetkitEventRead: {
        if(request->finished) break;
        size_t length = 0;
        switch(mqtt_http_proxy_response_state(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, false,
            &length)) {
        case MqttHttpProxyResponseIncomplete: break;
        case MqttHttpProxyResponseComplete:
            MIVO_LOG_T(MQTT_HTTP_PROXY_TAG, "HTTP resp: %.*s", static_cast<int>(length), c->recv.buf);
            mqtt_http_proxy_request_answer(request, c->recv.buf, length);
            finish(c, request);
            break;
        case MqttHttpProxyResponseTooLarge:
            MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Response too large");
            mqtt_http_proxy_request_answer(request, MQTT_HTTP_PROXY_UNPROCESSABLE, strlen(MQTT_HTTP_PROXY_UNPROCESSABLE));
            finish(c, request);
            break;
        case MqttHttpProxyResponseMalformed:
            MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Bad response");
            finish(c, request);
            break;
        }
        break;
    }
    case NetkitEventClose: {
        /* A response without Content-Length ends with the server's close. */
        size_t length = 0;
        if(!request->finished && c->recv.len > 0 &&
            mqtt_http_proxy_response_state(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, true, &length) ==
                MqttHttpProxyResponseComplete) {
            mqtt_http_proxy_request_answer(request, c->recv.buf, length);
        }
        MIVO_LOG_T(MQTT_HTTP_PROXY_TAG, "HTTP connection closed");
        mqtt_http_proxy_request_free(request);
        break;
    }
    default: break;
    }
}

} // namespace

MqttHttpProxyRequest* mqtt_http_proxy_request_alloc(Mqtt* mqtt, const void* data, size_t length) {
    auto* request = static_cast<MqttHttpProxyRequest*>(malloc(sizeof(MqttHttpProxyRequest)));
    request->mqtt = mqtt;
    request->response_topic = mivo_string_alloc();
    request->correlation_data = mivo_string_alloc();
    request->data = static_cast<char*>(malloc(length > 0 ? length : 1));
    if(length > 0) memcpy(request->data, data, length);
    request->length = length;
    request->start_tick = mivo_get_tick();
    request->finished = false;
    return request;
}

void mqtt_http_proxy_request_free(MqttHttpProxyRequest* request) {
    if(request == nullptr) return;
    mivo_string_free(request->response_topic);
    mivo_string_free(request->correlation_data);
    free(request->data);
    free(request);
}

void mqtt_http_proxy_request_answer(const MqttHttpProxyRequest* request, const void* data, size_t length) {
    if(!has_answer_route(request)) return;
    MqttProperty correlation = {};
    correlation.type = MqttPropertyTypeCorrelationData;
    correlation.value.string = mivo_string_get_cstr(request->correlation_data);
    correlation.string_length = mivo_string_size(request->correlation_data);
    mqtt_publish_ex(request->mqtt, MqttQosAtLeastOnce, mivo_string_get_cstr(request->response_topic), data, length,
        &correlation, 1);
}

void mqtt_http_proxy_request_start(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request) {
    if(!mqtt_http_proxy_request_is_valid(request->data, request->length)) {
        MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Bad request");
    } else if(netkit_connect(proxy->mgr, MQTT_HTTP_PROXY_LOCAL_URL, on_local_event, request) == nullptr) {
        MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Failed to process request");
    } else {
        return;
    }
    mqtt_http_proxy_request_answer(request, MQTT_HTTP_PROXY_UNPROCESSABLE, strlen(MQTT_HTTP_PROXY_UNPROCESSABLE));
    mqtt_http_proxy_request_free(request);
}
