/* The MQTT service's public face: the cloud link's status, publish and subscribe on the device
 * and session topic trees, the broker configuration, account linking and the event channel.
 *
 * Every function is carried out on the MQTT service thread and blocks its caller until then, so
 * none may be called from that thread (a subscription callback or an event-channel subscriber
 * runs there): doing so is a checked programming error. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"

#define MQTT_RECORD "mqtt"

typedef struct Mqtt Mqtt;

/* Service entry; never returns. */
int32_t mqtt_srv(void* context);

typedef enum : uint8_t {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
    MqttStatusMax = 4,
} MqttStatus;

typedef enum : uint8_t {
    MqttScopeDevice = 0,
    MqttScopeSession = 1,
} MqttScope;

typedef enum : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

typedef enum : uint8_t {
    MqttClientCertTypeDefault = 0, /* the co-processor's key store */
    MqttClientCertTypeCustom = 1, /* the service's assets "device.crt" and "device.key" */
    MqttClientCertTypeNone = 2,
    MqttClientCertTypeMax = 3,
} MqttClientCertType;

#define MQTT_SERVER_URL_SIZE 65

typedef struct {
    char server_url[MQTT_SERVER_URL_SIZE]; /* "default", or "mqtt://..." / "mqtts://..." */
    MqttClientCertType client_cert_type;
    bool ignore_server_cert; /* kept and reported; the server's certificate is always checked */
} MqttConfig;

typedef enum : uint8_t {
    MqttPropertyTypeExpiryInterval = 0, /* Message Expiry Interval, integer */
    MqttPropertyTypeResponseTopic = 1, /* string */
    MqttPropertyTypeCorrelationData = 2, /* binary, carried as a string */
} MqttPropertyType;

typedef struct {
    MqttPropertyType type;
    union {
        uint32_t integer;
        const char* string; /* zero-terminated */
    } value;
    size_t string_length; /* of a string value (binary data may hold zero bytes) */
} MqttProperty;

typedef enum : uint8_t {
    MqttEventTypeStatusChanged = 0,
    MqttEventTypeLinkPinReceived = 1,
    MqttEventTypeLinkDone = 2,
    MqttEventTypeUnlinked = 3,
} MqttEventType;

typedef struct {
    MqttEventType type;
    union {
        struct {
            MqttStatus status;
        } status_changed;
        struct {
            const char* pin; /* valid only during the callback */
            int64_t expires_at; /* as the cloud sent it */
        } link_pin_received;
    } data;
} MqttEvent;

typedef struct {
    MivoString* session_id; /* each optional */
    MivoString* email;
    MivoString* user_id;
    bool is_valid;
} MqttSessionInfo;

/* A received PUBLISH, valid only during the subscription callback. */
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;

/* Runs on the MQTT service thread: copy what is needed and post it to the own thread. */
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

MqttStatus mqtt_get_status(Mqtt* mqtt);
void mqtt_get_config(Mqtt* mqtt, MqttConfig* config);
/* False (nothing changes) for an invalid configuration; else it is saved and the link
 * reconnects at once. */
bool mqtt_set_config(Mqtt* mqtt, const MqttConfig* config);
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info);
/* Asks the cloud for a link PIN (LinkPinReceived follows); false unless ConnectedNotLinked. */
bool mqtt_request_link_pin(Mqtt* mqtt);
/* Unlinks the account (telling the cloud when connected). */
void mqtt_unlink(Mqtt* mqtt);

/* Publishes in session scope; false when the link cannot carry it now (delivery is not awaited).
 * pre: topic and data not NULL, size above 0, qos at most 2. */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);
bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
    const MqttProperty* properties, size_t properties_count);

/* Subscribes in session scope (taking effect at the next session when not connected).
 * pre: topic and callback not NULL. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
    void* context);
void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription);

/* The channel of MqttEvent; its subscribers run on the MQTT service thread. */
MivoPubSub* mqtt_get_pubsub(Mqtt* mqtt);

/* Inside a subscription callback only: the payload and its length. */
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);
/* A string property (Response Topic shortened to what follows "sessions/<id>/up/v1/"); false when
 * absent or empty. pre: a string type. */
bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, MivoString* out);
/* pre: an integer type. */
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, uint32_t* out);
/* Inside a subscription callback only: publishes `data` at `qos` to the message's (shortened)
 * Response Topic in session scope, with its Correlation Data when it has some, without waiting
 * (the one way a callback can answer, since it runs on the service thread). False when the
 * message has no response topic or the link cannot carry it now.
 * pre: data not NULL, size above 0, qos at most 2. */
bool mqtt_message_reply(const MqttMessage* message, MqttQos qos, const void* data, size_t size);

/* The JSON form of the configuration (settings file and HTTP API). */
bool mqtt_config_is_valid(const MqttConfig* config);
/* {"server_url": ..., "client_cert_type": ..., "ignore_server_cert": ...} printed unformatted. */
void mqtt_config_serialize(const MqttConfig* config, MivoString* out);
/* False unless the text is such an object with valid values. */
bool mqtt_config_deserialize(const char* text, MqttConfig* config);
/* The same object with its values unchecked (mqtt_config_is_valid judges them): false only when
 * the text is not such an object. */
bool mqtt_config_read(const char* text, MqttConfig* config);
