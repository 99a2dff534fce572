/* The MQTT service's private parts: its record, its files and the pieces that run on its
 * thread (connection, topics, API dispatch, account linking, TLS set-up). */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mivo/core/api_lock.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"
#include "mivo/core/thread.h"
#include "mqtt.h"
#include "mqtt_link_payload.h"
#include "netkit.h"
#include "netkit_mqtt.h"

#define MQTT_TAG "Mqtt"
#define MQTT_TLS_TAG "MqttTls"

#define MQTT_SETTINGS_PATH "/data/settings.json"
#define MQTT_STATE_PATH "/data/state.json"
#define MQTT_SETTINGS_VERSION 1
#define MQTT_STATE_VERSION 1
#define MQTT_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"
#define MQTT_CUSTOM_CERT_PATH "/assets/device.crt"
#define MQTT_CUSTOM_KEY_PATH "/assets/device.key"
/* The maker's cloud broker, used for the URL "default". */
#define MQTT_DEFAULT_SERVER_URL "mqtts://cloud.zoltbar.example:8883"

#define MQTT_POLL_PERIOD_MS 1000
#define MQTT_RECONNECT_DELAY_FIRST_MS 2000u
#define MQTT_RECONNECT_DELAY_MAX_MS 60000u
#define MQTT_PING_PERIOD_MS 600000u
#define MQTT_KEEPALIVE_S 600
/* How long each step of opening a session may take (the TCP connection, the TLS handshake, the
 * CONNACK) before the attempt is given up, and how long a PINGREQ waits for its PINGRESP before
 * the link counts as dead: a broker that goes quiet must not hold the link. */
#define MQTT_STEP_TIMEOUT_MS 30000u
#define MQTT_PING_ANSWER_TIMEOUT_MS 30000u
/* A publish is refused while this much waits in the connection's send buffer. */
#define MQTT_SEND_BACKLOG_LIMIT 51200u
/* Reading pauses below it by a whole packet, so the answer to the last packet read still fits. */
static_assert(NETKIT_MQTT_READ_PAUSE_BACKLOG + NETKIT_MQTT_MAX_PACKET <= MQTT_SEND_BACKLOG_LIMIT,
    "the client must stop reading before its answers would be refused");
/* Largest CA bundle read into memory. */
#define MQTT_CA_BUNDLE_MAX (256u * 1024u)

/* The broker a token belongs to: the broker's URL, a space and 16 hexadecimal digits of the
 * token's SHA-256. */
#define MQTT_TOKEN_FINGERPRINT_DIGITS 16
#define MQTT_BINDING_SIZE (MQTT_SERVER_URL_SIZE + 1 + MQTT_TOKEN_FINGERPRINT_DIGITS)

typedef struct {
    MqttConfig config;
} MqttSettings;

typedef struct {
    char client_id[MQTT_ID_SIZE];
    char session_id[MQTT_ID_SIZE];
    char user_id[MQTT_ID_SIZE];
    char email[MQTT_ID_SIZE];
    char token[MQTT_TOKEN_SIZE];
    /* Which broker issued the token (mqtt_token_binding); empty in files written before the
     * device kept it. */
    char broker[MQTT_BINDING_SIZE];
} MqttSavedState;

struct MqttSubscription {
    MivoString* topic;
    MqttScope scope;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* callback_context;
    MqttSubscription* next;
};

struct MqttMessage {
    const NetkitMqttMessage* mg;
    Mqtt* mqtt;
};

typedef enum : uint8_t {
    MqttApiMessageTypeGetStatus = 0,
    MqttApiMessageTypeUnlink = 1,
    MqttApiMessageTypeRequestPin = 2,
    MqttApiMessageTypeGetSessionInfo = 3,
    MqttApiMessageTypeGetConfig = 4,
    MqttApiMessageTypeSetConfig = 5,
    MqttApiMessageTypePublish = 6,
    MqttApiMessageTypeSubscribe = 7,
    MqttApiMessageTypeUnsubscribe = 8,
    MqttApiMessageTypeWifiState = 9,
    MqttApiMessageTypeMax = 10,
} MqttApiMessageType;

typedef struct {
    MqttApiMessageType type;
    union {
        MqttStatus* status;
        bool* result;
        MqttSessionInfo* session_info;
        MqttConfig* config_out;
        struct {
            const MqttConfig* config;
            bool* result;
        } set_config;
        struct {
            MqttQos qos;
            const char* topic;
            const void* data;
            size_t size;
            const MqttProperty* properties;
            size_t properties_count;
            bool* result;
        } publish;
        struct {
            MqttQos qos;
            const char* topic;
            MqttSubscriptionCallback callback;
            void* context;
            MqttSubscription** result;
        } subscribe;
        MqttSubscription* unsubscribe;
        uint8_t wifi_state;
    } data;
    MivoApiLock api_lock; /* NULL for messages nobody waits for */
} MqttApiMessage;

struct Mqtt {
    NetkitManager* mgr;
    NetkitConnection* connection;
    NetkitTimer* reconnect_timer;
    NetkitTimer* ping_timer;
    NetkitTimer* step_timer; /* while a session is being opened */
    const char* step_name; /* what the step timer waits for */
    NetkitTimer* ping_answer_timer; /* while a PINGREQ waits for its PINGRESP */
    MivoPubSub* event_pubsub;
    MivoString* device_serial;
    char* ca_bundle;
    MqttSubscription* subscriptions;
    unsigned long api_connection_id;
    uint32_t reconnect_delay_ms;
    MqttSettings settings;
    MqttSavedState saved_state;
    MqttStatus status;
    bool is_wifi_up;
    bool is_ping_enabled;
    bool should_reconnect_now;
    /* A link request went out in this session and no session came back yet: only then is a
     * link token taken. */
    bool is_link_pending;
    /* The URL the current connection was made to (its scheme decides TLS). */
    char connection_url[MQTT_SERVER_URL_SIZE];
    MivoThreadId thread_id;
    void* wifi_subscription;
    /* The Wi-Fi state handed over from the Wi-Fi thread: the latest value and whether it still
     * has to be taken (so a wake-up the full channel refused is not lost). */
    std::atomic<uint8_t> wifi_state_latest;
    std::atomic<bool> wifi_state_dirty;
};

/* mqtt.cpp: connection life cycle. */
void mqtt_set_status(Mqtt* mqtt, MqttStatus status);
void mqtt_connection_open(Mqtt* mqtt);
void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now);
void mqtt_get_server_url(const Mqtt* mqtt, char out[MQTT_SERVER_URL_SIZE]);
bool mqtt_saved_state_is_valid(const MqttSavedState* state);
/* Whether the device is linked at the broker of `url` (a resolved URL, never "default"): the
 * saved state is valid and its token was issued there. */
bool mqtt_is_linked_at(const Mqtt* mqtt, const char* url);
/* The same for the broker the settings name now. */
bool mqtt_is_linked_at_configured(const Mqtt* mqtt);
void mqtt_reset_saved_state(Mqtt* mqtt);
void mqtt_handle_wifi_state(Mqtt* mqtt, uint8_t state);

/* mqtt_files.cpp: the settings and state files. */
void mqtt_settings_load(MqttSettings* settings);
bool mqtt_settings_save(const MqttSettings* settings);
void mqtt_saved_state_load(MqttSavedState* state);
bool mqtt_saved_state_save(const MqttSavedState* state);

/* mqtt_token.cpp: the token's protected form in the state file. */
#define MQTT_TOKEN_SEALED_SIZE 736
bool mqtt_token_seal(const char* plain, char out[MQTT_TOKEN_SEALED_SIZE]);
/* Accepts the protected form and a plain value; false for a damaged or foreign one. */
bool mqtt_token_open(const char* text, char out[MQTT_TOKEN_SIZE]);
/* The binding of `token` to the broker at `url`: it vouches for that token only, so a binding
 * kept from another token does not carry over. */
void mqtt_token_binding(const char* url, const char* token, char out[MQTT_BINDING_SIZE]);
/* Whether the state's token may go to the broker at `url`. A state without a binding holds a
 * token from before bindings were kept: only the maker's cloud, the one broker that issues
 * tokens unless configured otherwise, gets it. */
bool mqtt_token_is_bound_to(const MqttSavedState* state, const char* url);
/* The binding at rest is sealed like the token, so a file edited on the card cannot name
 * another broker; only the sealed form opens (a plain or damaged value vouches for none). */
#define MQTT_BINDING_SEALED_SIZE 160
bool mqtt_token_binding_seal(const char* binding, char out[MQTT_BINDING_SEALED_SIZE]);
void mqtt_token_binding_open(const char* text, char out[MQTT_BINDING_SIZE]);

/* mqtt_topics.cpp */
bool mqtt_scope_is_usable(MqttScope scope, MqttStatus status);
void mqtt_make_topic_path(const Mqtt* mqtt, MqttScope scope, const char* direction, const char* topic, MivoString* out);
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic,
    MqttSubscriptionCallback callback, void* context);
void mqtt_unsubscribe_internal(Mqtt* mqtt, MqttSubscription* subscription);
void mqtt_activate_subscriptions(Mqtt* mqtt);
bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic, const void* data, size_t size,
    const MqttProperty* properties, size_t properties_count);
void mqtt_handle_incoming(Mqtt* mqtt, const NetkitMqttMessage* message);
/* The part of `topic` matched by the final "#" of `pattern` ("*" matches one level); false (key =
 * the whole topic) when it does not match. */
bool mqtt_topic_key(const char* topic, size_t length, const char* pattern, NetkitString* key);

/* mqtt_api.cpp */
void mqtt_api_event_callback(NetkitConnection* c, int event, void* ev_data, void* fn_data);
void mqtt_post_wifi_state(Mqtt* mqtt, uint8_t state);

/* mqtt_account.cpp */
void mqtt_account_init(Mqtt* mqtt);
bool mqtt_account_request_pin(Mqtt* mqtt);
void mqtt_account_user_unlink(Mqtt* mqtt);
void mqtt_account_unlink(Mqtt* mqtt);
/* Whether a topic key carries link secrets (its payload is never logged). */
bool mqtt_account_is_secret_topic(NetkitString key);

/* mqtt_tls.cpp: false when TLS cannot be set up (the connection is closing then). */
bool mqtt_tls_init(Mqtt* mqtt, NetkitConnection* c);
