/* Account linking: the PIN request, the PIN and the token from the cloud, and unlinking from
 * either side. The PIN and the token are secrets: no log line ever carries them. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mivo/core/log.h"
#include "mqtt_i.h"
#include "netkit_json.h"

namespace {

constexpr char kLinkRequest[] = "link/request";
constexpr char kLinkOtp[] = "link/otp";
constexpr char kLinkToken[] = "link/token";
constexpr char kGone[] = "gone";
constexpr char kUnlink[] = "unlink";

bool key_is(NetkitString key, const char* topic) {
    return key.len == strlen(topic) && memcmp(key.buf, topic, key.len) == 0;
}

NetkitString payload(const MqttMessage* message) {
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    return NetkitString{static_cast<const char*>(data), size};
}

void on_link_otp(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    const NetkitString json = payload(message);
    char* code = netkit_json_get_str(json, "$.code");
    if(code == nullptr) return;
    double expires = 0;
    if(!netkit_json_get_num(json, "$.expires_at", &expires)) expires = 0;
    MIVO_LOG_I(MQTT_TAG, "Link PIN received");
    MqttEvent event = {};
    event.type = MqttEventTypeLinkPinReceived;
    event.data.link_pin_received.pin = code;
    event.data.link_pin_received.expires_at = static_cast<int64_t>(expires);
    mivo_pubsub_publish(mqtt->event_pubsub, &event);
    memset(code, 0, strlen(code));
    free(code);
}

void copy_field(char* out, size_t size, const char* value) {
    snprintf(out, size, "%s", value);
}

bool fits(const char* value, size_t size) {
    return strlen(value) < size;
}

void on_link_token(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    const NetkitString json = payload(message);
    char* session_id = netkit_json_get_str(json, "$.session_id");
    char* token = netkit_json_get_str(json, "$.token");
    char* email = netkit_json_get_str(json, "$.email");
    char* user_id = netkit_json_get_str(json, "$.user_id");
    const bool complete = session_id != nullptr && token != nullptr && email != nullptr && user_id != nullptr &&
                          session_id[0] != '\0' && token[0] != '\0' && email[0] != '\0' && user_id[0] != '\0';
    const bool encrypted = strncmp(mqtt->connection_url, "mqtts://", 8) == 0;
    const MqttSavedState& saved = mqtt->saved_state;
    if(complete && !mqtt->is_link_pending) {
        /* Nobody asked: a token now would replace the session (or link a device nobody is
         * linking). */
        MIVO_LOG_W(MQTT_TAG, "Link token refused: no link request pending");
    } else if(complete && (!fits(session_id, sizeof(saved.session_id)) || !fits(user_id, sizeof(saved.user_id)) ||
                              !fits(email, sizeof(saved.email)) || !fits(token, sizeof(saved.token)))) {
        /* Cut short, the session would not be the one the cloud issued. */
        MIVO_LOG_W(MQTT_TAG, "Link token refused: a field is too long");
    } else if(complete && !encrypted) {
        /* The device would only refuse to use it: a token is never used on a plain link. */
        MIVO_LOG_W(MQTT_TAG, "Link token refused on an unencrypted link");
    } else if(complete) {
        MIVO_LOG_I(MQTT_TAG, "Link done!");
        mqtt->is_link_pending = false;
        MqttSavedState& s = mqtt->saved_state;
        copy_field(s.session_id, sizeof(s.session_id), session_id);
        copy_field(s.user_id, sizeof(s.user_id), user_id);
        copy_field(s.email, sizeof(s.email), email);
        copy_field(s.token, sizeof(s.token), token);
        mqtt_token_binding(mqtt->connection_url, s.token, s.broker);
        mqtt_saved_state_save(&s);
        MqttEvent event = {};
        event.type = MqttEventTypeLinkDone;
        mivo_pubsub_publish(mqtt->event_pubsub, &event);
        mqtt_connection_close(mqtt, true);
    }
    if(token != nullptr) memset(token, 0, strlen(token));
    free(session_id);
    free(token);
    free(email);
    free(user_id);
}

void on_gone(const MqttMessage*, void* context) {
    MIVO_LOG_I(MQTT_TAG, "Received unlink message from cloud");
    mqtt_account_unlink(static_cast<Mqtt*>(context));
}

} // namespace

void mqtt_account_init(Mqtt* mqtt) {
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kLinkOtp, on_link_otp, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kLinkToken, on_link_token, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeSession, MqttQosAtLeastOnce, kGone, on_gone, mqtt);
}

bool mqtt_account_request_pin(Mqtt* mqtt) {
    if(mqtt->status != MqttStatusConnectedNotLinked) return false;
    const bool sent = mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kLinkRequest, "{}", 2, nullptr, 0);
    if(sent) mqtt->is_link_pending = true;
    return sent;
}

void mqtt_account_user_unlink(Mqtt* mqtt) {
    MIVO_LOG_I(MQTT_TAG, "Received unlink message from user");
    if(mqtt->status == MqttStatusConnectedLinked &&
        !mqtt_publish_internal(mqtt, MqttScopeSession, MqttQosAtMostOnce, kUnlink, "{}", 2, nullptr, 0)) {
        MIVO_LOG_W(MQTT_TAG, "Failed to send unlink message to cloud");
    }
    mqtt_account_unlink(mqtt);
}

void mqtt_account_unlink(Mqtt* mqtt) {
    /* Queued data (the unlink message) goes out before the close. */
    mqtt_connection_close(mqtt, true);
    mqtt_reset_saved_state(mqtt);
    MqttEvent event = {};
    event.type = MqttEventTypeUnlinked;
    mivo_pubsub_publish(mqtt->event_pubsub, &event);
}

bool mqtt_account_is_secret_topic(NetkitString key) {
    return key_is(key, kLinkOtp) || key_is(key, kLinkToken);
}
