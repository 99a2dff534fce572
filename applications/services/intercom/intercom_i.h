/* Inside the intercom service. */
#pragma once

#include "intercom.h"
#include "intercom_frame.h"
#include "mivo/core/event_flag.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/mutex.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "mivo_hal_serial.h"

#define INTERCOM_TAG "Intercom"
#define INTERCOM_SYNC_TAG "IntercomSync"
#define INTERCOM_META_TAG "IntercomMeta"
#define INTERCOM_CHANNEL_TAG "IntercomChannel"

#define INTERCOM_BAUD_RATE 11250000u
#define INTERCOM_SYNC_BUDGET_MS 2000u
#define INTERCOM_FRAME_TIMEOUT_MS 1000u
#define INTERCOM_HEARTBEAT_PERIOD_MS 5000u
#define INTERCOM_CHANNEL_COUNT 11u

enum {
    IntercomChannelFlagReady = 1u << 0,
};

enum {
    IntercomCustomEventStatusChanged = 1u << 0,
    IntercomCustomEventFrameSent = 1u << 1,
    IntercomCustomEventDataAvailable = 1u << 2,
};

enum {
    IntercomRxThreadFlagFrameReceived = 1u << 0,
    IntercomRxThreadFlagErrorOccurred = 1u << 1,
    IntercomRxThreadFlagResume = 1u << 2,
};

struct IntercomChannel {
    Intercom* owner;
    MivoEventFlag* flags;
    MivoMutex* callback_lock; /* held while the callback runs or changes */
    IntercomRxCallback callback;
    void* context;
    bool open; /* announced to the peer: announced again after a re-synchronisation */
};

struct Intercom {
    MivoEventLoop* event_loop;
    MivoSemaphore* tx_semaphore;
    MivoEventLoopTimer* tx_timer;
    MivoHalSerialHandle* serial;
    MivoState* status;
    IntercomChannel channels[INTERCOM_CHANNEL_COUNT];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    MivoThread* rx_thread;
    MivoThread* heartbeat_thread;
    bool paused; /* the transmit slot is held by intercom_pause until intercom_resume */
    MivoSemaphore* resync_done; /* given by the receive thread when a re-synchronisation ended */
    bool resync_ok;
    MivoPubSub* restarts;
    uint32_t restart_count;
};

/* On the receive thread, asked by intercom_resume: the peer's start-up handshake again, then
 * frames from a clean start. False (status ErrorSync) when the peer did not answer. */
bool intercom_resync(Intercom* intercom);

/* Reset and synchronisation: true when the peer is present and echoed the whole handshake. */
bool intercom_sync_serial(Intercom* intercom);

/* Receive thread body. */
int32_t intercom_rx_thread(void* context);

void intercom_set_status(Intercom* intercom, IntercomStatus status);
IntercomStatus intercom_status(Intercom* intercom);
