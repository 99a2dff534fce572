/* The WebSocket layer's private parts, used by the HTTP server's protocol handler. */
#pragma once

#include "netkit_ws.h"

struct NetkitWsState {
    size_t skip; /* bytes of the upgrade request still at the start of the receive buffer */
    NetkitWsAssembler assembler;
};

/* Handles what the receive buffer holds (on Read and Poll). */
void netkit_ws_on_read(NetkitConnection* c, NetkitWsState* ws);
void netkit_ws_free(NetkitWsState* ws);
