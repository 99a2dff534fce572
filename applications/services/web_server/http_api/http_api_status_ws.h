/* The API node "status/ws": the status WebSocket. */
#pragma once

#include <cstdint>

#include "mivo/core/message_queue.h"
#include "mivo/core/mutex.h"
#include "netkit.h"
#include "state_publisher.h"
#include "web_server.h"

#define STATUS_WS_CLIENTS_MAX 4

typedef enum : uint8_t {
    ClientStateHandshake = 0,
    ClientStateActive = 1,
    ClientStateRequestingPing = 2,
    ClientStateWaitingPong = 3,
    ClientStateInvalid = 4,
} ClientState;

typedef struct StatusStreaming StatusStreaming;

typedef struct {
    bool valid;
    ClientState state;
    unsigned long conn_id; /* the connection, found again by id on the web server's thread */
    StatusStreaming* parent;
    NetkitTimer* heartbeat_timer;
    bool has_transport;
    StatePublisherTransportHandle transport_handle;
    /* Encoded messages (SharedByteArray*, one reference each) from the publisher's thread. */
    MivoMessageQueue* queue;
} StatusStreamClient;

struct StatusStreaming {
    StatusStreamClient clients[STATUS_WS_CLIENTS_MAX];
    MivoMutex* client_alloc_mutex; /* guards taking and freeing the slots */
    StatePublisher* publisher;
};

void* http_api_status_ws_alloc(void);
void http_api_status_ws_free(void* context);
/* Second pass of GET /api/status/ws (a WebSocket request). */
bool http_api_status_ws_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
