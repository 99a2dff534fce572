/* Account linking: the PIN request, the PIN and the token from the cloud, and unlinking from
 * either side. The PIN and the token are secrets: no log line ever carries them. */
#include <cstring>

#include "mivo/core/log.h"
#include "mqtt_i.h"
#include "mqtt_link_reply.h"

namespace {

constexpr char kLinkRequest[] = "link/request";
constexpr char kLinkOtp[] = "link/otp";
constexpr char kLinkToken[] = "link/token";
constexpr char kGone[] = "gone";
constexpr char kUnlink[] = "unlink";

// The key carries a length and no promise of a terminator, so lengths are compared first and then
// the bytes. "link/otp" matches only itself, not "link/otp2" or "link".
bool key_is(NetkitString key, const char* topic) {
    return key.len == strlen(topic) && memcmp(key.buf, topic, key.len) == 0;
}

// The result points into the message, so it is valid only during the subscription callback.
NetkitString payload(const MqttMessage* message) {
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    return NetkitString{static_cast<const char*>(data), size};
}

void on_link_otp(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttLinkPin pin = {};
    if(!mqtt_link_pin_read(payload(message), &pin)) return;
    MIVO_LOG_I(MQTT_TAG, "Link PIN received");
    MqttEvent event = {};
    event.type = MqttEventTypeLinkPinReceived;
    // Points into the local pin, which is wiped right after publishing. Subscribers have to copy
    // the text during their callback.
    event.data.link_pin_received.pin = pin.code;
    event.data.link_pin_received.expires_at = pin.expires_at;
    mivo_pubsub_publish(mqtt->event_pubsub, &event);
    mqtt_link_pin_clear(&pin);
}

void on_link_token(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttLinkToken reply;
    const MqttLinkTokenRead read = mqtt_link_token_read(payload(message), &reply);
    // Judged by the URL of the current connection, the one the token arrived on, and not by the
    // settings.
    const bool encrypted = strncmp(mqtt->connection_url, "mqtts://", 8) == 0;
    if(read == MqttLinkTokenIncomplete) return;
    if(!mqtt->is_link_pending) {
        /* Nobody asked: a token now would replace the session (or link a device nobody is
         * linking). */
        MIVO_LOG_W(MQTT_TAG, "Link token refused: no link request pending");
    } else if(read == MqttLinkTokenTooLong) {
        MIVO_LOG_W(MQTT_TAG, "Link token refused: a field is too long");
    } else if(!encrypted) {
        /* The device would only refuse to use it: a token is never used on a plain link. */
        MIVO_LOG_W(MQTT_TAG, "Link token refused on an unencrypted link");
    } else {
        MIVO_LOG_I(MQTT_TAG, "Link done!");
        // One request admits one token; a second one is refused until a new PIN is requested.
        mqtt->is_link_pending = false;
        MqttSavedState& s = mqtt->saved_state;
        // The copies below take the full size of the destination, so a smaller source would be
        // read past its end. A size change in the token or session id stops the build here.
        static_assert(sizeof(s.token) == sizeof(reply.token) && sizeof(s.session_id) == sizeof(reply.session_id));
        memcpy(s.session_id, reply.session_id, sizeof(s.session_id));
        memcpy(s.user_id, reply.user_id, sizeof(s.user_id));
        memcpy(s.email, reply.email, sizeof(s.email));
        memcpy(s.token, reply.token, sizeof(s.token));
        mqtt_saved_state_save(&s);
        MqttEvent event = {};
        event.type = MqttEventTypeLinkDone;
        mivo_pubsub_publish(mqtt->event_pubsub, &event);
        // True makes on_close open the next connection at once, without the back-off.
        mqtt_connection_close(mqtt, true);
    }
    memset(&reply, 0, sizeof(reply));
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
    // Set only when the request was handed over. The answer arrives through the poll on this same
    // thread, so it cannot be handled before the flag is set.
    if(sent) mqtt->is_link_pending = true;
    return sent;
}

// Telling the cloud is best effort: a failed publish is logged, and the local unlink goes ahead
// regardless. When the device is not connected as linked, nothing is sent.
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
    // The new client id and the emptied token must be in place before the reconnect, because
    // mqtt_connection_open reads both. With no connection open, the close above does nothing and
    // the reset still applies.
    mqtt_reset_saved_state(mqtt);
    MqttEvent event = {};
    event.type = MqttEventTypeUnlinked;
    mivo_pubsub_publish(mqtt->event_pubsub, &event);
}

// Names the two topics whose payloads carry the PIN and the token. Another topic that carries a
// secret has to be added here as well.
bool mqtt_account_is_secret_topic(NetkitString key) {
    return key_is(key, kLinkOtp) || key_is(key, kLinkToken);
}
