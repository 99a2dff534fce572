/* The cloud account: unlinking, linking by PIN, what the link knows of the account, its status,
 * and the broker configuration. */
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "http_api_resources.h"
#include "mivo/core/log.h"
#include "mqtt.h"
#include "netkit_printf.h"

// Serves the account requests by opening the MQTT record, making one call or a few on it, and
// closing it before the reply is finished. Linking is the exception: its handler returns without a
// reply and keeps the record open for as long as the connection lasts. The PIN then arrives on the
// MQTT thread, crosses to the web server's thread as a wake-up and is sent from there, unless the
// timer has replied first. Whichever way the connection ends, the close callback releases the
// timer, the subscription, the record and the context. A handler returns false for a longer path
// than its own, and true once it has replied or will reply later.
#define TAG "HttpApiAccount"

namespace {

constexpr uint64_t kPinTimeoutMs = 3000;
constexpr size_t kPinLength = 4;
/* Far beyond any configuration object; a larger body is not one. */
constexpr size_t kConfigBodyMax = 1024;

/* The record, or a 503 reply and NULL. */
Mqtt* open_mqtt(NetkitConnection* c) {
    // Each successful open must be paired with close_mqtt on every path; after NULL there is
    // nothing to close and the reply is already queued.
    auto* mqtt = static_cast<Mqtt*>(http_api_record_open(MQTT_RECORD));
    if(mqtt == nullptr) http_reply_error(c, 503, "Cloud link not available");
    return mqtt;
}

void close_mqtt(void) {
    http_api_record_close(MQTT_RECORD);
}

// Its empty name matches any rest, so an unknown name below the account arrives here too and is
// declined by this check instead of unlinking the account.
bool on_account(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    Mqtt* mqtt = open_mqtt(c);
    if(mqtt == nullptr) return true;
    mqtt_unlink(mqtt);
    close_mqtt();
    http_api_reply_ok(c);
    return true;
}

/* A PIN request waiting on its connection for the cloud's answer. */
struct LinkContext {
    NetkitConnection* connection;
    NetkitManager* mgr;
    // The MQTT thread addresses the connection by this number and never through the pointer, which
    // only the web server's thread may use.
    unsigned long id;
    // Stays open from on_link to on_link_close, because the subscription lives in this record.
    Mqtt* mqtt;
    MivoPubSubSubscription* subscription;
    NetkitTimer* timer;
    bool answered; /* the PIN or the time-out: whichever came first replied */
};

/* What the MQTT thread hands over: the answer travels in the wake-up, so nothing here touches
 * the context after the web server's thread may have freed it. */
struct PinAnswer {
    char pin[kPinLength + 1];
    uint32_t expires_at;
};

// Runs on the MQTT thread. It reads only the manager and the id, both set before the subscription
// and unchanged after, so it needs no lock.
void on_link_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type != MqttEventTypeLinkPinReceived) return;
    const auto* link = static_cast<const LinkContext*>(context);
    PinAnswer answer = {};
    const char* pin = event->data.link_pin_received.pin != nullptr ? event->data.link_pin_received.pin : "";
    // The answer was zeroed and has one byte more than is copied, so it stays terminated even when
    // the PIN is longer than four characters and gets cut.
    strncpy(answer.pin, pin, kPinLength);
    answer.expires_at = static_cast<uint32_t>(event->data.link_pin_received.expires_at);
    /* Never blocks: a full channel drops the answer, and the time-out replies instead. */
    netkit_wakeup(link->mgr, link->id, &answer, sizeof(answer));
}

void on_link_wakeup(NetkitConnection* c, const void* data, size_t length) {
    auto* link = static_cast<LinkContext*>(connection_context(c)->context);
    // Drops a wake-up that comes after the context is gone, after a reply was sent, or with a size
    // that is not an answer's.
    if(link == nullptr || link->answered || length != sizeof(PinAnswer)) return;
    // Set before replying, so a timer firing while the connection drains stays silent.
    link->answered = true;
    PinAnswer answer;
    // Copied out because the payload's alignment is not guaranteed.
    memcpy(&answer, data, sizeof(answer));
    answer.pin[kPinLength] = '\0';
    char* body = netkit_mprintf("{\"code\":%m,\"expires_at\":%lu}\n", answer.pin,
        static_cast<unsigned long>(answer.expires_at));
    if(body != nullptr) http_api_reply_json(c, 200, body);
    free(body);
    netkit_close_after_send(c);
}

// Runs on the web server's thread like on_link_wakeup, so the flag needs no lock between the two.
void on_link_timeout(void* arg) {
    auto* link = static_cast<LinkContext*>(arg);
    /* A one-shot timer stays allocated after it fired: freed with the context. */
    if(link->answered) return;
    link->answered = true;
    http_reply_error(link->connection, 500, "PIN request timeout");
    netkit_close_after_send(link->connection);
}

// The order matters: timer and subscription go first, since both hold a pointer to the context,
// then the record that owns the subscription's channel, and the context last.
void on_link_close(NetkitConnection* c) {
    ConnectionContext* context = connection_context(c);
    auto* link = static_cast<LinkContext*>(context->context);
    if(link != nullptr) {
        if(link->timer != nullptr) netkit_timer_free(link->mgr, link->timer);
        /* Waits for a callback that is running: after it, none can reach the context. */
        mivo_pubsub_unsubscribe(mqtt_get_pubsub(link->mqtt), link->subscription);
        close_mqtt();
        free(link);
    }
    // Cleared so that neither a late wake-up nor a second close can reach the freed context.
    context->on_close = nullptr;
    context->on_wakeup = nullptr;
    context->context = nullptr;
}

bool on_link(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    Mqtt* mqtt = open_mqtt(c);
    if(mqtt == nullptr) return true;
    const MqttStatus status = mqtt_get_status(mqtt);
    // A PIN makes sense only while connected and not yet linked; any other status gets a 400 at
    // once, and the record is closed since no context will do it.
    if(status != MqttStatusConnectedNotLinked) {
        close_mqtt();
        http_reply_error(c, 400, status == MqttStatusConnectedLinked ? "Already linked" : "Not connected");
        return true;
    }
    auto* link = static_cast<LinkContext*>(calloc(1, sizeof(LinkContext)));
    link->connection = c;
    link->mgr = c->mgr;
    link->id = c->id;
    link->mqtt = mqtt;
    ConnectionContext* context = connection_context(c);
    // Installed before the subscription and the request, so an answer or a close finds everything
    // in place.
    context->on_close = on_link_close;
    context->on_wakeup = on_link_wakeup;
    context->context = link;
    // Subscribed before the PIN is requested: a quick answer would otherwise be published with
    // nobody listening.
    link->subscription = mivo_pubsub_subscribe(mqtt_get_pubsub(mqtt), on_link_event, link);
    link->timer = netkit_timer_add(c->mgr, kPinTimeoutMs, 0, on_link_timeout, link);
    if(!mqtt_request_link_pin(mqtt)) {
        /* The link changed under the request: the time-out answers. */
        MIVO_LOG_W(TAG, "PIN request refused");
    }
    // Handled, though nothing is sent yet: the reply comes from on_link_wakeup or on_link_timeout,
    // within about three seconds.
    return true;
}

bool on_info(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    Mqtt* mqtt = open_mqtt(c);
    if(mqtt == nullptr) return true;
    MqttSessionInfo info = {};
    // The caller provides the strings and frees all three on both branches, whether or not the
    // session is valid.
    info.session_id = mivo_string_alloc();
    info.email = mivo_string_alloc();
    info.user_id = mivo_string_alloc();
    mqtt_get_session_info(mqtt, &info);
    close_mqtt();
    if(!info.is_valid) {
        http_api_reply_json(c, 200, "{\"linked\":false}\n");
    } else {
        MivoString* body = mivo_string_alloc_set_str("{\"linked\":true,\"id\":");
        // Values go through the quoting helper, so a quote or backslash in one cannot break the
        // JSON.
        http_api_json_append_quoted(body, mivo_string_get_cstr(info.session_id));
        mivo_string_cat_str(body, ",\"email\":");
        http_api_json_append_quoted(body, mivo_string_get_cstr(info.email));
        mivo_string_cat_str(body, ",\"user_id\":");
        http_api_json_append_quoted(body, mivo_string_get_cstr(info.user_id));
        mivo_string_cat_str(body, "}\n");
        http_api_reply_json(c, 200, mivo_string_get_cstr(body));
        mivo_string_free(body);
    }
    mivo_string_free(info.session_id);
    mivo_string_free(info.email);
    mivo_string_free(info.user_id);
    return true;
}

bool on_status(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    Mqtt* mqtt = open_mqtt(c);
    if(mqtt == nullptr) return true;
    const MqttStatus status = mqtt_get_status(mqtt);
    close_mqtt();
    // Linked and unlinked connections both read "connected"; on_info is what tells them apart.
    const char* name = status == MqttStatusError           ? "error"
                       : status == MqttStatusNotConnected ? "disconnected"
                                                          : "connected";
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"status\":\"%s\"}\n", name);
    return true;
}

bool on_backend(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    if(method == HttpMethodPut) {
        MqttConfig config = {};
        // The body is not terminated, so it is copied into a string before being parsed as C text.
        const std::string text(hm->body.buf != nullptr ? hm->body.buf : "", hm->body.len);
        // An embedded NUL would end the text early for the parser and hide what follows it, so
        // such a body is refused. All this runs before the record is opened, so a malformed body
        // gets its 400 even without a cloud link.
        if(hm->body.len == 0 || hm->body.len > kConfigBodyMax || text.find('\0') != std::string::npos ||
            !mqtt_config_read(text.c_str(), &config)) {
            http_reply_error(c, 400, "Malformed request");
            return true;
        }
        Mqtt* mqtt = open_mqtt(c);
        if(mqtt == nullptr) return true;
        // Well-formed JSON can still be turned down here; that gives "Invalid value" rather than
        // "Malformed request".
        const bool stored = mqtt_set_config(mqtt, &config);
        close_mqtt();
        if(stored) {
            http_api_reply_ok(c);
        } else {
            http_reply_error(c, 400, "Invalid value");
        }
        return true;
    }
    Mqtt* mqtt = open_mqtt(c);
    if(mqtt == nullptr) return true;
    MqttConfig config = {};
    mqtt_get_config(mqtt, &config);
    close_mqtt();
    MivoString* text = mivo_string_alloc();
    mqtt_config_serialize(&config, text);
    // Empty text is how a failed serialisation shows, and it becomes a 500.
    if(mivo_string_empty(text)) {
        http_reply_error(c, 500, "failed");
    } else {
        netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "%s\n", mivo_string_get_cstr(text));
    }
    mivo_string_free(text);
    return true;
}

/* "" matches every rest: last, so that its mask does not turn the others' requests into 405. */
const HttpHandler kChildren[] = {
    http_api_child("link", HttpMethodPost, on_link),
    http_api_child("info", HttpMethodGet, on_info),
    http_api_child("status", HttpMethodGet, on_status),
    http_api_child("backend", HttpMethodGet | HttpMethodPut, on_backend),
    http_api_child("", HttpMethodDelete, on_account),
};

} // namespace

void* http_api_account_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
