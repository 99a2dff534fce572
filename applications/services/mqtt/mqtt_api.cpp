/* The blocking operations other threads call, and their dispatch on the service thread: each
 * call hands a message to the API pseudo-connection through the manager's wake-up channel and
 * waits for its flag. */
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mqtt_i.h"

namespace {

/* A full wake-up channel only delays the caller: the service empties it at every poll. */
constexpr uint32_t kWakeupRetryMs = 10;

// The message and the variables its pointers name live in the caller's frame. The service thread
// works on a copy of the message but writes results through those same pointers, so they stay
// valid just because this call does not return before the lock is released.
void send_and_wait(Mqtt* mqtt, MqttApiMessage* message) {
    mivo_check(mqtt != nullptr);
    /* The service thread would wait for itself. */
    mivo_check(mivo_thread_get_current_id() != mqtt->thread_id);
    // Created locked and before the message goes out, because the service's copy carries this
    // handle. If the service finishes before the wait below begins, the lock is already open and
    // the wait returns at once.
    message->api_lock = mivo_api_lock_alloc_locked();
    // A refused message was not queued, so the same one is offered again. There is no retry limit:
    // the caller stays here until the channel takes it.
    while(!netkit_wakeup(mqtt->mgr, mqtt->api_connection_id, message, sizeof(*message))) {
        mivo_delay_ms(kWakeupRetryMs);
    }
    mivo_api_lock_wait_unlock_and_free(message->api_lock);
}

// The flag is cleared before the value is read. A state posted between the two steps raises the
// flag again and is taken at the next call, where the reverse order could lose it. Two quick posts
// may collapse into one: the first take handles the newer value, the second finds the flag down
// and does nothing.
void take_wifi_state(Mqtt* mqtt) {
    if(mqtt->wifi_state_dirty.exchange(false)) mqtt_handle_wifi_state(mqtt, mqtt->wifi_state_latest.load());
}

// Runs on the service thread, so it reads and changes the record without a lock. Answers go
// through the message's pointers into the memory of the waiting caller and must be complete when
// this returns, since the lock is released right after.
void handle(Mqtt* mqtt, const MqttApiMessage& m) {
    switch(m.type) {
    case MqttApiMessageTypeGetStatus:
        *m.data.status = mqtt->status;
        break;
    case MqttApiMessageTypeUnlink:
        mqtt_account_user_unlink(mqtt);
        break;
    case MqttApiMessageTypeRequestPin:
        *m.data.result = mqtt_account_request_pin(mqtt);
        break;
    // Each string is optional: a null member is skipped. The ids come from the saved state
    // whatever broker is configured, so they can be filled in while is_valid is false, for example
    // when the token was issued at another broker.
    case MqttApiMessageTypeGetSessionInfo: {
        MqttSessionInfo* info = m.data.session_info;
        if(info->session_id != nullptr) mivo_string_set_str(info->session_id, mqtt->saved_state.session_id);
        if(info->user_id != nullptr) mivo_string_set_str(info->user_id, mqtt->saved_state.user_id);
        if(info->email != nullptr) mivo_string_set_str(info->email, mqtt->saved_state.email);
        info->is_valid = mqtt_is_linked_at_configured(mqtt);
        break;
    }
    case MqttApiMessageTypeGetConfig:
        *m.data.config_out = mqtt->settings.config;
        break;
    case MqttApiMessageTypeSetConfig: {
        const MqttConfig& config = *m.data.set_config.config;
        bool ok = mqtt_config_is_valid(&config);
        const bool linked = mqtt_saved_state_is_valid(&mqtt->saved_state);
        if(ok && linked && strncmp(config.server_url, "mqtt://", 7) == 0) {
            /* The token would travel in the clear. */
            MIVO_LOG_E(MQTT_TAG, "Unencrypted broker refused while linked");
            ok = false;
        }
        if(ok) {
            /* Another broker does not get the token (the connection checks where it was issued),
             * and the session stays for when this broker is configured again. */
            mqtt->settings.config = config;
            mqtt_settings_save(&mqtt->settings);
            // Closing comes last, with reconnect_now set, so that a connection opened afterwards
            // finds the new settings in place.
            mqtt_connection_close(mqtt, true);
        }
        *m.data.set_config.result = ok;
        break;
    }
    // Callers of the public API publish and subscribe in the session scope; no other scope can be
    // asked for through a message. Topic, payload and properties are still the caller's own memory
    // here.
    case MqttApiMessageTypePublish:
        *m.data.publish.result = mqtt_publish_internal(mqtt, MqttScopeSession, m.data.publish.qos, m.data.publish.topic,
            m.data.publish.data, m.data.publish.size, m.data.publish.properties, m.data.publish.properties_count);
        break;
    case MqttApiMessageTypeSubscribe:
        *m.data.subscribe.result = mqtt_subscribe_internal(mqtt, MqttScopeSession, m.data.subscribe.qos,
            m.data.subscribe.topic, m.data.subscribe.callback, m.data.subscribe.context);
        break;
    case MqttApiMessageTypeUnsubscribe:
        mqtt_unsubscribe_internal(mqtt, m.data.unsubscribe);
        break;
    // The message is just a nudge: the state itself is in the atomics, so a late or repeated
    // wake-up finds nothing to take.
    case MqttApiMessageTypeWifiState:
        take_wifi_state(mqtt);
        break;
    default:
        mivo_crash("Unknown MQTT API message");
    }
}

} // namespace

void mqtt_api_event_callback(NetkitConnection*, int event, void* ev_data, void* fn_data) {
    auto* mqtt = static_cast<Mqtt*>(fn_data);
    if(event == NetkitEventPoll) {
        take_wifi_state(mqtt);
        return;
    }
    if(event != NetkitEventWakeup) return;
    const auto* data = static_cast<const NetkitString*>(ev_data);
    // Guards the copy below: the sender and this callback must agree on the exact size of the
    // struct.
    mivo_check(data->len == sizeof(MqttApiMessage));
    MqttApiMessage message;
    memcpy(&message, data->buf, sizeof(message));
    mivo_check(message.type < MqttApiMessageTypeMax);
    handle(mqtt, message);
    // The last step on purpose. Once the lock opens, the caller frees it and its frame may be
    // gone, so neither the lock nor the message's pointers may be used after this.
    if(message.api_lock != nullptr) mivo_api_lock_unlock(message.api_lock);
}

// The value is stored before the flag, so whoever sees the flag raised reads this state or a newer
// one.
void mqtt_post_wifi_state(Mqtt* mqtt, uint8_t state) {
    mqtt->wifi_state_latest.store(state);
    mqtt->wifi_state_dirty.store(true);
    // Zeroed, which leaves api_lock null: the callback then has nobody to release.
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypeWifiState;
    /* Never waits: when the channel is full, the next poll takes the state all the same. */
    netkit_wakeup(mqtt->mgr, mqtt->api_connection_id, &message, sizeof(message));
}

// A snapshot: the service may change the status as soon as the lock opens.
MqttStatus mqtt_get_status(Mqtt* mqtt) {
    MqttStatus status = MqttStatusNotConnected;
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeGetStatus;
    m.data.status = &status;
    send_and_wait(mqtt, &m);
    return status;
}

void mqtt_get_config(Mqtt* mqtt, MqttConfig* config) {
    mivo_check(config != nullptr);
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeGetConfig;
    m.data.config_out = config;
    send_and_wait(mqtt, &m);
}

// False means the configuration was refused, either as invalid or as unencrypted while linked; the
// settings are unchanged then.
bool mqtt_set_config(Mqtt* mqtt, const MqttConfig* config) {
    mivo_check(config != nullptr);
    bool result = false;
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeSetConfig;
    m.data.set_config.config = config;
    m.data.set_config.result = &result;
    send_and_wait(mqtt, &m);
    return result;
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    mivo_check(info != nullptr);
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeGetSessionInfo;
    m.data.session_info = info;
    send_and_wait(mqtt, &m);
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    bool result = false;
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeRequestPin;
    m.data.result = &result;
    send_and_wait(mqtt, &m);
    return result;
}

void mqtt_unlink(Mqtt* mqtt) {
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeUnlink;
    send_and_wait(mqtt, &m);
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    return mqtt_publish_ex(mqtt, qos, topic, data, size, nullptr, 0);
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
    const MqttProperty* properties, size_t properties_count) {
    // Checked on the caller's thread, so a bad argument stops the caller at its own call and not
    // the service in the middle of its dispatch. An empty payload counts as a bad argument.
    mivo_check(topic != nullptr && data != nullptr && size > 0 && qos <= MqttQosExactlyOnce);
    mivo_check(properties != nullptr || properties_count == 0);
    bool result = false;
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypePublish;
    // Filled by position: the values must follow the member order of the publish struct in
    // MqttApiMessage. The same holds for the subscribe struct.
    m.data.publish = {qos, topic, data, size, properties, properties_count, &result};
    send_and_wait(mqtt, &m);
    return result;
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
    void* context) {
    mivo_check(topic != nullptr && callback != nullptr && qos <= MqttQosExactlyOnce);
    MqttSubscription* result = nullptr;
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeSubscribe;
    m.data.subscribe = {qos, topic, callback, context, &result};
    send_and_wait(mqtt, &m);
    return result;
}

// Waits although there is no result: on return the service has already carried out the removal.
void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription) {
    mivo_check(subscription != nullptr);
    MqttApiMessage m = {};
    m.type = MqttApiMessageTypeUnsubscribe;
    m.data.unsubscribe = subscription;
    send_and_wait(mqtt, &m);
}

// Reads the pointer directly without a message, so unlike the calls above it can be used on the
// service thread too.
MivoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    mivo_check(mqtt != nullptr);
    return mqtt->event_pubsub;
}
