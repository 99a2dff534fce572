/* The HTTP server's private parts. */
#pragma once

#include "netkit_http.h"

struct NetkitWsState;

/* What the parser keeps per connection (NetkitConnection::protocol_state). */
struct NetkitHttpConnState {
    NetkitWsState* ws; /* set once the connection became a WebSocket */
    bool detached;
    bool headers_done; /* the headers event of the current request was given */
    bool close_when_done; /* close once the file below, or a reply made later, went out */
    bool last_reply; /* the connection ends after the reply being made: it says so */
    bool awaiting_reply; /* a handler took the request and answers later */
    unsigned requests; /* taken whole so far */
    /* The start of the wait that the current time limit measures: the accept or a head's first
     * byte, the last byte of a body, the last reply bytes the stack took. */
    uint64_t since;
    /* Body bytes a handler that took the connection over in the headers event still awaits. */
    size_t body_left;
    /* A file on its way out: sent in pieces as the send buffer empties. */
    const NetkitFs* fs;
    void* fd;
    size_t remaining;
};

NetkitHttpConnState* netkit_http_state(NetkitConnection* c);
/* "Connection: close\r\n" when the reply being made is the connection's last, else "". */
const char* netkit_http_connection_header(const NetkitConnection* c);
/* Moves file bytes into the send buffer while it holds little; closes the file at the end. */
void netkit_http_file_refill(NetkitConnection* c, NetkitHttpConnState* state);
