/* A stream's life on the streaming thread: start or renew, stop, and the messages out. */
#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mqtt_streaming_i.h"
#include "mqtt_streaming_request.h"

// Frees what the message owns but not the struct itself, which belongs to the caller. Nulling both
// pointers makes a second call harmless.
void mqtt_streaming_api_message_free(MqttStreamingApiMessage* message) {
    if(message->response_topic != nullptr) mivo_string_free(message->response_topic);
    free(message->payload);
    message->response_topic = nullptr;
    message->payload = nullptr;
}

void mqtt_streaming_on_state(SharedByteArray* message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    // The reference keeps the bytes alive until the streaming thread has dealt with them; a failed
    // put gives it back at once.
    SharedByteArray* reference = shared_byte_array_ref(message);
    if(mivo_message_queue_put(srv->out_queue, &reference, 0) != MivoStatusOk) {
        MIVO_LOG_W(MQTT_STREAMING_TAG, "Dropping a state message: the cloud link is behind");
        shared_byte_array_unref(reference);
    }
}

void mqtt_streaming_send_pending(MqttStreamingSrv* srv) {
    SharedByteArray* message = nullptr;
    while(mivo_message_queue_get(srv->out_queue, &message, 0) == MivoStatusOk) {
        /* A message queued before a stop has nowhere to go. */
        if(!mivo_string_empty(srv->response_topic) && shared_byte_array_size(message) > 0) {
            mqtt_publish(srv->mqtt, MqttQosAtMostOnce, mivo_string_get_cstr(srv->response_topic),
                shared_byte_array_data(message), shared_byte_array_size(message));
        }
        // Given back whether or not the message was published, matching the reference taken in
        // mqtt_streaming_on_state.
        shared_byte_array_unref(message);
    }
}

void mqtt_streaming_start(MqttStreamingSrv* srv, MqttStreamingApiMessage* message) {
    // A start without a topic changes nothing: a running stream keeps its topic, limit and timer.
    if(message->response_topic == nullptr || mivo_string_empty(message->response_topic)) {
        mqtt_streaming_api_message_free(message);
        return;
    }
    const RateLimiterLimit limit = mqtt_streaming_parse_limit(message->payload, message->size);
    // A start while a stream runs is a renewal: the transport stays, and only the limit, topic and
    // expiry change.
    if(!srv->has_transport) {
        MIVO_LOG_I(MQTT_STREAMING_TAG, "Start");
        srv->transport = state_publisher_add_transport(srv->state_publisher, StatePublisherTransportClassMQTT,
            MQTT_STREAMING_FRAME_INTERVAL_MS, limit, mqtt_streaming_on_state, srv);
        srv->has_transport = true;
    } else {
        state_publisher_set_rate_limit(srv->state_publisher, srv->transport, limit);
    }
    mivo_string_set(srv->response_topic, message->response_topic);
    mivo_event_loop_timer_start(srv->timeout_timer,
        mqtt_streaming_expiry_ticks(message->expiry_interval, mivo_kernel_get_tick_frequency()));
    mqtt_streaming_api_message_free(message);
}

void mqtt_streaming_stop(MqttStreamingSrv* srv, const char* why) {
    // Stops may overlap, such as a queued stop and a lost connection; after the first there is no
    // transport and the rest do nothing.
    if(!srv->has_transport) return;
    MIVO_LOG_I(MQTT_STREAMING_TAG, "%s", why);
    state_publisher_del_transport(srv->state_publisher, srv->transport);
    srv->has_transport = false;
    // Must come before the drain below: the empty topic is what makes mqtt_streaming_send_pending
    // drop the messages instead of publishing them.
    mivo_string_reset(srv->response_topic);
    mivo_event_loop_timer_stop(srv->timeout_timer);
    /* Whatever the publisher handed over before the transport went is dropped. */
    mqtt_streaming_send_pending(srv);
}
