/* A request's life on the proxy thread: its turn, the check, the local connection, the answer.
 * Every request that can be answered gets exactly one answer: the local server's response, the
 * 422 text when it cannot be carried out, or the 503 text when the device has no time for it. */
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

void answer_text(MqttHttpProxyRequest* request, const char* text) {
    mqtt_http_proxy_request_answer(request, text, strlen(text));
}

void pump(MqttHttpProxySrv* proxy);

/* The end of a request that was taken in: its answer when it has none yet, its memory and its
 * place. */
void retire(MqttHttpProxyRequest* request) {
    MqttHttpProxySrv* proxy = request->proxy;
    answer_text(request, request->timed_out ? MQTT_HTTP_PROXY_BUSY : MQTT_HTTP_PROXY_UNPROCESSABLE);
    mqtt_http_proxy_request_free(request);
    proxy->held.fetch_sub(1);
}

/* Nothing more is read; the close answers what is still unanswered and frees the request. */
void finish(NetkitConnection* c, MqttHttpProxyRequest* request) {
    request->finished = true;
    netkit_close(c);
}

void on_local_event(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* request = static_cast<MqttHttpProxyRequest*>(fn_data);
    switch(event) {
    case NetkitEventConnect:
        request->connected = true;
        if(!netkit_send(c, request->data, request->length)) finish(c, request);
        break;
    case NetkitEventError:
        /* Before the connection stands, the request was never carried out. */
        if(!request->connected) MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Failed to process request");
        request->finished = true;
        break;
    case NetkitEventPoll:
        if(!request->finished && age_ms(request) > MQTT_HTTP_PROXY_TIMEOUT_MS) {
            MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "HTTP timeout");
            request->timed_out = true;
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
        MqttHttpProxySrv* proxy = request->proxy;
        retire(request);
        proxy->running--;
        pump(proxy);
        break;
    }
    default: break;
    }
}

/* Checks the request and opens its local connection; false (the request answered and retired)
 * when it is not carried out. */
bool start(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request) {
    if(age_ms(request) > MQTT_HTTP_PROXY_TIMEOUT_MS) {
        /* It waited its whole time in line. */
        MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "HTTP timeout");
        request->timed_out = true;
    } else if(!mqtt_http_proxy_request_is_valid(request->data, request->length)) {
        MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Bad request");
    } else if(netkit_connect(proxy->mgr, MQTT_HTTP_PROXY_LOCAL_URL, on_local_event, request) == nullptr) {
        MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Failed to process request");
    } else {
        return true;
    }
    retire(request);
    return false;
}

void pump(MqttHttpProxySrv* proxy) {
    while(proxy->running < MQTT_HTTP_PROXY_RUNNING_MAX && proxy->waiting_first != nullptr) {
        MqttHttpProxyRequest* request = proxy->waiting_first;
        proxy->waiting_first = request->next_waiting;
        if(proxy->waiting_first == nullptr) proxy->waiting_last = nullptr;
        request->next_waiting = nullptr;
        if(start(proxy, request)) proxy->running++;
    }
}

} // namespace

MqttHttpProxyRequest* mqtt_http_proxy_request_alloc(MqttHttpProxySrv* proxy, const void* data, size_t length) {
    auto* request = static_cast<MqttHttpProxyRequest*>(calloc(1, sizeof(MqttHttpProxyRequest)));
    mivo_check(request != nullptr);
    request->proxy = proxy;
    request->response_topic = mivo_string_alloc();
    request->correlation_data = mivo_string_alloc();
    request->data = static_cast<char*>(malloc(length > 0 ? length : 1));
    mivo_check(request->data != nullptr);
    if(length > 0) memcpy(request->data, data, length);
    request->length = length;
    request->start_tick = mivo_get_tick();
    return request;
}

void mqtt_http_proxy_request_free(MqttHttpProxyRequest* request) {
    if(request == nullptr) return;
    mivo_string_free(request->response_topic);
    mivo_string_free(request->correlation_data);
    free(request->data);
    free(request);
}

void mqtt_http_proxy_request_answer(MqttHttpProxyRequest* request, const void* data, size_t length) {
    if(request->answered || !has_answer_route(request)) return;
    request->answered = true;
    MqttProperty correlation = {};
    correlation.type = MqttPropertyTypeCorrelationData;
    correlation.value.string = mivo_string_get_cstr(request->correlation_data);
    correlation.string_length = mivo_string_size(request->correlation_data);
    mqtt_publish_ex(request->proxy->mqtt, MqttQosAtLeastOnce, mivo_string_get_cstr(request->response_topic), data,
        length, &correlation, 1);
}

void mqtt_http_proxy_request_enqueue(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request) {
    if(proxy->waiting_last != nullptr) {
        proxy->waiting_last->next_waiting = request;
    } else {
        proxy->waiting_first = request;
    }
    proxy->waiting_last = request;
    pump(proxy);
}
