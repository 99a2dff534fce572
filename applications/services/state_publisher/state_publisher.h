/* The state publisher: every change of the device's state becomes a protobuf state message
 * (ZLB_State_State) handed, paced per transport, to the transports that stream it (status
 * WebSocket clients, BLE streaming, MQTT streaming).
 *
 * For every transport the publisher keeps the latest pending update of each kind plus the input
 * events in arrival order, limits the transport's message rate, and sends a heartbeat about once
 * a second. It also drives the screen streamer, whose frames become frame updates.
 *
 * Transport functions are called from the transports' own threads. A transport's callback runs
 * on the publisher's thread with the transports mutex held: it takes its own reference to the
 * message and hands it to its own thread without blocking; it may call
 * state_publisher_set_paused. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared_byte_array.h"
#include "zlb_error.pb.h"
#include "zlb_state.pb.h"

#define STATE_PUBLISHER_RECORD "state_publisher"

typedef enum : uint8_t {
    StatePublisherTransportClassWebSocket = 0,
    StatePublisherTransportClassBLE = 1,
    StatePublisherTransportClassMQTT = 2,
    StatePublisherTransportClassMax = 3,
} StatePublisherTransportClass;

/* One bit per transport class: 1 << class. */
typedef uint8_t StreamFlag;
#define StreamFlagWebSocket ((StreamFlag)1)
#define StreamFlagBLE ((StreamFlag)2)
#define StreamFlagMQTT ((StreamFlag)4)
#define StreamFlagAll ((StreamFlag)7)

/* At most max_packet_count messages per period_ms; a period of 0 lets every message pass. */
typedef struct {
    uint32_t period_ms;
    uint32_t max_packet_count;
} RateLimiterLimit;

/* The slot of a transport, 0 to 15. */
typedef uint8_t StatePublisherTransportHandle;
#define STATE_PUBLISHER_TRANSPORTS_MAX 16

/* Runs on the publisher's thread with the transports mutex held. The message is the
 * publisher's: take a reference (shared_byte_array_ref) to keep it. */
typedef void (*StatePublisherPublishCb)(SharedByteArray* message, void* context);

typedef struct StatePublisher StatePublisher;

/* Service entry (thread "StatePublisherSrv", app id "state_publisher"); never returns. */
int32_t state_publisher_srv(void* context);

/* Takes the first free slot. 16 in use is a crash. pre: callback not NULL. */
StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
    StatePublisherTransportClass transport_class, uint32_t frame_interval_ms, RateLimiterLimit limit,
    StatePublisherPublishCb callback, void* context);
void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle);
/* Replaces the limit; the current window and its count are kept. */
void state_publisher_set_rate_limit(StatePublisher* publisher, StatePublisherTransportHandle handle,
    RateLimiterLimit limit);
/* A paused transport receives nothing while its pending state accumulates; resuming sends it
 * out at once. Never blocks (safe inside a transport callback). */
void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused);

/* Encodes a state message with the current time, no updates and the error into `out` (which
 * it replaces); false, with `out` emptied and a log line, when encoding fails. */
bool state_publisher_serialize_error_message(SharedByteArray* out, ZLB_Error_Severity severity,
    ZLB_Error_Cause cause);
