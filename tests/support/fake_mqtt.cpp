/*
 * Plays the MQTT service with one thread and a queue of requests. Publishing, subscribing and
 * asking for a PIN go through call(), which blocks the caller until that thread has handled the
 * request; injected messages and announced statuses are only queued. Subscribers are therefore
 * called on the fake's thread, one request after another. What the test reads or sets, such as
 * publications, waiting messages and the account, is shared under state_lock, and the account
 * functions other than the PIN request use it directly. start() must run before anything that uses
 * the queue.
 */
#include "fake_mqtt.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

// Only a view of a message that deliver_all() holds on its stack, so it is valid just until the
// callback returns.
struct MqttMessage {
    const fake_mqtt::Incoming* incoming;
};

struct MqttSubscription {
    std::string topic;
    MqttSubscriptionCallback callback;
    void* context;
};

namespace {

enum class Kind { Publish, Subscribe, Deliver, Status, RequestPin };

// Travels through the queue as plain bytes, so it holds raw pointers and no strings. They point
// into the caller's stack or arguments, which stay alive because call() waits for the answer.
struct Request {
    Kind kind;
    MqttQos qos;
    const char* topic;
    const void* data;
    size_t size;
    MqttSubscriptionCallback callback;
    void* context;
    MqttSubscription** subscription_out;
    std::string* correlation_data;
    MqttStatus status;
    bool* accepted_out;
    // Null for Deliver and Status, whose sender does not wait.
    MivoApiLock lock;
};

std::mutex state_lock;
std::vector<fake_mqtt::Publication> published;
std::vector<std::string> subscribed;
std::deque<fake_mqtt::Incoming> incoming;
// Messages injected whose callbacks have not all returned, including the one being delivered now.
size_t undelivered = 0;
/* A status announced on the fake's thread while it handles the next publish. */
bool status_on_next_publish = false;
MqttStatus next_publish_status = MqttStatusNotConnected;
// Atomic because the fake's thread polls it without state_lock.
std::atomic<bool> publishes_held{false};

/* The account side, under state_lock. */
MqttStatus account_status = MqttStatusNotConnected;
std::string session_id;
std::string session_email;
std::string session_user_id;
std::string link_pin;
int64_t link_pin_expires_at = 0;
bool config_refused = false;
MqttConfig stored_config = {"default", MqttClientCertTypeDefault, false};
uint32_t pin_requests = 0;
uint32_t unlink_count = 0;

} // namespace

struct Mqtt {
    MivoMessageQueue* queue;
    MivoPubSub* pubsub;
    std::vector<MqttSubscription*> subscriptions; /* on the fake's thread only */
};

namespace {

Mqtt* instance = nullptr;

// Sends the event only; what mqtt_get_status() answers is set apart, by set_status().
void announce_status(Mqtt* mqtt, MqttStatus status) {
    MqttEvent event = {};
    event.type = MqttEventTypeStatusChanged;
    event.data.status_changed.status = status;
    mivo_pubsub_publish(mqtt->pubsub, &event);
}

// Takes messages one at a time and calls the subscribers without state_lock, since a callback may
// reply or ask for the status, and both take that lock.
void deliver_all(Mqtt* mqtt) {
    for(;;) {
        fake_mqtt::Incoming message;
        {
            std::lock_guard<std::mutex> guard(state_lock);
            if(incoming.empty()) return;
            message = std::move(incoming.front());
            incoming.pop_front();
        }
        const MqttMessage view = {&message};
        for(MqttSubscription* subscription : mqtt->subscriptions) {
            // Topics are compared as whole strings, so wildcards in a subscription match nothing
            // but themselves. Each subscription to the same topic gets the message.
            if(subscription->topic == message.topic) subscription->callback(&view, subscription->context);
        }
        std::lock_guard<std::mutex> guard(state_lock);
        // Lowered only after the callbacks have returned, so delivered() also means they are done.
        // With three messages injected it reads 2 after the first one's subscribers.
        undelivered--;
    }
}

int32_t serve(void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    for(;;) {
        Request request;
        mivo_check(mivo_message_queue_get(mqtt->queue, &request, MivoWaitForever) == MivoStatusOk);
        switch(request.kind) {
        // While publishes are held the thread sleeps here in steps of 1 ms. The publisher stays
        // blocked, and so does everything queued behind it, deliveries and statuses included.
        case Kind::Publish: {
            while(publishes_held) mivo_delay_ms(1);
            bool announce = false;
            {
                std::lock_guard<std::mutex> guard(state_lock);
                // Read and cleared in one step, so the status goes out with one publish only.
                announce = status_on_next_publish;
                status_on_next_publish = false;
            }
            // Comes before the publication is recorded and before the publisher is released, so
            // subscribers see the status change while the publish is still under way. state_lock
            // is free here for their callbacks.
            if(announce) announce_status(mqtt, next_publish_status);
            std::lock_guard<std::mutex> guard(state_lock);
            // Topic, payload and correlation data are copied, as the caller's memory may go once
            // it is unblocked.
            published.push_back({request.topic, std::string(static_cast<const char*>(request.data), request.size),
                request.qos, request.correlation_data != nullptr ? *request.correlation_data : std::string()});
            break;
        }
        case Kind::Subscribe: {
            // The subscriber list needs no lock because only this thread touches it. The handle is
            // written to the caller's variable before the unlock below lets it return.
            auto* subscription = new MqttSubscription{request.topic, request.callback, request.context};
            mqtt->subscriptions.push_back(subscription);
            *request.subscription_out = subscription;
            std::lock_guard<std::mutex> guard(state_lock);
            subscribed.push_back(request.topic);
            break;
        }
        // Empties the whole list of waiting messages, so after two quick injections the first
        // Deliver may take both and the second finds nothing.
        case Kind::Deliver: deliver_all(mqtt); break;
        case Kind::Status: announce_status(mqtt, request.status); break;
        case Kind::RequestPin: {
            std::string pin;
            int64_t expires_at = 0;
            {
                std::lock_guard<std::mutex> guard(state_lock);
                *request.accepted_out = account_status == MqttStatusConnectedNotLinked;
                // Only an accepted request is counted. The PIN and its expiry are copied out so
                // that the event can be published without state_lock.
                if(*request.accepted_out) {
                    pin_requests++;
                    pin = link_pin;
                    expires_at = link_pin_expires_at;
                }
            }
            /* The caller has its answer before the cloud's PIN comes in. */
            mivo_api_lock_unlock(request.lock);
            // The waiting caller frees the lock once it is released, so it is cleared here to keep
            // the unlock after the switch from touching it again.
            request.lock = nullptr;
            // Without a PIN set, the request is still accepted but no event follows.
            if(!pin.empty()) {
                MqttEvent event = {};
                event.type = MqttEventTypeLinkPinReceived;
                // Points into the local string, so it is good only during the publish.
                event.data.link_pin_received.pin = pin.c_str();
                event.data.link_pin_received.expires_at = expires_at;
                mivo_pubsub_publish(mqtt->pubsub, &event);
            }
            break;
        }
        }
        if(request.lock) mivo_api_lock_unlock(request.lock);
    }
}

// Queues the request and waits until the fake's thread unlocks it, then frees the lock. It must
// not be called from a subscriber's callback: that runs on the very thread that would have to
// serve it, and the wait would never end.
void call(Mqtt* mqtt, Request& request) {
    mivo_check(mqtt != nullptr);
    request.lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(mqtt->queue, &request, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(request.lock);
}

} // namespace

// Returns once the publication is recorded, so a test can look for it straight after.
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    mivo_check(topic && data && size > 0 && qos <= MqttQosExactlyOnce);
    Request request{};
    request.kind = Kind::Publish;
    request.qos = qos;
    request.topic = topic;
    request.data = data;
    request.size = size;
    call(mqtt, request);
    return true;
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
    const MqttProperty* properties, size_t properties_count) {
    mivo_check(topic && data && size > 0 && qos <= MqttQosExactlyOnce);
    std::string correlation;
    for(size_t i = 0; i < properties_count; ++i) {
        if(properties[i].type == MqttPropertyTypeCorrelationData) {
            // Taken by its given length, not up to a zero byte. Other properties are passed over,
            // and if there are several of this type the last one counts.
            correlation.assign(properties[i].value.string, properties[i].string_length);
        }
    }
    Request request{};
    request.kind = Kind::Publish;
    request.qos = qos;
    request.topic = topic;
    request.data = data;
    request.size = size;
    // The address of a local is enough, because call() returns only after the string was copied.
    request.correlation_data = &correlation;
    call(mqtt, request);
    return true;
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, MivoString* out) {
    // Any type other than the response topic reads the correlation data. An empty value counts as
    // an absent property, and then `out` is left untouched.
    const std::string& value = type == MqttPropertyTypeResponseTopic ? message->incoming->response_topic
                                                                     : message->incoming->correlation_data;
    if(value.empty()) return false;
    mivo_string_reset(out);
    for(char c : value) mivo_string_push_back(out, c);
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType, uint32_t* out) {
    // Zero stands for no expiry; the property type asked for is not looked at.
    if(message->incoming->expiry_interval == 0) return false;
    *out = message->incoming->expiry_interval;
    return true;
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
    void* context) {
    mivo_check(topic && callback);
    MqttSubscription* subscription = nullptr;
    Request request{};
    request.kind = Kind::Subscribe;
    request.qos = qos;
    request.topic = topic;
    request.callback = callback;
    request.context = context;
    request.subscription_out = &subscription;
    call(mqtt, request);
    return subscription;
}

MqttStatus mqtt_get_status(Mqtt*) {
    std::lock_guard<std::mutex> guard(state_lock);
    return account_status;
}

void mqtt_get_config(Mqtt*, MqttConfig* config) {
    std::lock_guard<std::mutex> guard(state_lock);
    *config = stored_config;
}

bool mqtt_set_config(Mqtt*, const MqttConfig* config) {
    std::lock_guard<std::mutex> guard(state_lock);
    // A refusal leaves the stored configuration as it was.
    if(config_refused) return false;
    stored_config = *config;
    return true;
}

void mqtt_get_session_info(Mqtt*, MqttSessionInfo* info) {
    std::lock_guard<std::mutex> guard(state_lock);
    // The session is valid exactly when its id is not empty; otherwise the strings are left alone.
    // A caller passes null for a string it does not want.
    info->is_valid = !session_id.empty();
    if(!info->is_valid) return;
    if(info->session_id != nullptr) mivo_string_set_str(info->session_id, session_id.c_str());
    if(info->email != nullptr) mivo_string_set_str(info->email, session_email.c_str());
    if(info->user_id != nullptr) mivo_string_set_str(info->user_id, session_user_id.c_str());
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    bool accepted = false;
    Request request{};
    request.kind = Kind::RequestPin;
    request.accepted_out = &accepted;
    call(mqtt, request);
    return accepted;
}

void mqtt_unlink(Mqtt*) {
    std::lock_guard<std::mutex> guard(state_lock);
    unlink_count++;
    session_id.clear();
    // Only a linked account steps back to not linked; one that is not connected keeps its status.
    // No event is published, so a test that needs one calls announce_status().
    if(account_status == MqttStatusConnectedLinked) account_status = MqttStatusConnectedNotLinked;
}

MivoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    mivo_check(mqtt != nullptr);
    return mqtt->pubsub;
}

// Recorded directly instead of through the queue, as replies are made in a callback on the fake's
// own thread. hold_publishes() therefore does not delay them.
bool mqtt_message_reply(const MqttMessage* message, MqttQos qos, const void* data, size_t size) {
    mivo_check(data && size > 0 && qos <= MqttQosExactlyOnce);
    // A message without a response topic has nowhere to send the reply, and nothing is recorded.
    if(message->incoming->response_topic.empty()) return false;
    std::lock_guard<std::mutex> guard(state_lock);
    published.push_back({message->incoming->response_topic, std::string(static_cast<const char*>(data), size), qos,
        message->incoming->correlation_data});
    return true;
}

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    *size = message->incoming->payload.size();
    // Points into the message itself, so a subscriber that needs the payload after its callback
    // has to copy it.
    return message->incoming->payload.data();
}

namespace fake_mqtt {

// Clears the traffic of an earlier use, but not the account side: status, session, PIN and
// configuration stay as last set.
void start(void) {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        published.clear();
        subscribed.clear();
        incoming.clear();
        undelivered = 0;
        publishes_held = false;
        status_on_next_publish = false;
    }
    instance = new Mqtt{};
    instance->pubsub = mivo_pubsub_alloc();
    // Holds eight requests; a sender that finds it full waits until the thread takes one.
    instance->queue = mivo_message_queue_alloc(8, sizeof(Request));
    MivoThread* thread = mivo_thread_alloc_service("FakeMqtt", 4096, serve, instance);
    mivo_thread_start(thread);
    // Made last, when the queue and its thread are ready for the first user.
    mivo_record_create(MQTT_RECORD, instance);
}

std::vector<Publication> publications(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    return published;
}

std::vector<std::string> payloads(const std::string& topic) {
    std::vector<std::string> out;
    for(const Publication& publication : publications()) {
        if(publication.topic == topic) out.push_back(publication.payload);
    }
    return out;
}

void clear_publications(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    published.clear();
}

std::vector<std::string> subscriptions(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    return subscribed;
}

void inject(const std::vector<std::pair<std::string, std::string>>& messages) {
    std::vector<Incoming> full;
    // Sets the first two fields only, the topic and the payload; a test that needs a response
    // topic or an expiry uses inject_messages().
    for(const auto& message : messages) full.push_back(Incoming{message.first, message.second});
    inject_messages(full);
}

void inject_messages(const std::vector<Incoming>& messages) {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        for(const auto& message : messages) incoming.push_back(message);
        // Raised in the same locked step that adds the messages and before Deliver is queued, so
        // delivered() cannot answer true while they wait.
        undelivered += messages.size();
    }
    Request request{};
    request.kind = Kind::Deliver;
    mivo_check(mivo_message_queue_put(instance->queue, &request, MivoWaitForever) == MivoStatusOk);
}

// Returns once the request is queued, so subscribers may not have seen the status yet.
void announce_status(MqttStatus status) {
    Request request{};
    request.kind = Kind::Status;
    request.status = status;
    mivo_check(mivo_message_queue_put(instance->queue, &request, MivoWaitForever) == MivoStatusOk);
}

void announce_status_on_next_publish(MqttStatus status) {
    std::lock_guard<std::mutex> guard(state_lock);
    status_on_next_publish = true;
    next_publish_status = status;
}

void hold_publishes(bool held) {
    publishes_held = held;
}

bool delivered(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    // Also true when nothing was ever injected, so ask only after inject().
    return undelivered == 0;
}

// Changes the answers without telling subscribers, and decides whether a PIN request is accepted.
void set_status(MqttStatus status) {
    std::lock_guard<std::mutex> guard(state_lock);
    account_status = status;
}

void set_session(const std::string& id, const std::string& email, const std::string& user_id) {
    std::lock_guard<std::mutex> guard(state_lock);
    session_id = id;
    session_email = email;
    session_user_id = user_id;
}

void set_link_pin(const std::string& pin, int64_t expires_at) {
    std::lock_guard<std::mutex> guard(state_lock);
    link_pin = pin;
    link_pin_expires_at = expires_at;
}

void set_config_refused(bool refused) {
    std::lock_guard<std::mutex> guard(state_lock);
    config_refused = refused;
}

MqttConfig config(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    return stored_config;
}

uint32_t link_pin_requests(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    return pin_requests;
}

uint32_t unlinks(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    return unlink_count;
}

} // namespace fake_mqtt
