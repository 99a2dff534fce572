/*
 * The intercom: the one data path to the network co-processor. The service resets the
 * co-processor, synchronises with it over USART1, then carries eleven channels and one meta
 * channel in fixed 1024-byte frames. Users open a channel, send with intercom_tx and receive
 * through their callback. Any link error is final: the status says which, and nothing is retried.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/pubsub.h"
#include "mivo/core/state.h"

#define INTERCOM_RECORD "intercom"

typedef enum : uint8_t {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
} IntercomStatus;

typedef enum : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMax = 11, /* the meta channel */
} IntercomChannelId;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

/* Runs on the receive thread "IntercomRxSrv". `data` points into the one receive frame and is
 * valid only during the call: copy what you keep and return quickly, the next frame waits. */
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

/* Service entry; never returns. */
int32_t intercom_srv(void* context);

/* The status state (one IntercomStatus byte). Subscribing delivers the current value at once. */
MivoState* intercom_get_state(Intercom* intercom);

/* pre: id <= IntercomChannelIdDebug. Stores the callback (may be NULL), then announces the
 * channel to the peer; blocks until the link is up, for ever if it never comes up. */
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId id,
    IntercomRxCallback callback, void* context);

/* Detaches the receive callback: once this returns the callback is not running and is not
 * called again (what the peer sends is dropped) until the channel is opened anew. The channel
 * stays announced to the peer. */
void intercom_channel_release(IntercomChannel* channel);

/* Sends `size` bytes (pre: channel, data, size > 0) once the peer has announced the channel, in
 * frames of at most 1019 bytes, within `timeout_ms` in all (MivoWaitForever: no limit). Returns
 * the bytes handed to the link: short or 0 when the time ran out or the link is down. */
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms);

/* For a co-processor that leaves its firmware (its serial bootloader): takes the transmit slot,
 * so no frame (heartbeat or channel data) is left in flight and the frame watchdog stays idle;
 * senders wait or time out meanwhile. False when no frame slot came free within the frame
 * time-out (the link is down already). */
bool intercom_pause(Intercom* intercom);

/* After the co-processor was reset into its firmware again: the start-up handshake anew, then
 * every open channel is announced again and frames flow. Channels wait for the peer's fresh
 * ChannelReady. A peer that does not answer ends the link as at start-up (status ErrorSync).
 * True also when the link was not paused. */
bool intercom_resume(Intercom* intercom);

/* Told each time the co-processor started afresh under the link (intercom_resume after its
 * bootloader, an update or a probe): whatever the services had asked of it is gone, and every
 * channel is announced again by then. The message is a uint32_t, the restarts so far. Published
 * on the resuming thread: subscribers hand the news to their own thread without waiting. */
MivoPubSub* intercom_get_restart_pubsub(Intercom* intercom);

/* The channel's name in log lines ("Input", "Wifi", ...). pre: id < IntercomChannelIdMax. */
const char* intercom_channel_name(IntercomChannelId id);
