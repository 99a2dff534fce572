/* The web server: the local HTTP API under "/api" and the static web UI for every other GET, on
 * TCP port 80 of every interface. One service thread ("WebSrv") runs one event manager and
 * nothing else; every handler runs on it.
 *
 * Requests are routed through a tree of HttpHandler nodes, twice per request: when its headers
 * are complete (http_handle_headers: CORS preflight, access, version, streamed uploads) and when
 * it is complete (http_handle_request: the resources). At each level the nodes are tried in
 * table order; a node whose prefix matches but whose method mask lacks the method ends the walk
 * with 405. Other threads reach a connection only through the manager's wake-up channel. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"
#include "netkit.h"
#include "netkit_http.h"
#include "network.h"

#define WEB_SERVER_TAG "WebSrv"

/* The header block of every API reply, and the block of preflight replies and static files. */
#define HTTP_HEADERS_CORS                                   \
    "Access-Control-Allow-Origin: *\r\n"                    \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_HEADERS_JSON HTTP_HEADERS_CORS "Content-Type: application/json\r\n"
#define HTTP_BODY_ERROR "{\"error\":\"%s\"}\n"
#define HTTP_BODY_OK "{\"result\":\"OK\"}\n"

typedef enum : uint32_t {
    HttpMethodUnknown = 0,
    HttpMethodGet = 1,
    HttpMethodHead = 2,
    HttpMethodPost = 4,
    HttpMethodPut = 8,
    HttpMethodDelete = 16,
    HttpMethodConnect = 32,
    HttpMethodOptions = 64,
    HttpMethodTrace = 128,
    HttpMethodPatch = 256,
    /* A GET with "Sec-WebSocket-Key": no method of the wire. */
    HttpMethodWebSocket = 512,
    HttpMethodAny = 0xFFFFFFFFu,
} HttpMethod;

typedef enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

/* Takes (the rest of the path after the node's prefix and one "/", the method, the connection,
 * the request, the node's context); true when the request was its own. */
typedef bool (*HttpHandlerCallback)(MivoString* rest, HttpMethod method, NetkitConnection* c,
    NetkitHttpMessage* hm, void* context);

/* A node of the tree: constant data. */
typedef struct {
    const char* uri; /* prefix of the remaining path; "" matches everything */
    uint32_t method; /* HttpMethod mask */
    HttpHandlerType type;
    /* File and Dir nodes */
    const char* path; /* the file, or the root folder */
    const char* mime_types_custom; /* "ext=type,..." or NULL */
    const char* extra_headers; /* added to every reply, or NULL */
    /* Custom nodes */
    void* (*ctx_alloc)(void);
    void (*ctx_free)(void* context);
    HttpHandlerCallback on_request; /* may be NULL */
    HttpHandlerCallback on_headers; /* may be NULL */
} HttpHandler;

typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList;

/* What a handler that takes a connection over keeps in the connection's user area. */
typedef struct {
    union {
        struct {
            void (*on_open)(NetkitConnection* c);
            void (*on_message)(NetkitConnection* c, void* message);
        } ws;
        struct {
            void (*on_data)(NetkitConnection* c, NetkitIobuf* recv);
        } raw;
    };
    void (*on_close)(NetkitConnection* c);
    void (*on_wakeup)(NetkitConnection* c, const void* data, size_t length);
    void* context;
} ConnectionContext;

static_assert(sizeof(ConnectionContext) <= NETKIT_CONNECTION_DATA_SIZE, "ConnectionContext must fit the user area");

inline ConnectionContext* connection_context(NetkitConnection* c) {
    return reinterpret_cast<ConnectionContext*>(c->data);
}

/* The service entry (thread "WebSrv", app id "web_server"); never returns. */
int32_t web_srv_start(void* argument);
/* The manager, for threads that post work to the web server through its wake-up channel. */
NetkitManager* web_srv_get_mgr(void);
/* "22.0.0". pre: version not NULL. */
void web_server_get_api_version(MivoString* version);

/* Calls the node's ctx_alloc (Custom nodes) and puts the instance at the head of the list. */
void http_handler_add(HttpHandlersList* list, const HttpHandler* node);
/* Adds a table so that a walk visits its rows in table order (last row first). */
void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count);
/* Frees the instances and their contexts (for owners that end; the server's tree never does). */
void http_handlers_free(HttpHandlersList* list);
/* The walks of one level. */
bool http_handle_headers(const char* path, HttpMethod method, HttpHandlersList* list, NetkitConnection* c,
    NetkitHttpMessage* hm);
bool http_handle_request(const char* path, HttpMethod method, HttpHandlersList* list, NetkitConnection* c,
    NetkitHttpMessage* hm);

/* 405 with "Allow:" listing the mask's methods (WebSocket shown as GET). */
void http_reply_405_method_not_allowed(NetkitConnection* c, uint32_t allowed);
/* The method of the request: table names ignoring case; GET with "Sec-WebSocket-Key" is
 * WebSocket; anything else Unknown. */
HttpMethod http_method_from_str(const NetkitHttpMessage* hm);
/* Ends a request in its first pass: removes its head from the receive buffer, detaches the
 * parser and closes the connection once the reply went out. */
void http_drop_request(NetkitConnection* c, NetkitHttpMessage* hm);
/* A JSON error reply. */
void http_reply_error(NetkitConnection* c, int status, const char* error);

/* The status of the reply queued on the connection, or -1. */
int http_api_extract_status(NetkitConnection* c);
/* One access-log line for the request (how much, and whether at all, by the system control). */
void http_api_log_access(NetkitConnection* c, NetkitHttpMessage* hm, int status);
/* True when the connection's local IPv4 address is that interface's address. The stack takes
 * only packets addressed to the interface they arrived on, so this is the arrival interface. */
bool is_connection_on_netif(NetkitConnection* c, NetworkNetif netif);
