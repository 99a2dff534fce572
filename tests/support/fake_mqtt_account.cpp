/*
 * Plays the account half of the MQTT service for tests: one thread takes requests off a queue and
 * answers them from a scripted state. The service functions queue a request and wait until the
 * thread unlocks it. The test-side setters change the state directly under a mutex and, where an
 * event is due, queue a request nobody waits for. Events go out from that one thread only, in the
 * order the requests were queued. start() has to run first, because it allocates the queue and the
 * event channel.
 */
#include "fake_mqtt_account.h"

#include <atomic>
#include <mutex>

#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

struct Mqtt {
    MivoMessageQueue* queue;
    MivoPubSub* events;
};

namespace {

enum class Kind : uint8_t { Status, Session, RequestPin, Unlink, PublishStatus, CompleteLink };

// Must stay plain data, since the queue is told only its size. The out pointers refer to the
// waiting caller's variables and are valid only until its lock is released; a null lock means
// nobody waits.
struct Request {
    Kind kind;
    MivoApiLock lock;
    MqttStatus* status_out;
    MqttSessionInfo* session_out;
};

// Guards the scripted values below up to events_before_unlink; the two counters are atomic and are
// read without it. It is never held while an event is published, so a subscriber may call the
// setters.
std::mutex state_lock;
MqttStatus status = MqttStatusNotConnected;
bool linked = false;
std::string email;
std::string pin = "1234";
int64_t pin_expires_at = 0;
uint32_t events_before_unlink = 0;
std::atomic<uint32_t> pin_request_count{0};
std::atomic<uint32_t> unlink_count{0};

Mqtt fake = {};

void publish_status(MqttStatus now) {
    MqttEvent event = {};
    event.type = MqttEventTypeStatusChanged;
    event.data.status_changed.status = now;
    mivo_pubsub_publish(fake.events, &event);
}

void publish(MqttEventType type) {
    MqttEvent event = {};
    event.type = type;
    mivo_pubsub_publish(fake.events, &event);
}

int32_t serve(void* context) {
    (void)context;
    for(;;) {
        Request request;
        mivo_check(mivo_message_queue_get(fake.queue, &request, MivoWaitForever) == MivoStatusOk);
        switch(request.kind) {
        case Kind::Status: {
            std::lock_guard<std::mutex> guard(state_lock);
            *request.status_out = status;
            break;
        }
        case Kind::Session: {
            std::lock_guard<std::mutex> guard(state_lock);
            request.session_out->is_valid = linked;
            if(request.session_out->email) mivo_string_set_str(request.session_out->email, linked ? email.c_str() : "");
            break;
        }
        case Kind::RequestPin: {
            // Counted even when no PIN follows, so a test can tell a silent cloud from a request
            // that never came.
            pin_request_count++;
            std::string answer;
            int64_t expires = 0;
            {
                // PIN and expiry are copied under one lock, so they belong to the same
                // answer_pins_with call.
                std::lock_guard<std::mutex> guard(state_lock);
                if(status == MqttStatusConnectedNotLinked) answer = pin;
                expires = pin_expires_at;
            }
            if(!answer.empty()) {
                MqttEvent event = {};
                event.type = MqttEventTypeLinkPinReceived;
                // Points into the local string, which ends with this case: a subscriber that needs
                // the PIN later has to copy it.
                event.data.link_pin_received.pin = answer.c_str();
                event.data.link_pin_received.expires_at = expires;
                mivo_pubsub_publish(fake.events, &event);
            }
            break;
        }
        case Kind::Unlink: {
            uint32_t count = 0;
            MqttStatus now;
            {
                std::lock_guard<std::mutex> guard(state_lock);
                count = events_before_unlink;
                linked = false;
                email.clear();
                // Only a linked connection falls back to not linked; a status such as NotConnected
                // stays as it is.
                if(status == MqttStatusConnectedLinked) status = MqttStatusConnectedNotLinked;
                now = status;
            }
            unlink_count++;
            // With a count of 2 and a linked connection, subscribers get ConnectedNotLinked twice
            // and then Unlinked; with 0 they get Unlinked alone.
            for(uint32_t i = 0; i < count; i++) publish_status(now);
            publish(MqttEventTypeUnlinked);
            break;
        }
        case Kind::PublishStatus: {
            MqttStatus now;
            {
                std::lock_guard<std::mutex> guard(state_lock);
                // Read when the request is handled, not when it was posted: two quick set_status
                // calls may publish the second status twice.
                now = status;
            }
            publish_status(now);
            break;
        }
        case Kind::CompleteLink:
            publish(MqttEventTypeLinkDone);
            publish_status(MqttStatusConnectedLinked);
            break;
        }
        // Comes after the events, so they have been published before the waiting caller returns.
        if(request.lock) mivo_api_lock_unlock(request.lock);
    }
}

// Must not be called on the fake's own thread, for instance from an event subscriber: the thread
// would wait for itself.
void call(Request request) {
    request.lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(fake.queue, &request, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(request.lock);
}

/* From a test body: handed to the fake's thread without waiting for it. */
void post(Kind kind) {
    // Zeroed so that the lock is null and serve() releases nobody.
    Request request = {};
    request.kind = kind;
    mivo_check(mivo_message_queue_put(fake.queue, &request, MivoWaitForever) == MivoStatusOk);
}

} // namespace

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    mivo_check(mqtt == &fake);
    MqttStatus out = MqttStatusError;
    call({Kind::Status, nullptr, &out, nullptr});
    return out;
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    mivo_check(mqtt == &fake && info);
    call({Kind::Session, nullptr, nullptr, info});
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    mivo_check(mqtt == &fake);
    call({Kind::RequestPin, nullptr, nullptr, nullptr});
    return true;
}

void mqtt_unlink(Mqtt* mqtt) {
    mivo_check(mqtt == &fake);
    call({Kind::Unlink, nullptr, nullptr, nullptr});
}

MivoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    mivo_check(mqtt == &fake);
    return fake.events;
}

namespace fake_mqtt_account {

void start(void) {
    fake.queue = mivo_message_queue_alloc(8, sizeof(Request));
    fake.events = mivo_pubsub_alloc();
    MivoThread* thread = mivo_thread_alloc_service("FakeMqttAcct", 2048, serve, nullptr);
    // Started once queue and channel exist, as serve() uses both; the record comes last, so
    // whoever opens it finds a working service.
    mivo_thread_start(thread);
    mivo_record_create(MQTT_RECORD, &fake);
}

// Leaves the queue alone: a request still waiting there is answered from the new values.
void reset(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    status = MqttStatusNotConnected;
    linked = false;
    email.clear();
    pin = "1234";
    pin_expires_at = 0;
    events_before_unlink = 0;
    pin_request_count = 0;
    unlink_count = 0;
}

void set_status(MqttStatus now) {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        status = now;
    }
    post(Kind::PublishStatus);
}

void set_linked(const std::string& address) {
    std::lock_guard<std::mutex> guard(state_lock);
    linked = true;
    email = address;
}

void set_unlinked(void) {
    std::lock_guard<std::mutex> guard(state_lock);
    linked = false;
    email.clear();
}

void answer_pins_with(const std::string& answer, int64_t expires_at) {
    std::lock_guard<std::mutex> guard(state_lock);
    pin = answer;
    pin_expires_at = expires_at;
}

void complete_link(const std::string& address) {
    {
        // The state is linked before LinkDone is queued, so a status read made on that event
        // already sees the link.
        std::lock_guard<std::mutex> guard(state_lock);
        linked = true;
        email = address;
        status = MqttStatusConnectedLinked;
    }
    post(Kind::CompleteLink);
}

void cloud_unlink(void) {
    post(Kind::Unlink);
}

void set_events_before_unlink(uint32_t count) {
    std::lock_guard<std::mutex> guard(state_lock);
    events_before_unlink = count;
}

uint32_t pin_requests(void) {
    return pin_request_count;
}

uint32_t unlinks(void) {
    return unlink_count;
}

} // namespace fake_mqtt_account
