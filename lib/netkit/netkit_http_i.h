/* The HTTP server's private parts. */
#pragma once

#include "netkit_http.h"

struct NetkitWsState;

/* What the parser keeps per connection (NetkitConnection::protocol_state). */
struct NetkitHttpConnState {
    NetkitWsState* ws; /* set once the connection became a WebSocket */
    bool detached;
    bool headers_done; /* the headers event of the current request was given */
    bool close_when_done; /* close once the file below went out */
    unsigned requests;
    /* A file on its way out: sent in pieces as the send buffer empties. */
    const NetkitFs* fs;
    void* fd;
    size_t remaining;
};

NetkitHttpConnState* netkit_http_state(NetkitConnection* c);
/* Moves file bytes into the send buffer while it holds little; closes the file at the end. */
void netkit_http_file_refill(NetkitConnection* c, NetkitHttpConnState* state);
