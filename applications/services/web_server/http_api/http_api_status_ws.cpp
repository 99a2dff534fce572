/* The status WebSocket "/api/status/ws": up to four clients, each a WebSocket transport of the
 * state publisher once it sends {"enable": true}. Connection work happens on the web server's
 * thread; the publisher hands messages over through the client's queue and a wake-up. */
#include "http_api_status_ws.h"
#include "http_api_status_ws_command.h"

#include <cstdlib>
#include <new>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "netkit_ws.h"

#define TAG "StatusStream"

namespace {

// A client that stays silent is pinged at the first beat and closed at the second, 20 s after it
// opened or last sent a pong.
constexpr uint32_t kHeartbeatMs = 10000;
// The two marks below lie apart so that the publisher does not flip between paused and running on
// each message. The sixth waiting message pauses it, with two places still free for messages
// already on their way, and it resumes once two or fewer are left.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kPauseAbove = 5;
constexpr uint32_t kResumeAtMost = 2;
constexpr uint32_t kPutTimeoutMs = 10;
constexpr uint32_t kFrameIntervalMs = 100;
constexpr RateLimiterLimit kLimit = {1000, 11};
/* The WebSocket close code of a server that has no room for the client now. */
constexpr uint16_t kCloseTryAgainLater = 1013;

MivoMutex* slot_mutex(StatusStreaming* streaming) {
    return streaming->client_alloc_mutex;
}

// Each queued pointer owns one reference, so emptying the queue must give each back. The zero
// timeout ends the loop as soon as nothing is left. Remove the transport first, or the publisher
// could add more meanwhile.
void release_queue(StatusStreamClient* client) {
    SharedByteArray* message = nullptr;
    while(mivo_message_queue_get(client->queue, &message, 0) == MivoStatusOk) shared_byte_array_unref(message);
}

// Called by the publisher for each message. It takes a reference for the queue, which
// client_send_frame or release_queue gives back later. If the queue stays full for the whole wait,
// the message is dropped and the reference returned here.
void client_publish_callback(SharedByteArray* message, void* context) {
    auto* client = static_cast<StatusStreamClient*>(context);
    SharedByteArray* reference = shared_byte_array_ref(message);
    const MivoStatus status = mivo_message_queue_put(client->queue, &reference, mivo_ms_to_ticks(kPutTimeoutMs));
    if(status != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Queue overflow, update skipped (%u)", static_cast<unsigned>(-status));
        shared_byte_array_unref(reference);
    }
    // The count is checked even after a failed put, so a full queue pauses the publisher too.
    if(mivo_message_queue_get_count(client->queue) > kPauseAbove) {
        state_publisher_set_paused(client->parent->publisher, client->transport_handle, true);
    }
    // The connection is named by id and is not touched from this thread; the wake-up leads to
    // client_send_frame on the web server's thread.
    netkit_wakeup(web_srv_get_mgr(), client->conn_id, nullptr, 0);
}

// has_transport makes repeated requests harmless: a second enable adds no second transport, and a
// disable without one does nothing.
void client_set_enabled(StatusStreamClient* client, bool enabled) {
    if(enabled && !client->has_transport) {
        client->transport_handle = state_publisher_add_transport(client->parent->publisher,
            StatePublisherTransportClassWebSocket, kFrameIntervalMs, kLimit, client_publish_callback, client);
        client->has_transport = true;
    } else if(!enabled && client->has_transport) {
        state_publisher_del_transport(client->parent->publisher, client->transport_handle);
        client->has_transport = false;
        // What is still queued is dropped after the transport is gone, so a later enable does not
        // begin with old updates.
        release_queue(client);
    }
}

// The single place where queued messages leave, reached from the wake-up, the heartbeat and a
// pong. The state decides what is sent. While a pong is awaited nothing goes out and messages stay
// queued until the pong arrives.
void client_send_frame(NetkitConnection* c, const void* data, size_t length) {
    (void)data;
    (void)length;
    auto* client = static_cast<StatusStreamClient*>(connection_context(c)->context);
    switch(client->state) {
    case ClientStateActive: {
        SharedByteArray* message = nullptr;
        while(mivo_message_queue_get(client->queue, &message, 0) == MivoStatusOk) {
            netkit_ws_send(c, shared_byte_array_data(message), shared_byte_array_size(message), NetkitWsOpBinary);
            shared_byte_array_unref(message);
        }
        // The count is read again after the drain, because the publisher can add messages from its
        // own thread in the meantime.
        if(client->has_transport && mivo_message_queue_get_count(client->queue) <= kResumeAtMost) {
            state_publisher_set_paused(client->parent->publisher, client->transport_handle, false);
        }
        break;
    }
    case ClientStateRequestingPing:
        // The state moves on with the ping, so further wake-ups do not send another one.
        client->state = ClientStateWaitingPong;
        netkit_ws_send(c, nullptr, 0, NetkitWsOpPing);
        break;
    case ClientStateInvalid: netkit_close_after_send(c); break;
    default: break;
    }
}

// Each beat moves the state one step, and client_send_frame acts on it at once: Active leads to a
// ping, an unanswered ping to the close.
void on_heartbeat(void* arg) {
    auto* client = static_cast<StatusStreamClient*>(arg);
    if(client->state == ClientStateActive) {
        client->state = ClientStateRequestingPing;
    } else if(client->state == ClientStateWaitingPong) {
        client->state = ClientStateInvalid;
    }
    // The lookup yields null when the connection no longer exists, and there is then nothing to
    // send on.
    NetkitConnection* c = netkit_find(web_srv_get_mgr(), client->conn_id);
    if(c != nullptr) client_send_frame(c, nullptr, 0);
}

// Replacing the timer restarts the full period, so after a pong the next ping is a whole 10 s
// away.
void start_heartbeat(StatusStreamClient* client) {
    NetkitManager* mgr = web_srv_get_mgr();
    if(client->heartbeat_timer != nullptr) netkit_timer_free(mgr, client->heartbeat_timer);
    client->heartbeat_timer = netkit_timer_add(mgr, kHeartbeatMs, NetkitTimerRepeat, on_heartbeat, client);
}

void client_connection_open(NetkitConnection* c) {
    auto* client = static_cast<StatusStreamClient*>(connection_context(c)->context);
    // Opening is valid once per slot, straight from the handshake. The timer and queue are made
    // here and not when the slot is taken, which is why the close handler skips their release for
    // a client still in the handshake.
    mivo_check(client->state == ClientStateHandshake);
    client->state = ClientStateActive;
    start_heartbeat(client);
    client->queue = mivo_message_queue_alloc(kQueueLength, sizeof(SharedByteArray*));
    client->has_transport = false;
}

// Runs for a connection that got no slot, so its context holds no client. It says why in a binary
// message before closing; if that can't be encoded, the close code alone carries the reason.
void client_connection_on_open_rejected(NetkitConnection* c) {
    SharedByteArray* message = shared_byte_array_alloc();
    if(state_publisher_serialize_error_message(message, ZLB_Error_Severity_FATAL, ZLB_Error_Cause_RESOURCE_LIMIT)) {
        netkit_ws_send(c, shared_byte_array_data(message), shared_byte_array_size(message), NetkitWsOpBinary);
    }
    shared_byte_array_unref(message);
    /* A close frame, or the client takes the end for a broken link and may drop the message. */
    netkit_ws_close(c, kCloseTryAgainLater);
}

void client_on_message(NetkitConnection* c, void* message_data) {
    auto* client = static_cast<StatusStreamClient*>(connection_context(c)->context);
    const auto* message = static_cast<const NetkitWsMessage*>(message_data);
    if(client->state == ClientStateHandshake || client->state == ClientStateInvalid) {
        MIVO_LOG_W(TAG, "WS message in invalid client state");
    }
    switch(message->opcode) {
    case NetkitWsOpPong:
        client->state = ClientStateActive;
        start_heartbeat(client);
        // Sends the updates that gathered while the pong was awaited.
        client_send_frame(c, nullptr, 0);
        break;
    case NetkitWsOpText: {
        bool enable = false;
        if(!http_api_status_ws_command(message->data, &enable)) {
            MIVO_LOG_E(TAG, "bad request");
            break;
        }
        // A transport needs the queue, which exists only after opening, and an invalid client is
        // about to be closed.
        if(client->state == ClientStateHandshake || client->state == ClientStateInvalid) break;
        client_set_enabled(client, enable);
        break;
    }
    case NetkitWsOpPing:
        /* The one pong of this ping: the WebSocket layer answers none itself. */
        netkit_ws_send(c, message->data.buf, message->data.len, NetkitWsOpPong);
        break;
    default: break;
    }
}

void client_connection_close(NetkitConnection* c) {
    ConnectionContext* context = connection_context(c);
    auto* client = static_cast<StatusStreamClient*>(context->context);
    if(client != nullptr) {
        StatusStreaming* streaming = client->parent;
        // The mutex keeps the request handler from taking this slot while it is being cleared.
        mivo_mutex_acquire(slot_mutex(streaming), MivoWaitForever);
        if(client->state != ClientStateHandshake) {
            // The transport goes first, since its callback uses the queue freed below. The queue's
            // references must be given back before the queue itself is freed.
            if(client->has_transport) state_publisher_del_transport(streaming->publisher, client->transport_handle);
            client->has_transport = false;
            if(client->heartbeat_timer != nullptr) netkit_timer_free(web_srv_get_mgr(), client->heartbeat_timer);
            client->heartbeat_timer = nullptr;
            if(client->queue != nullptr) {
                release_queue(client);
                mivo_message_queue_free(client->queue);
                client->queue = nullptr;
            }
        }
        // The slot is offered again only once its resources are gone; a new client overwrites the
        // whole struct.
        client->valid = false;
        mivo_mutex_release(slot_mutex(streaming));
    }
    *context = ConnectionContext{};
}

} // namespace

void* http_api_status_ws_alloc(void) {
    // The struct is built in malloc memory, so the free function calls the destructor by hand and
    // then free, not delete.
    auto* streaming = new(malloc(sizeof(StatusStreaming))) StatusStreaming();
    streaming->client_alloc_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    streaming->publisher = static_cast<StatePublisher*>(mivo_record_open(STATE_PUBLISHER_RECORD));
    return streaming;
}

void http_api_status_ws_free(void* context) {
    auto* streaming = static_cast<StatusStreaming*>(context);
    mivo_record_close(STATE_PUBLISHER_RECORD);
    mivo_mutex_free(streaming->client_alloc_mutex);
    streaming->~StatusStreaming();
    free(streaming);
}

bool http_api_status_ws_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    (void)method;
    if(!mivo_string_empty(rest)) return false;
    auto* streaming = static_cast<StatusStreaming*>(context);
    StatusStreamClient* client = nullptr;
    mivo_mutex_acquire(slot_mutex(streaming), MivoWaitForever);
    for(StatusStreamClient& slot : streaming->clients) {
        if(slot.valid) continue;
        // Clears what the previous client left, so no old handle or timer pointer is taken for a
        // live one.
        slot = StatusStreamClient{};
        slot.valid = true;
        slot.state = ClientStateHandshake;
        slot.conn_id = c->id;
        slot.parent = streaming;
        client = &slot;
        break;
    }
    mivo_mutex_release(slot_mutex(streaming));
    ConnectionContext* connection = connection_context(c);
    // The handlers and context are set before the upgrade, because client_connection_open finds
    // its client through them.
    if(client != nullptr) {
        connection->ws.on_open = client_connection_open;
        connection->ws.on_message = client_on_message;
        connection->on_close = client_connection_close;
        connection->on_wakeup = client_send_frame;
        connection->context = client;
    } else {
        // With all four slots taken the upgrade still goes ahead, so that the client can be told
        // the reason over the WebSocket.
        MIVO_LOG_W(TAG, "No available websockets");
        connection->ws.on_open = client_connection_on_open_rejected;
    }
    if(!netkit_ws_upgrade(c, hm)) {
        /* Not an upgrade after all: nothing was taken over. */
        if(client != nullptr) {
            mivo_mutex_acquire(slot_mutex(streaming), MivoWaitForever);
            // Clearing the flag is enough here: without an opened connection there is no queue,
            // timer or transport to release.
            client->valid = false;
            mivo_mutex_release(slot_mutex(streaming));
        }
        *connection = ConnectionContext{};
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}
