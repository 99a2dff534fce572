/* HTTP/1.0 GET client on the event manager.
 *
 * netkit_http_get opens a connection for one request: once it is up (and the transport of the
 * URL's scheme has started its layer), the request goes out; the response head is parsed and
 * given to the handler once, then every body byte as it arrives. HTTP/1.0 makes the server end
 * the body by closing the connection; a body with a Content-Length is cut there and the
 * connection closed by the client. The handler learns the end from NetkitEventClose and judges
 * it from what it was given (status, announced and received length).
 *
 * Transports: "http" is plain TCP. A layer that secures the connection (TLS) registers itself
 * for its scheme with netkit_http_client_set_transport; a scheme without a transport is refused.
 * A host is a dotted IPv4 address or a name, which netkit_connect resolves before it connects. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"
#include "netkit_http.h"
#include "netkit_str.h"

/* Largest status line plus headers of a response. */
#define NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE 8192
/* Longest URL taken. */
#define NETKIT_HTTP_CLIENT_MAX_URL 512

enum {
    /* NetkitHttpResponse*: the head is complete; `body` is empty. Given once. */
    NetkitEventHttpResponseHead = NetkitEventHttpUser + 0x40,
    /* NetkitString*: the next body bytes. Taken from the receive buffer after the call. */
    NetkitEventHttpResponseBody,
};

typedef struct {
    int status; /* 100 to 999 */
    NetkitString head; /* status line and headers, with the blank line */
    bool has_length; /* a Content-Length was given */
    uint64_t content_length;
} NetkitHttpResponse;

/* A URL split into its parts; the views point into the caller's text. */
typedef struct {
    NetkitString scheme;
    NetkitString host; /* without the port */
    NetkitString host_port; /* as written, for the Host header */
    uint16_t port;
    NetkitString target; /* path and query, "/" when the URL has none */
} NetkitHttpUrl;

/* Splits "SCHEME://HOST[:PORT][/PATH][?QUERY]". False for an empty host, a bad port, a URL over
 * NETKIT_HTTP_CLIENT_MAX_URL bytes, and for blanks, control characters or bytes above 0x7E
 * anywhere (they would change the request line). `default_port` when no port is written. */
bool netkit_http_url_split(const char* url, uint16_t default_port, NetkitHttpUrl* out);

/* Parses a response head at the start of `buf`: its length when complete, 0 while more bytes
 * are needed, -1 when malformed (bad status line, a header without a colon, a bad or repeated
 * Content-Length, a head over NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE). */
int netkit_http_parse_response(const char* buf, size_t len, NetkitHttpResponse* response);

/* What a scheme's connection runs on. */
typedef struct {
    uint16_t default_port;
    /* Called on NetkitEventConnect before the request is sent, with the URL's host; starts the
     * layer on the connection. False closes the connection with NetkitEventError. NULL for plain
     * TCP. */
    bool (*start)(NetkitConnection* c, const char* host, void* arg);
    void* arg;
} NetkitHttpTransport;

/* Registers (or with NULL removes) the transport of `scheme` ("https", say). "http" is built
 * in. Call at start-up, before any request. */
void netkit_http_client_set_transport(const char* scheme, const NetkitHttpTransport* transport);

/* Starts a GET of `url` with the User-Agent `user_agent`. NULL when the URL is refused, its
 * scheme has no transport or no connection can be made; the handler is not called then. */
NetkitConnection* netkit_http_get(NetkitManager* mgr, const char* url, const char* user_agent, NetkitHandler fn,
    void* fn_data);
