/* Topic paths and their scopes, the subscription list, publishing with back-pressure, and the
 * dispatch of incoming messages to subscriptions. On the service thread. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mqtt_i.h"

namespace {

/* The cloud's proxied HTTP requests (the proxy service subscribes to it). */
constexpr char kProxyRequestTopic[] = "http-request";

// A value outside the three known types crashes instead of going out under a wrong property id.
uint8_t property_id(MqttPropertyType type) {
    switch(type) {
    case MqttPropertyTypeExpiryInterval:
        return NetkitMqttPropMessageExpiry;
    case MqttPropertyTypeResponseTopic:
        return NetkitMqttPropResponseTopic;
    case MqttPropertyTypeCorrelationData:
        return NetkitMqttPropCorrelationData;
    }
    mivo_crash("Unknown MQTT property type");
}

// Does nothing while there is no connection or the scope is not usable yet; the entry stays in the
// list and mqtt_activate_subscriptions tries it again.
void activate(Mqtt* mqtt, const MqttSubscription* s) {
    if(mqtt->connection == nullptr || !mqtt_scope_is_usable(s->scope, mqtt->status)) return;
    MivoString* path = mivo_string_alloc();
    mqtt_make_topic_path(mqtt, s->scope, "down", mivo_string_get_cstr(s->topic), path);
    MIVO_LOG_D(MQTT_TAG, "Subscribing to %s", mivo_string_get_cstr(path));
    netkit_mqtt_sub(mqtt->connection, NetkitString{mivo_string_get_cstr(path), mivo_string_size(path)}, s->qos);
    mivo_string_free(path);
}

} // namespace

// Device topics work on any established connection, linked or not. Session topics need the linked
// state, as their path holds the session id.
bool mqtt_scope_is_usable(MqttScope scope, MqttStatus status) {
    if(scope == MqttScopeDevice) return status == MqttStatusConnectedNotLinked || status == MqttStatusConnectedLinked;
    return status == MqttStatusConnectedLinked;
}

// Device scope with "up" and topic "state" gives "devices/<serial>/up/v1/state"; session scope
// puts "sessions" and the saved session id in the first two levels.
void mqtt_make_topic_path(const Mqtt* mqtt, MqttScope scope, const char* direction, const char* topic, MivoString* out) {
    const bool device = scope == MqttScopeDevice;
    mivo_string_printf(out, "%s/%s/%s/%s/%s", device ? "devices" : "sessions",
        device ? mivo_string_get_cstr(mqtt->device_serial) : mqtt->saved_state.session_id, direction, "v1", topic);
}

bool mqtt_topic_key(const char* topic, size_t length, const char* pattern, NetkitString* key) {
    /* pattern: segments separated by "/", "*" matching one level, a literal otherwise, and a
     * final "#" taking the rest (at least one level). */
    size_t at = 0;
    const char* p = pattern;
    while(*p != '\0') {
        const char* end = strchr(p, '/');
        const size_t seg_len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if(seg_len == 1 && p[0] == '#') {
            if(at >= length) break;
            *key = NetkitString{topic + at, length - at};
            return true;
        }
        // `at` moves only past a slash that was found, so it never exceeds `length` and the
        // subtraction cannot wrap.
        const char* slash = static_cast<const char*>(memchr(topic + at, '/', length - at));
        const size_t level_len = slash != nullptr ? static_cast<size_t>(slash - (topic + at)) : length - at;
        if(slash == nullptr || level_len == 0) break; /* a level must be followed by more */
        if(!(seg_len == 1 && p[0] == '*') && (seg_len != level_len || memcmp(p, topic + at, seg_len) != 0)) break;
        at += level_len + 1;
        p += seg_len + (end != nullptr ? 1 : 0);
    }
    *key = NetkitString{topic, length};
    return false;
}

// Adds the entry at the tail, so callbacks run in order of subscription, and subscribes at once if
// the connection allows it. The returned pointer is the handle for mqtt_unsubscribe_internal,
// which frees it.
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic,
    MqttSubscriptionCallback callback, void* context) {
    auto* s = static_cast<MqttSubscription*>(calloc(1, sizeof(MqttSubscription)));
    mivo_check(s != nullptr);
    s->topic = mivo_string_alloc_set_str(topic);
    s->scope = scope;
    s->qos = qos;
    s->callback = callback;
    s->callback_context = context;
    MqttSubscription** tail = &mqtt->subscriptions;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = s;
    activate(mqtt, s);
    return s;
}

// Finds the entry by address, not by topic, so two subscriptions to one topic stay distinct. The
// handle is dead afterwards; one that is not in the list crashes.
void mqtt_unsubscribe_internal(Mqtt* mqtt, MqttSubscription* subscription) {
    for(MqttSubscription** link = &mqtt->subscriptions; *link != nullptr; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            mivo_string_free(subscription->topic);
            free(subscription);
            /* A clean session forgets it; the reconnect subscribes only the rest. */
            mqtt_connection_close(mqtt, true);
            return;
        }
    }
    mivo_crash("Unknown MQTT subscription");
}

// Keeps no record of what was subscribed before: each call goes through the whole list, and
// activate skips the scopes the current status does not allow.
void mqtt_activate_subscriptions(Mqtt* mqtt) {
    for(const MqttSubscription* s = mqtt->subscriptions; s != nullptr; s = s->next) activate(mqtt, s);
}

// True means the packet was queued on the connection, not that the broker has received it. False
// means it was not queued.
bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic, const void* data, size_t size,
    const MqttProperty* properties, size_t properties_count) {
    if(mqtt->connection == nullptr || !mqtt_scope_is_usable(scope, mqtt->status)) {
        MIVO_LOG_E(MQTT_TAG, "Unable to publish: scope: %d, status: %d", scope, mqtt->status);
        return false;
    }
    // Compares what already waits in the send buffer; the size of the new message is not counted,
    // so one that starts below the limit is queued whole.
    if(mqtt->connection->send.len >= MQTT_SEND_BACKLOG_LIMIT) {
        MIVO_LOG_W(MQTT_TAG, "Dropping %u bytes from topic '%s'", static_cast<unsigned>(size), topic);
        return false;
    }
    constexpr size_t kMaxProperties = 8;
    mivo_check(properties_count <= kMaxProperties);
    NetkitMqttProperty props[kMaxProperties];
    for(size_t i = 0; i < properties_count; ++i) {
        // Cleared first, since only one of `integer` and `value` is set below.
        props[i] = NetkitMqttProperty{};
        props[i].id = property_id(properties[i].type);
        if(properties[i].type == MqttPropertyTypeExpiryInterval) {
            props[i].integer = properties[i].value.integer;
        } else {
            // Carries an explicit length, so the value is not measured by a terminating NUL.
            props[i].value = NetkitString{properties[i].value.string, properties[i].string_length};
        }
    }
    MivoString* path = mivo_string_alloc();
    mqtt_make_topic_path(mqtt, scope, "up", topic, path);
    const bool queued = netkit_mqtt_pub(mqtt->connection,
        NetkitString{mivo_string_get_cstr(path), mivo_string_size(path)}, NetkitString{static_cast<const char*>(data), size},
        qos, false, props, properties_count, nullptr);
    mivo_string_free(path);
    return queued;
}

void mqtt_handle_incoming(Mqtt* mqtt, const NetkitMqttMessage* message) {
    NetkitString key;
    // A mismatch is only logged: `key` then holds the full topic, and the dispatch below goes on
    // with it.
    if(!mqtt_topic_key(message->topic.buf, message->topic.len, "*/*/down/v1/#", &key)) {
        MIVO_LOG_E(MQTT_TAG, "Malformed topic path");
    }
    // Lives on this stack frame, so a callback must not keep the pointer after it returns.
    MqttMessage wrapped{message, mqtt};
    /* A callback may not unsubscribe (that is a blocking call), so the list stays as it is. */
    for(const MqttSubscription* s = mqtt->subscriptions; s != nullptr; s = s->next) {
        // The whole key has to match, not a prefix. The loop does not stop at a hit, so several
        // subscriptions to one topic each get the message.
        if(mivo_string_size(s->topic) == key.len && memcmp(mivo_string_get_cstr(s->topic), key.buf, key.len) == 0) {
            s->callback(&wrapped, s->callback_context);
        }
    }
    /* Link secrets are never shown; a proxied HTTP request only by its method and path, since its
     * query, headers and body carry credentials (API tokens, Wi-Fi passphrases). */
    char request_line[96];
    NetkitString shown = message->data;
    if(mqtt_account_is_secret_topic(key)) {
        shown = NetkitString{"<hidden>", 8};
    } else if(key.len == strlen(kProxyRequestTopic) && memcmp(key.buf, kProxyRequestTopic, key.len) == 0) {
        size_t end = 0;
        // For "GET /api/x?k=1 HTTP/1.1" the scan stops at the "?" with `end` at 10, leaving "GET
        // /api/x"; without a query the second blank ends it at the same place.
        for(int blanks = 0; end < message->data.len; ++end) {
            const char ch = message->data.buf[end];
            if(ch == '?' || ch == '\r' || ch == '\n' || (ch == ' ' && ++blanks == 2)) break;
        }
        // At most 64 characters of the request are shown, which leaves room in the 96 bytes for
        // the size.
        const int n = snprintf(request_line, sizeof(request_line), "%.*s <%zu bytes>",
            static_cast<int>(end < 64 ? end : 64), message->data.buf, message->data.len);
        shown = NetkitString{request_line, n > 0 ? std::min(static_cast<size_t>(n), sizeof(request_line) - 1) : 0};
    }
    MIVO_LOG_T(MQTT_TAG, "MQTT MSG QOS%u %.*s :\r\n%.*s", message->qos, static_cast<int>(message->topic.len),
        message->topic.buf, static_cast<int>(shown.len), shown.buf);
}

// Hands out a pointer into the received message, not a copy, so it must not outlive the callback.
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    mivo_check(message != nullptr && size != nullptr);
    *size = message->mg->data.len;
    return message->mg->data.buf;
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, MivoString* out) {
    mivo_check(message != nullptr && out != nullptr);
    mivo_check(type == MqttPropertyTypeResponseTopic || type == MqttPropertyTypeCorrelationData);
    NetkitMqttProperty prop;
    if(!netkit_mqtt_find_prop(message->mg, property_id(type), &prop) || prop.value.len == 0) return false;
    NetkitString value = prop.value;
    // The buffer and length are passed by value, so `value` can serve as both input and result.
    if(type == MqttPropertyTypeResponseTopic && !mqtt_topic_key(value.buf, value.len, "sessions/*/up/v1/#", &value)) {
        MIVO_LOG_E(MQTT_TAG, "Malformed response topic");
    }
    mivo_string_reset(out);
    for(size_t i = 0; i < value.len; ++i) mivo_string_push_back(out, value.buf[i]);
    return true;
}

// `out` is written only when the property is present; asking for a type other than the expiry
// interval crashes.
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, uint32_t* out) {
    mivo_check(message != nullptr && out != nullptr);
    mivo_check(type == MqttPropertyTypeExpiryInterval);
    NetkitMqttProperty prop;
    if(!netkit_mqtt_find_prop(message->mg, property_id(type), &prop)) return false;
    *out = prop.integer;
    return true;
}

// Must run on the service thread, normally inside a subscription callback. False when the message
// has no response topic or the publish is refused.
bool mqtt_message_reply(const MqttMessage* message, MqttQos qos, const void* data, size_t size) {
    mivo_check(message != nullptr && data != nullptr && size > 0 && qos <= MqttQosExactlyOnce);
    mivo_check(mivo_thread_get_current_id() == message->mqtt->thread_id);
    MivoString* topic = mivo_string_alloc();
    MivoString* correlation = mivo_string_alloc();
    bool sent = false;
    // A response topic "sessions/ab/up/v1/reply/7" arrives here as "reply/7", and the publish puts
    // it under this device's own saved session.
    if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
        MqttProperty property = {};
        property.type = MqttPropertyTypeCorrelationData;
        // Correlation data is optional: without it the property count is 0 and the reply goes out
        // bare.
        const bool has_correlation = mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData, correlation);
        property.value.string = mivo_string_get_cstr(correlation);
        property.string_length = mivo_string_size(correlation);
        sent = mqtt_publish_internal(message->mqtt, MqttScopeSession, qos, mivo_string_get_cstr(topic), data, size,
            &property, has_correlation ? 1 : 0);
    }
    // Freed only after the publish, because `property` points into `correlation`.
    mivo_string_free(correlation);
    mivo_string_free(topic);
    return sent;
}
