/* The streaming service's record and messages.
 *
 * Nothing here waits on another thread that may be waiting on this one: the MQTT thread posts
 * requests with a bounded put (a start is dropped and logged when the queue is full, a stop
 * then becomes a coalescing flag, as does a lost connection); the publisher's callback queues its message with a bounded put (dropped,
 * as a transport that cannot keep up loses messages); only this thread waits for the MQTT
 * thread, in its publishes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"
#include "mqtt.h"
#include "state_publisher.h"

#define MQTT_STREAMING_TAG "MqttStreaming"
#define MQTT_STREAMING_TOPIC "stream-request"
#define MQTT_STREAMING_FRAME_INTERVAL_MS 500
#define MQTT_STREAMING_API_QUEUE_LENGTH 4
/* Messages from the publisher waiting to go out. */
#define MQTT_STREAMING_OUT_QUEUE_LENGTH 8

/* Custom event bits. */
#define MQTT_STREAMING_EVENT_STOP (1u << 0)
#define MQTT_STREAMING_EVENT_CONNECTION_LOST (1u << 1)

typedef enum : uint8_t {
    MqttStreamingApiMessageTypeStart = 0,
    MqttStreamingApiMessageTypeStop = 1,
} MqttStreamingApiMessageType;

typedef struct {
    MqttStreamingApiMessageType type;
    uint32_t expiry_interval; /* seconds */
    MivoString* response_topic; /* NULL when the request had none */
    void* payload;
    size_t size;
} MqttStreamingApiMessage;

typedef struct {
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* timeout_timer;
    MivoMessageQueue* api_queue;
    MivoMessageQueue* out_queue; /* of SharedByteArray*, each holding a reference */
    Mqtt* mqtt;
    StatePublisher* state_publisher;
    bool has_transport;
    StatePublisherTransportHandle transport;
    MivoString* response_topic; /* empty while no stream runs */
} MqttStreamingSrv;

/* The handling of the messages and events on the streaming thread. */
void mqtt_streaming_start(MqttStreamingSrv* srv, MqttStreamingApiMessage* message);
void mqtt_streaming_stop(MqttStreamingSrv* srv, const char* why);
void mqtt_streaming_api_message_free(MqttStreamingApiMessage* message);
/* The publisher's callback (its thread). */
void mqtt_streaming_on_state(SharedByteArray* message, void* context);
/* Publishes what waits in the out queue. */
void mqtt_streaming_send_pending(MqttStreamingSrv* srv);
/* The thread's set-up, for the service and its tests: subscribes and returns the record; the
 * caller runs srv->event_loop. */
MqttStreamingSrv* mqtt_streaming_alloc(void);
