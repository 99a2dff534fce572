/* The MQTT service's public face: the cloud link's publish and subscribe operations on session
 * topics. Every function is carried out on the MQTT service thread and blocks its caller until
 * then, so none may be called from that thread (a subscription callback runs there).
 *
 * This header so far holds what the services that use the link need; the service itself
 * provides the functions. */
#pragma once

#include <cstddef>
#include <cstdint>

#define MQTT_RECORD "mqtt"

typedef struct Mqtt Mqtt;

typedef enum : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

/* A received PUBLISH, valid only during the subscription callback. */
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;

/* Runs on the MQTT service thread: copy what is needed and post it to the own thread. */
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

/* Publishes in session scope; false when the link cannot carry it now (delivery is not awaited).
 * pre: topic and data not NULL, size above 0, qos at most 2. */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);

/* Subscribes in session scope (taking effect at the next session when not connected).
 * pre: topic and callback not NULL. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
    void* context);

/* Inside a subscription callback only: the payload and its length. */
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);
