/* What the API resources share: record look-ups that never block the web server's thread,
 * query variables, JSON bodies and the forwarding of a node to its own list of children. */
#pragma once

#include <cJSON.h>

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"
#include "web_server.h"

/* The record `name` opened, or NULL when its service has not created it (yet): a handler then
 * answers 503 instead of waiting on the web server's thread for a service that may never come. */
void* http_api_record_open(const char* name);
void http_api_record_close(const char* name);

void http_api_reply_ok(NetkitConnection* c);
void http_api_reply_bad_request(NetkitConnection* c);
/* 200 with the JSON block and `body` as it stands. */
void http_api_reply_json(NetkitConnection* c, int status, const char* body);

/* The query variable `name` into `dst` (at most size - 1 characters): its length, or a
 * NetkitHttpVarError. A longer value is refused, never cut. */
int http_api_query_var(const NetkitHttpMessage* hm, const char* name, char* dst, size_t size);

/* The request body parsed as JSON (nesting bounded), or NULL. The caller deletes it. */
cJSON* http_api_body_json(const NetkitHttpMessage* hm);

/* `text` appended as a quoted, escaped JSON string. */
void http_api_json_append_quoted(MivoString* out, const char* text);

/* A decimal number without sign, spaces or anything after it, at most `max`: false otherwise. */
bool http_api_parse_uint(const char* text, uint32_t max, uint32_t* value);

/* The context of a node that has its own list of children; resources that need more put it
 * first in their own context. */
typedef struct {
    HttpHandlersList handlers;
} HttpApiListCtx;

HttpApiListCtx* http_api_list_ctx_alloc(const HttpHandler* table, size_t count);
void http_api_list_ctx_free(void* context);
/* Both passes of such a node: the walk of its list with the rest of the path. */
bool http_api_list_on_request(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
bool http_api_list_on_headers(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);

/* A child node of a resource's list. */
constexpr HttpHandler http_api_child(const char* uri, uint32_t method, HttpHandlerCallback on_request,
    HttpHandlerCallback on_headers = nullptr) {
    HttpHandler node = {};
    node.uri = uri;
    node.method = method;
    node.type = HttpHandlerCustom;
    node.on_request = on_request;
    node.on_headers = on_headers;
    return node;
}
