/* The Matter service's record and the pieces that run on its thread. */
#pragma once

#include "intercom.h"
#include "matter.h"
#include "matter_frame.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/semaphore.h"

#define MATTER_TAG "Matter"

constexpr MivoWait kMatterApiWaitMs = 5000;
constexpr uint32_t kMatterResponseTimeoutMs = 5000;
constexpr uint32_t kMatterSendTimeoutMs = 5000;
constexpr uint32_t kMatterRebootDelayMs = 2500;
constexpr uint32_t kMatterRxQueueLength = 4;
constexpr uint32_t kMatterWindowDurationS = 900;

typedef enum : uint8_t {
    MatterApiMessageTypeInitBackend = 0,
    MatterApiMessageTypeSetSwitchState = 1,
    MatterApiMessageTypeSetSwitchStartupMode = 2,
    MatterApiMessageTypeStartCommissioning = 3,
    MatterApiMessageTypeGetFabrics = 4,
    MatterApiMessageTypeFactoryReset = 5,
    MatterApiMessageTypeResetPairings = 6, /* the factory reset's Reset frame, without the reboot */
    MatterApiMessageTypeNone = 0xFF, /* no request in hand */
} MatterApiMessageType;

/* What a handler answers besides a MatterStatus: the request stays in hand. */
typedef enum : uint8_t {
    MatterHandlerDone = 0,
    MatterHandlerWaitForResponse = 1, /* the response timer runs */
    MatterHandlerWaitForReboot = 2,   /* the reboot timer runs */
} MatterHandlerResult;

typedef struct {
    MatterApiMessageType type;
    union {
        uint8_t byte; /* a switch state or a start-up mode */
        MatterCommissioningInfo* info;
        MatterCommissionedFabrics* fabrics;
    } data;
    MatterStatus* status; /* NULL when nobody waits */
    MivoApiLock lock;     /* NULL when nobody waits */
} MatterApiMessage;

enum : uint32_t {
    MatterCustomEventRequest = 1u << 0,
    MatterCustomEventLinkUp = 1u << 1,
    /* The co-processor started afresh: its backend is to be initialised again. */
    MatterCustomEventRestart = 1u << 2,
};

struct Matter {
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* response_timer;
    MivoEventLoopTimer* reboot_timer;
    MivoSemaphore* api_semaphore;
    MivoMessageQueue* rx_queue;
    MivoPubSub* event_pubsub;
    MivoState* switch_state;
    Intercom* intercom;
    IntercomChannel* channel;
    MatterApiMessage current;
    MatterCommissionedFabrics fabrics;
    MatterCertificationConfig certification;
    bool backend_started; /* the initialisation ran in this boot */
    bool restart_pending; /* a co-processor restart waits for the API slot */
};

/* ---- matter_requests.cpp ---- */
/* Runs the handler of the current message and completes it unless it waits. */
void matter_run_request(Matter* matter);
/* Writes the status for the caller, frees the slot and opens the API. */
void matter_complete(Matter* matter, MatterStatus status);
void matter_on_response_timeout(void* context);
void matter_on_reboot_timer(void* context);
/* One frame received from the co-processor, on the service thread. */
void matter_handle_frame(Matter* matter, const MatterFrame* frame);
/* The co-processor restarted: a request waiting for its answer fails at once, and the backend is
 * initialised again once the API slot is free (the node then reports its switch and fabrics). */
void matter_on_restart(Matter* matter);
