/* HTTP/1.1 server on the event manager.
 *
 * A listener made by netkit_http_listen parses what its connections receive. Each request gives
 * the handler two events: NetkitEventHttpHeaders once its headers are complete (the body may
 * still be on its way) and NetkitEventHttpMessage once its whole body has arrived; both carry a
 * NetkitHttpMessage whose views point into the receive buffer and are valid only during the
 * call. Requests on one connection are handled one after the other (keep-alive; a request that
 * asks for "Connection: close", or an HTTP/1.0 one without keep-alive, ends the connection
 * after its reply).
 *
 * A handler that takes the connection over in the headers event (a streamed upload, say)
 * calls netkit_http_detach: from then on the parser leaves the receive buffer alone and later
 * bytes arrive only as NetkitEventRead. A request that breaks the limits below is answered
 * (400, 413 or 431) and the connection closed after the reply.
 *
 * Every wait has a limit (below): a head that does not arrive in time, or a body that stops,
 * is answered 408; an idle kept-alive connection and a reply its peer stops reading are closed.
 * A handler's own waits (a reply it makes later, a WebSocket) are its own to limit. A request
 * with "Expect: 100-continue" whose body is still to come gets "100 Continue" after its
 * headers event, unless the handler replied already; also when the handler took it over. The
 * reply after which the connection ends carries "Connection: close". */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"
#include "netkit_fs.h"
#include "netkit_http_message.h"
#include "netkit_str.h"

/* Most requests one connection may make; the reply to the last one closes it. */
#define NETKIT_HTTP_MAX_REQUESTS 1000
/* A request's head (request line and headers) must be whole this long after the connection
 * was accepted, or after its first byte on a kept-alive connection: else 408 and the close. */
#define NETKIT_HTTP_HEAD_TIMEOUT_MS 10000
/* The longest a body may pause between two bytes (also one a handler took over for streaming),
 * and the longest the peer may leave a reply unread: 408 for a body, the close for a reply. */
#define NETKIT_HTTP_BODY_TIMEOUT_MS 30000
/* A kept-alive connection without a new request for this long is closed (without a reply: one
 * could cross a request already on its way). */
#define NETKIT_HTTP_IDLE_TIMEOUT_MS 10000
/* Most connections one peer address may hold on a listener; a further one is reset at once. */
#define NETKIT_HTTP_MAX_PER_PEER 16

enum {
    NetkitEventHttpHeaders = NetkitEventUser, /* NetkitHttpMessage*: headers complete */
    NetkitEventHttpMessage, /* NetkitHttpMessage*: request complete */
    NetkitEventWsOpen, /* NetkitHttpMessage*: a WebSocket handshake was answered */
    NetkitEventWsMessage, /* WebSocket data frame, given by the WebSocket layer */
    NetkitEventWsControl, /* WebSocket control frame, given by the WebSocket layer */
    NetkitEventHttpUser, /* first event number free after the HTTP ones */
};

/* Listens on "http://ADDR:PORT" with the HTTP parser on every accepted connection. */
NetkitConnection* netkit_http_listen(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data);

/* Stops parsing: later bytes stay in the receive buffer for the handler (NetkitEventRead). */
void netkit_http_detach(NetkitConnection* c);
bool netkit_http_is_detached(const NetkitConnection* c);

/* The reason phrase of a status ("OK", "Not Found", ...; "" for an unknown one). */
const char* netkit_http_status_text(int status);

/* Queues a whole reply: the status line, `headers` (each line ending in CR LF, or NULL),
 * Content-Length and the body formatted from `body_format` (netkit_printf's conversions; NULL
 * for an empty body). */
void netkit_http_reply(NetkitConnection* c, int status, const char* headers, const char* body_format, ...)
    __attribute__((format(printf, 4, 5)));

typedef struct {
    const char* root_dir; /* folder served by netkit_http_serve_dir */
    const char* extra_headers; /* added to every reply, or NULL */
    const char* mime_types; /* "ext=type,ext=type" ahead of the built-in table, or NULL */
    const NetkitFs* fs; /* where the files are */
} NetkitHttpServeOpts;

/* Serves the request's URI from opts->root_dir: a folder's "index.html" (a folder without one
 * is 404, never listed), ETag and If-None-Match (304), one byte range (206, or 416 when it lies
 * outside the file), HEAD without a body. A URI with a ".." segment (after "/" or "\") or a
 * bad escape is refused with 400. The file goes out in pieces as the send buffer empties. */
void netkit_http_serve_dir(NetkitConnection* c, const NetkitHttpMessage* hm, const NetkitHttpServeOpts* opts);
/* Serves the file `path` the same way, whatever the URI. */
void netkit_http_serve_file(NetkitConnection* c, const NetkitHttpMessage* hm, const char* path,
    const NetkitHttpServeOpts* opts);

