/* The MQTT service: start-up, the connection's life cycle (Wi-Fi gating, back-off, keep-alive,
 * presence and last will) and the connection's events. Everything here runs on the service
 * thread, inside the manager's poll. */
#include "mqtt_i.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"
#include "mivo_hal_random.h"
#include "mivo_hal_version.h"
#include "network.h"
#include "storage.h"
#include "netkit_tls.h"
#include "version/version.h"
#include "web_server.h"
#include "wifi.h"
#include "mqtt_wifi_link.h"

namespace {

bool is_tls_url(const char* url) {
    return strncmp(url, "mqtts://", 8) == 0;
}

// A timer field is null while no timer is held. Clearing it after the free lets callers stop a
// timer that is not running and keeps a second stop from freeing the same timer twice.
void stop_timer(Mqtt* mqtt, NetkitTimer** timer) {
    if(*timer != nullptr) {
        netkit_timer_free(mqtt->mgr, *timer);
        *timer = nullptr;
    }
}

void on_reconnect_timer(void* arg) {
    auto* mqtt = static_cast<Mqtt*>(arg);
    mqtt_connection_open(mqtt);
}

/* Fires once after the current delay; the next delay doubles, up to the maximum. */
void start_reconnect_timer(Mqtt* mqtt) {
    stop_timer(mqtt, &mqtt->reconnect_timer);
    MIVO_LOG_D(MQTT_TAG, "Reconnecting in %" PRIu32 " ms", mqtt->reconnect_delay_ms);
    mqtt->reconnect_timer = netkit_timer_add(mqtt->mgr, mqtt->reconnect_delay_ms, 0, on_reconnect_timer, mqtt);
    // The timer above already took the old value, so this sets the wait after the next failure.
    // Starting from a delay d, failed attempts wait d, 2d, 4d and so on up to the maximum, until
    // on_session_open puts the first delay back.
    mqtt->reconnect_delay_ms *= 2;
    if(mqtt->reconnect_delay_ms > MQTT_RECONNECT_DELAY_MAX_MS) mqtt->reconnect_delay_ms = MQTT_RECONNECT_DELAY_MAX_MS;
}

/* A peer that stopped answering: the connection is dropped with what it still holds, and the
 * close event brings the back-off. */
void give_up_connection(Mqtt* mqtt, const char* what) {
    if(mqtt->connection == nullptr) return;
    MIVO_LOG_E(MQTT_TAG, "%s timeout", what);
    // Overrides an immediate reconnect that mqtt_connection_close may have asked for, so that
    // on_close takes the back-off path.
    mqtt->should_reconnect_now = false;
    netkit_close(mqtt->connection);
}

void on_step_timer(void* arg) {
    auto* mqtt = static_cast<Mqtt*>(arg);
    give_up_connection(mqtt, mqtt->step_name);
}

/* Waits at most MQTT_STEP_TIMEOUT_MS for the next step of opening the session. */
void start_step_timer(Mqtt* mqtt, const char* name) {
    // One timer serves the steps in turn: Connect, then TLS handshake on an mqtts URL, then
    // CONNACK. Starting a step replaces the previous limit, so the timeout applies per step and
    // not to the whole opening.
    stop_timer(mqtt, &mqtt->step_timer);
    // The pointer is kept, not the text, so the name must outlive the timer; the callers pass
    // string literals.
    mqtt->step_name = name;
    mqtt->step_timer = netkit_timer_add(mqtt->mgr, MQTT_STEP_TIMEOUT_MS, 0, on_step_timer, mqtt);
}

void on_ping_answer_timer(void* arg) {
    give_up_connection(static_cast<Mqtt*>(arg), "PINGRESP");
}

void on_ping_timer(void* arg) {
    auto* mqtt = static_cast<Mqtt*>(arg);
    if(mqtt->connection == nullptr) return;
    MIVO_LOG_D(MQTT_TAG, "-> PING");
    netkit_mqtt_ping(mqtt->connection);
    // A ping sent while an earlier one is still unanswered does not restart the wait. Otherwise
    // later pings could keep pushing the deadline back and a silent peer would never be dropped.
    if(mqtt->ping_answer_timer == nullptr) {
        mqtt->ping_answer_timer =
            netkit_timer_add(mqtt->mgr, MQTT_PING_ANSWER_TIMEOUT_MS, 0, on_ping_answer_timer, mqtt);
    }
}

// The online counterpart of the last will that mqtt_connection_open hands to the broker: the
// device announces itself here, and the broker reports it offline if the session breaks.
void publish_presence(Mqtt* mqtt) {
    MivoString* api_version = mivo_string_alloc();
    web_server_get_api_version(api_version);
    MivoString* text = mivo_string_alloc_printf("{\"firmware_version\":\"%s\",\"api_version\":\"%s\",\"status\":\"online\"}",
        version_get_version(version_get()), mivo_string_get_cstr(api_version));
    mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosAtLeastOnce, "presence", mivo_string_get_cstr(text),
        mivo_string_size(text), nullptr, 0);
    mivo_string_free(text);
    mivo_string_free(api_version);
}

/* Reads the whole CA bundle, zero-terminated; NULL (logged) when it cannot. */
char* load_ca_bundle(void) {
    Storage* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    char* bundle = nullptr;
    if(!storage_file_open(file, MQTT_CA_BUNDLE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(MQTT_TLS_TAG, "CA bundle file error: %s", storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        // Checked before the allocation, so the file size cannot ask for an arbitrary amount of
        // memory. A file of exactly the maximum size is accepted.
        if(size > MQTT_CA_BUNDLE_MAX) {
            MIVO_LOG_E(MQTT_TLS_TAG, "CA bundle file read error");
        } else {
            bundle = static_cast<char*>(malloc(size + 1));
            // A short read counts as a failure, so a truncated bundle is never returned. The free
            // below also covers a failed malloc, since freeing null does nothing.
            if(bundle != nullptr && storage_file_read(file, bundle, size) == size) {
                bundle[size] = '\0';
            } else {
                MIVO_LOG_E(MQTT_TLS_TAG, "CA bundle file read error");
                free(bundle);
                bundle = nullptr;
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return bundle;
}

void free_ca_bundle(Mqtt* mqtt) {
    free(mqtt->ca_bundle);
    mqtt->ca_bundle = nullptr;
}

void on_connect(Mqtt* mqtt, NetkitConnection* c) {
    if(!is_tls_url(mqtt->connection_url)) {
        start_step_timer(mqtt, "CONNACK");
        return;
    }
    start_step_timer(mqtt, "TLS handshake");
    free_ca_bundle(mqtt);
    // Kept in the service's state because it has to outlast this call: it is released when the
    // handshake is done, or in on_close when the handshake fails.
    mqtt->ca_bundle = load_ca_bundle();
    if(mqtt->ca_bundle == nullptr || !mqtt_tls_init(mqtt, c)) {
        free_ca_bundle(mqtt);
        // This status is short-lived, because the close event that follows changes it to
        // MqttStatusNotConnected.
        mqtt_set_status(mqtt, MqttStatusError);
        /* Closed without an immediate reconnect: the back-off takes over. */
        mqtt->should_reconnect_now = false;
        netkit_close(c);
    }
}

void on_session_open(Mqtt* mqtt, uint8_t reason) {
    stop_timer(mqtt, &mqtt->step_timer);
    if(reason != 0) {
        MIVO_LOG_E(MQTT_TAG, "MQTT Connect error, code 0x%02X", reason);
        return;
    }
    MIVO_LOG_I(MQTT_TAG, "MQTT Connected");
    // Judged by the URL this connection was opened with, since the configured one may have changed
    // in the meantime.
    mqtt_set_status(mqtt, mqtt_is_linked_at(mqtt, mqtt->connection_url) ? MqttStatusConnectedLinked
                                                                         : MqttStatusConnectedNotLinked);
    // The delay starts over only once the broker has accepted the session. A broker that takes the
    // connection and then drops it still meets growing waits.
    mqtt->reconnect_delay_ms = MQTT_RECONNECT_DELAY_FIRST_MS;
    // Sessions are opened clean, so the broker remembers no earlier subscriptions and they have to
    // be sent again for each session.
    mqtt_activate_subscriptions(mqtt);
    stop_timer(mqtt, &mqtt->ping_timer);
    mqtt->ping_timer = netkit_timer_add(mqtt->mgr, MQTT_PING_PERIOD_MS, NetkitTimerRepeat, on_ping_timer, mqtt);
    // Also marks the session as open: mqtt_connection_close sends a DISCONNECT only while this is
    // set.
    mqtt->is_ping_enabled = true;
    publish_presence(mqtt);
}

void on_command(Mqtt* mqtt, NetkitConnection* c, const NetkitMqttMessage* m) {
    switch(m->cmd) {
    case NetkitMqttCmdSuback: {
        // The last byte of a SUBACK is a reason code. Values 0 to 2 grant that QoS, so 0x01 is a
        // success at QoS 1, while 0x80 and above are refusals.
        const uint8_t code = static_cast<uint8_t>(m->dgram.buf[m->dgram.len - 1]);
        MIVO_LOG_T(MQTT_TAG, "MQTT SUBACK: 0x%02X", code);
        if(code > 2) {
            MIVO_LOG_E(MQTT_TAG, "Subscribe error 0x%02X", code);
            // False sends the retry through the back-off, so a broker that keeps refusing is not
            // hit in a tight loop.
            mqtt_connection_close(mqtt, false);
        }
        break;
    }
    case NetkitMqttCmdPingresp:
        MIVO_LOG_D(MQTT_TAG, "<- PONG");
        stop_timer(mqtt, &mqtt->ping_answer_timer);
        break;
    case NetkitMqttCmdPingreq:
        MIVO_LOG_D(MQTT_TAG, "PING request received");
        netkit_mqtt_pong(c);
        break;
    default:
        MIVO_LOG_T(MQTT_TAG, "MQTT CMD: %u", m->cmd);
        break;
    }
}

void on_close(Mqtt* mqtt) {
    MIVO_LOG_W(MQTT_TAG, "MQTT Connection closed");
    mqtt_set_status(mqtt, MqttStatusNotConnected);
    stop_timer(mqtt, &mqtt->ping_timer);
    stop_timer(mqtt, &mqtt->ping_answer_timer);
    stop_timer(mqtt, &mqtt->step_timer);
    mqtt->is_ping_enabled = false;
    // A link request does not outlive its connection: on_link_token refuses a token that arrives
    // on a later one unless a PIN was requested there again.
    mqtt->is_link_pending = false;
    // Must be cleared before reopening, because mqtt_connection_open returns at once while a
    // connection is set.
    mqtt->connection = nullptr;
    free_ca_bundle(mqtt);
    // Without Wi-Fi no retry is scheduled here; mqtt_handle_wifi_state opens the connection when
    // Wi-Fi returns.
    if(!mqtt->is_wifi_up) return;
    if(mqtt->should_reconnect_now) {
        mqtt_connection_open(mqtt);
    } else {
        start_reconnect_timer(mqtt);
    }
}

void mqtt_mg_event_handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* mqtt = static_cast<Mqtt*>(fn_data);
    // Events of a connection that is not the current one are dropped, so a late close cannot clear
    // its successor's state. This includes events raised before netkit_mqtt_connect has returned,
    // as the field is still null then.
    if(c != mqtt->connection) return;
    switch(event) {
    case NetkitEventConnect:
        on_connect(mqtt, c);
        break;
    case NetkitEventTlsHandshake:
        MIVO_LOG_D(MQTT_TLS_TAG, "TLS handshake done");
        // The certificates are needed only for the handshake, so their memory is given back for
        // the rest of the session.
        free_ca_bundle(mqtt);
        start_step_timer(mqtt, "CONNACK");
        break;
    case NetkitEventMqttOpen:
        on_session_open(mqtt, *static_cast<const uint8_t*>(ev_data));
        break;
    case NetkitEventMqttCmd:
        on_command(mqtt, c, static_cast<const NetkitMqttMessage*>(ev_data));
        break;
    case NetkitEventMqttMsg:
        mqtt_handle_incoming(mqtt, static_cast<const NetkitMqttMessage*>(ev_data));
        break;
    case NetkitEventError:
        MIVO_LOG_E(MQTT_TAG, "Connection error: %s", static_cast<const char*>(ev_data));
        break;
    case NetkitEventClose:
        on_close(mqtt);
        break;
    default:
        break;
    }
}

// Passes the state on through mqtt_post_wifi_state and leaves the connection alone; the decision
// to connect is made in mqtt_handle_wifi_state.
void on_wifi_info(const void* value, void* context) {
    const auto* info = static_cast<const WifiInfo*>(value);
    mqtt_post_wifi_state(static_cast<Mqtt*>(context), static_cast<uint8_t>(info->state));
}

Mqtt* mqtt_alloc(void) {
    auto* mqtt = static_cast<Mqtt*>(calloc(1, sizeof(Mqtt)));
    mivo_check(mqtt != nullptr);
    mqtt->thread_id = mivo_thread_get_current_id();
    mqtt->event_pubsub = mivo_pubsub_alloc();
    mqtt->device_serial = mivo_string_alloc();
    // Two lower-case hex digits per byte, with leading zeros kept: the bytes 0x0a 0xff become
    // "0aff".
    for(size_t i = 0; i < mivo_hal_version_uid_size(); ++i) {
        mivo_string_cat_printf(mqtt->device_serial, "%02x", mivo_hal_version_uid()[i]);
    }
    mqtt->reconnect_delay_ms = MQTT_RECONNECT_DELAY_FIRST_MS;
    // Set explicitly because the zeroed memory would read as MqttStatusError, whose value is 0.
    mqtt->status = MqttStatusNotConnected;
    mqtt_settings_load(&mqtt->settings);
    mqtt_saved_state_load(&mqtt->saved_state);
    // An unlinked device fails this check too, as its session fields are empty, and so draws a new
    // client id at start-up.
    if(!mqtt_saved_state_is_valid(&mqtt->saved_state)) {
        MIVO_LOG_W(MQTT_TAG, "Saved state invalid, resetting");
        mqtt_reset_saved_state(mqtt);
    }
    Network* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    netkit_manager_init(&mqtt->mgr);
    mivo_check(netkit_wakeup_init(mqtt->mgr));
    NetkitConnection* api = netkit_wakeup_connection(mqtt->mgr, mqtt_api_event_callback, mqtt);
    mivo_check(api != nullptr);
    mqtt->api_connection_id = api->id;
    // Done before any connection is opened, so the first session already carries the account
    // subscriptions.
    mqtt_account_init(mqtt);
    mivo_record_create(MQTT_RECORD, mqtt);
    WifiInfo info;
    mqtt->wifi_subscription =
        mivo_state_get_subscribe(mqtt_wifi_link_state(mivo_record_open(WIFI_RECORD)), &info, on_wifi_info, mqtt);
    // The subscription callback reports changes, so the state read while subscribing is posted by
    // hand. Otherwise a device already on Wi-Fi could wait for the next change before connecting.
    mqtt_post_wifi_state(mqtt, static_cast<uint8_t>(info.state));
    return mqtt;
}

} // namespace

int32_t mqtt_srv(void* context) {
    (void)context;
    Mqtt* mqtt = mqtt_alloc();
    for(;;) netkit_poll(mqtt->mgr, MQTT_POLL_PERIOD_MS);
}

void mqtt_set_status(Mqtt* mqtt, MqttStatus status) {
    // Subscribers hear about changes only. Setting the same status again, as repeated failed
    // attempts do with MqttStatusError, publishes nothing.
    if(mqtt->status == status) return;
    mqtt->status = status;
    MqttEvent event = {};
    event.type = MqttEventTypeStatusChanged;
    event.data.status_changed.status = status;
    mivo_pubsub_publish(mqtt->event_pubsub, &event);
}

void mqtt_get_server_url(const Mqtt* mqtt, char out[MQTT_SERVER_URL_SIZE]) {
    const char* url = mqtt->settings.config.server_url;
    if(strcmp(url, "default") == 0) url = MQTT_DEFAULT_SERVER_URL;
    snprintf(out, MQTT_SERVER_URL_SIZE, "%s", url);
}

// All five fields must be filled. After mqtt_reset_saved_state only the client id is, so a freshly
// reset state counts as invalid, which means not linked.
bool mqtt_saved_state_is_valid(const MqttSavedState* s) {
    return s->client_id[0] != '\0' && s->session_id[0] != '\0' && s->user_id[0] != '\0' && s->email[0] != '\0' &&
           s->token[0] != '\0';
}

bool mqtt_is_linked_at(const Mqtt* mqtt, const char* url) {
    return mqtt_saved_state_is_valid(&mqtt->saved_state) && mqtt_token_is_bound_to(&mqtt->saved_state, url);
}

bool mqtt_is_linked_at_configured(const Mqtt* mqtt) {
    char url[MQTT_SERVER_URL_SIZE];
    mqtt_get_server_url(mqtt, url);
    return mqtt_is_linked_at(mqtt, url);
}

void mqtt_reset_saved_state(Mqtt* mqtt) {
    memset(&mqtt->saved_state, 0, sizeof(mqtt->saved_state));
    const uint32_t a = mivo_hal_random_get();
    const uint32_t b = mivo_hal_random_get();
    // Each 32-bit number is padded to eight hex digits, so the id is the prefix plus exactly 16
    // digits; the values 0x1 and 0xab give "0000000100000000" plus "ab" in place of the last two
    // zeros.
    snprintf(mqtt->saved_state.client_id, sizeof(mqtt->saved_state.client_id), "zoltbar-%08lx%08lx",
        static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    mqtt_saved_state_save(&mqtt->saved_state);
}

void mqtt_connection_open(Mqtt* mqtt) {
    stop_timer(mqtt, &mqtt->reconnect_timer);
    mqtt->should_reconnect_now = false;
    if(mqtt->connection != nullptr) return;
    // A copy for the life of this connection: the TLS choice, the linked status and the token
    // check all refer to it, even if the settings change meanwhile.
    mqtt_get_server_url(mqtt, mqtt->connection_url);
    /* The token goes only to the broker that issued it, whichever way the settings came in; no
     * binding ever names a plain broker (tokens are taken over TLS only). Elsewhere the device
     * is not linked, and keeps the session for when the settings name its broker again. */
    const bool linked = mqtt_is_linked_at(mqtt, mqtt->connection_url);
    if(!linked && mqtt_saved_state_is_valid(&mqtt->saved_state)) {
        MIVO_LOG_W(MQTT_TAG, "The account's token belongs to another broker: connecting unlinked");
    }
    MivoString* user = mivo_string_alloc_printf("ZoltBar device %s", mivo_string_get_cstr(mqtt->device_serial));
    MivoString* will_topic = mivo_string_alloc();
    mqtt_make_topic_path(mqtt, MqttScopeDevice, "up", "presence", will_topic);
    static const char kWill[] = "{\"status\":\"offline\"}";
    // A delay of zero has the broker publish the will as soon as the session is lost.
    const NetkitMqttProperty will_delay{NetkitMqttPropWillDelay, 0, {}, {}};
    NetkitMqttOptions options{};
    options.client_id = NetkitString{mqtt->saved_state.client_id, strlen(mqtt->saved_state.client_id)};
    options.user = NetkitString{mivo_string_get_cstr(user), mivo_string_size(user)};
    options.pass = linked ? NetkitString{mqtt->saved_state.token, strlen(mqtt->saved_state.token)} : NetkitString{"", 0};
    options.keepalive = MQTT_KEEPALIVE_S;
    options.clean = true;
    options.will_topic = NetkitString{mivo_string_get_cstr(will_topic), mivo_string_size(will_topic)};
    options.will_message = NetkitString{kWill, sizeof(kWill) - 1};
    options.will_qos = MqttQosAtLeastOnce;
    options.will_props = &will_delay;
    options.will_props_count = 1;
    MIVO_LOG_D(MQTT_TAG, "Connecting to %s ...", mqtt->connection_url);
    mqtt->connection = netkit_mqtt_connect(mqtt->mgr, mqtt->connection_url, &options, mqtt_mg_event_handler, mqtt);
    // The options point into these strings, so they must stay alive until the connect call has
    // returned.
    mivo_string_free(user);
    mivo_string_free(will_topic);
    if(mqtt->connection != nullptr) start_step_timer(mqtt, "Connect");
    if(mqtt->connection == nullptr) {
        mqtt_set_status(mqtt, MqttStatusError);
        /* No close event follows a connection that was never made: retry after the back-off
         * so that a passing failure (no socket left, a name not yet resolvable) heals. */
        if(mqtt->is_wifi_up) start_reconnect_timer(mqtt);
    }
}

// Only starts the close. The connection field stays set until on_close runs, and that is where the
// reconnect choice recorded here takes effect.
void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now) {
    if(mqtt->connection == nullptr) return;
    mqtt->should_reconnect_now = reconnect_now;
    /* A close of our own is a normal end of the session: the broker drops the will instead of
     * telling the cloud the device went offline. */
    if(mqtt->is_ping_enabled) netkit_mqtt_disconnect(mqtt->connection);
    netkit_close_after_send(mqtt->connection);
}

void mqtt_handle_wifi_state(Mqtt* mqtt, uint8_t state) {
    if(state == WifiStateConnected) {
        const bool was_up = mqtt->is_wifi_up;
        mqtt->is_wifi_up = true;
        // Only the change from down to up opens a connection; repeated connected reports do
        // nothing. If an old connection is still held, its own close event brings the reconnect,
        // since on_close then finds Wi-Fi up.
        if(!was_up && mqtt->connection == nullptr) mqtt_connection_open(mqtt);
    } else {
        // The connection is not closed here. It ends through its own close event or a ping
        // timeout, and on_close then schedules no retry while this flag is false.
        mqtt->is_wifi_up = false;
    }
}
