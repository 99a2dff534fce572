/* The proxy service: the subscription on the MQTT thread copies each request and hands its
 * pointer to the proxy thread through the manager's wake-up channel, which never blocks. */
#include "mqtt_http_proxy.h"

#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mqtt_http_proxy_check.h"
#include "mqtt_http_proxy_i.h"
#include "network.h"

namespace {

/* On the MQTT thread, which must not wait for the proxy: a request with no room is answered
 * from here. Only a request with both a response topic and correlation data is answered. */
void refuse(const MqttMessage* message, const char* answer) {
    MivoString* correlation = mivo_string_alloc();
    if(mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData, correlation)) {
        mqtt_message_reply(message, MqttQosAtLeastOnce, answer, strlen(answer));
    }
    mivo_string_free(correlation);
}

/* On the MQTT thread. */
void on_http_request(const MqttMessage* message, void* context) {
    auto* proxy = static_cast<MqttHttpProxySrv*>(context);
    size_t length = 0;
    const void* data = mqtt_message_get_data(message, &length);
    if(length > MQTT_HTTP_PROXY_REQUEST_MAX) {
        MIVO_LOG_E(MQTT_HTTP_PROXY_TAG, "Request too large");
        refuse(message, MQTT_HTTP_PROXY_TOO_LARGE);
        return;
    }
    if(proxy->held.fetch_add(1) >= MQTT_HTTP_PROXY_HELD_MAX) {
        proxy->held.fetch_sub(1);
        MIVO_LOG_W(MQTT_HTTP_PROXY_TAG, "Busy, request refused");
        refuse(message, MQTT_HTTP_PROXY_BUSY);
        return;
    }
    MqttHttpProxyRequest* request = mqtt_http_proxy_request_alloc(proxy, data, length);
    mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, request->response_topic);
    mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData, request->correlation_data);
    if(!netkit_wakeup(proxy->mgr, proxy->api_id, &request, sizeof(request))) {
        /* Out of memory for the hand-over: nothing of it reached the proxy thread. */
        mqtt_http_proxy_request_free(request);
        proxy->held.fetch_sub(1);
        refuse(message, MQTT_HTTP_PROXY_BUSY);
    }
}

void on_api_event(NetkitConnection*, int event, void* ev_data, void* fn_data) {
    if(event != NetkitEventWakeup) return;
    auto* proxy = static_cast<MqttHttpProxySrv*>(fn_data);
    const auto* wakeup = static_cast<const NetkitString*>(ev_data);
    mivo_check(wakeup->len == sizeof(MqttHttpProxyRequest*));
    MqttHttpProxyRequest* request = nullptr;
    memcpy(&request, wakeup->buf, sizeof(request));
    mqtt_http_proxy_request_enqueue(proxy, request);
}

} // namespace

int32_t mqtt_http_proxy_srv(void*) {
    auto* proxy = new MqttHttpProxySrv{};
    proxy->mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    netkit_manager_init(&proxy->mgr);
    mivo_check(netkit_wakeup_init(proxy->mgr));
    proxy->api_id = netkit_wakeup_connection(proxy->mgr, on_api_event, proxy)->id;
    mqtt_subscribe(proxy->mqtt, MqttQosExactlyOnce, MQTT_HTTP_PROXY_TOPIC, on_http_request, proxy);
    for(;;) netkit_poll(proxy->mgr, MQTT_HTTP_PROXY_POLL_MS);
}
