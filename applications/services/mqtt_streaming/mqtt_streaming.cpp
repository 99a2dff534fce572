/* The streaming service: the MQTT thread's side (the request subscription and the connection
 * events) and the thread's event loop. */
#include "mqtt_streaming.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mqtt_streaming_i.h"
#include "mqtt_streaming_request.h"

namespace {

/* On the MQTT thread. */
void on_stream_request(const MqttMessage* mqtt_message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    size_t size = 0;
    const void* data = mqtt_message_get_data(mqtt_message, &size);
    MqttStreamingApiMessage message = {};
    // An empty payload is the stop request; the zeroed message then carries no topic or payload to
    // free.
    if(size == 0) {
        message.type = MqttStreamingApiMessageTypeStop;
        /* In the queue it keeps its place after earlier starts; when the queue is full the
         * flag stops the stream once what is queued has been handled. */
        if(mivo_message_queue_put(srv->api_queue, &message, 0) != MivoStatusOk) {
            mivo_event_loop_set_custom_event(srv->event_loop, MQTT_STREAMING_EVENT_STOP);
        }
        return;
    }
    message.type = MqttStreamingApiMessageTypeStart;
    // Without the property the stream gets 60 seconds, so a request that names no lifetime still
    // ends by the timer.
    if(!mqtt_message_get_integer_property(mqtt_message, MqttPropertyTypeExpiryInterval, &message.expiry_interval)) {
        message.expiry_interval = MQTT_STREAMING_DEFAULT_EXPIRY_S;
    }
    MivoString* topic = mivo_string_alloc();
    if(mqtt_message_get_string_property(mqtt_message, MqttPropertyTypeResponseTopic, topic)) {
        // The message now owns the topic, so whoever ends up with the message frees it.
        message.response_topic = topic;
    } else {
        mivo_string_free(topic);
    }
    /* A request too long to be read asks for no limit; its bytes are not kept. */
    if(size <= MQTT_STREAMING_REQUEST_MAX) {
        message.payload = malloc(size);
        memcpy(message.payload, data, size);
        message.size = size;
    }
    // The put does not wait. On success the topic and payload pass to the streaming thread with
    // the message; on failure they still belong here and are freed below.
    if(mivo_message_queue_put(srv->api_queue, &message, 0) != MivoStatusOk) {
        MIVO_LOG_W(MQTT_STREAMING_TAG, "Dropping a stream request: busy");
        mqtt_streaming_api_message_free(&message);
    }
}

/* On the MQTT thread. */
void on_mqtt_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    // Other events and states pass; only the loss of the connection ends a stream.
    if(event->type != MqttEventTypeStatusChanged || event->data.status_changed.status != MqttStatusNotConnected) return;
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    MIVO_LOG_E(MQTT_STREAMING_TAG, "Connection lost");
    mivo_event_loop_set_custom_event(srv->event_loop, MQTT_STREAMING_EVENT_CONNECTION_LOST);
}

// Empties the request queue in arrival order, so a start followed by a stop leaves no stream, and
// a stop followed by a start with a response topic leaves one running. A start hands its message
// to mqtt_streaming_start, which frees it on each path.
void handle_api_queue(MqttStreamingSrv* srv) {
    MqttStreamingApiMessage message;
    while(mivo_message_queue_get(srv->api_queue, &message, 0) == MivoStatusOk) {
        if(message.type == MqttStreamingApiMessageTypeStart) {
            mqtt_streaming_start(srv, &message);
        } else {
            mqtt_streaming_api_message_free(&message);
            mqtt_streaming_stop(srv, "Stop");
        }
    }
}

void on_api_queue(MivoEventLoopObject, void* context) {
    handle_api_queue(static_cast<MqttStreamingSrv*>(context));
}

void on_custom_event(uint32_t events, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    if((events & (MQTT_STREAMING_EVENT_STOP | MQTT_STREAMING_EVENT_CONNECTION_LOST)) == 0) return;
    // The queue goes first: starts posted before the flag must not revive the stream after the
    // stop. With four starts filling the queue and a fifth request to stop, the four are handled
    // and the stream then ends.
    handle_api_queue(srv);
    mqtt_streaming_stop(srv, "Stop");
}

void on_out_queue(MivoEventLoopObject, void* context) {
    mqtt_streaming_send_pending(static_cast<MqttStreamingSrv*>(context));
}

void on_timeout(void* context) {
    // Reached when no start has rearmed the timer within the expiry interval.
    mqtt_streaming_stop(static_cast<MqttStreamingSrv*>(context), "Stop (timeout)");
}

} // namespace

MqttStreamingSrv* mqtt_streaming_alloc(void) {
    auto* srv = new MqttStreamingSrv{};
    srv->event_loop = mivo_event_loop_alloc();
    srv->timeout_timer = mivo_event_loop_timer_alloc(srv->event_loop, on_timeout, MivoEventLoopTimerTypeOnce, srv);
    srv->api_queue = mivo_message_queue_alloc(MQTT_STREAMING_API_QUEUE_LENGTH, sizeof(MqttStreamingApiMessage));
    srv->out_queue = mivo_message_queue_alloc(MQTT_STREAMING_OUT_QUEUE_LENGTH, sizeof(SharedByteArray*));
    srv->response_topic = mivo_string_alloc();
    srv->mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
    srv->state_publisher = static_cast<StatePublisher*>(mivo_record_open(STATE_PUBLISHER_RECORD));
    // The callbacks use the queues, the topic string and both records, so these are set up before
    // any source of events is subscribed. The MQTT sources come last because their callbacks run
    // on another thread and may post at once.
    mivo_event_loop_subscribe_message_queue(srv->event_loop, srv->api_queue, MivoEventLoopEventIn, on_api_queue, srv);
    mivo_event_loop_subscribe_message_queue(srv->event_loop, srv->out_queue, MivoEventLoopEventIn, on_out_queue, srv);
    mivo_event_loop_set_custom_event_callback(srv->event_loop, on_custom_event, srv);
    mivo_pubsub_subscribe(mqtt_get_pubsub(srv->mqtt), on_mqtt_event, srv);
    mqtt_subscribe(srv->mqtt, MqttQosAtLeastOnce, MQTT_STREAMING_TOPIC, on_stream_request, srv);
    return srv;
}

int32_t mqtt_streaming_srv(void*) {
    MqttStreamingSrv* srv = mqtt_streaming_alloc();
    mivo_event_loop_run(srv->event_loop);
    return 0;
}
