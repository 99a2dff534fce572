/* WebSocket (RFC 6455) on the HTTP server's connections.
 *
 * A handler upgrades a GET that asks for it (netkit_ws_upgrade, in the request event): the
 * reply 101 goes out, the connection becomes a WebSocket (is_websocket) and the handler gets
 * NetkitEventWsOpen at once. From then on received frames arrive as NetkitEventWsMessage (a
 * whole text or binary message, fragments joined) and NetkitEventWsControl (ping, pong, close),
 * each with a NetkitWsMessage. The layer answers nothing by itself but a close: a ping is the
 * handler's to answer, so each ping gets exactly the one pong the handler sends.
 *
 * Client frames must be masked; an unmasked frame, a bad opcode, a fragmented or oversized
 * control frame, a stray continuation or a message above NETKIT_WS_MAX_MESSAGE ends the
 * connection with a close frame (1002, or 1009 for the size). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"
#include "netkit_http_message.h"
#include "netkit_str.h"
#include "netkit_ws_frame.h"

/* Answers the upgrade of `hm` and turns the connection into a WebSocket; false (nothing sent)
 * when `hm` is no upgrade request. On the connection's manager thread, in its HTTP events. */
bool netkit_ws_upgrade(NetkitConnection* c, const NetkitHttpMessage* hm);
/* Queues one unmasked frame; false when the connection is no WebSocket or memory runs out. */
bool netkit_ws_send(NetkitConnection* c, const void* data, size_t length, NetkitWsOpcode opcode);
/* Ends the WebSocket: a close frame with `code` after what is queued, then the connection's
 * close, which waits (a short while) for the peer's own close so that nothing it still sends
 * turns into a reset that would lose the frames before. */
void netkit_ws_close(NetkitConnection* c, uint16_t code);

/* The value of Sec-WebSocket-Accept for a key (28 characters and a zero). */
void netkit_ws_accept_key(const char* key, size_t key_length, char out[29]);
