/* HTTP requests as text: the parser and the readers of a parsed request. Pure functions over
 * the caller's bytes; nothing is copied or allocated. */
#pragma once

#include <cstddef>

#include "netkit_str.h"

/* Largest request line plus headers. */
#define NETKIT_HTTP_MAX_HEAD_SIZE 8192
/* Most header lines one request may carry. */
#define NETKIT_HTTP_MAX_HEADERS 40

typedef struct {
    NetkitString name;
    NetkitString value;
} NetkitHttpHeader;

typedef struct {
    NetkitString method;
    NetkitString uri; /* without the query */
    NetkitString query; /* after "?", without it; empty when none */
    NetkitString proto;
    NetkitHttpHeader headers[NETKIT_HTTP_MAX_HEADERS]; /* unused slots have an empty name */
    NetkitString head; /* request line and headers up to and with the blank line */
    NetkitString body; /* what arrived of the body (all of it in NetkitEventHttpMessage) */
    NetkitString message; /* head and body */
    size_t body_length; /* announced by Content-Length; 0 when absent */
} NetkitHttpMessage;

/* Parses the head of a request at the start of `buf`: the head's length when it is complete,
 * 0 while more bytes are needed, -1 when it is malformed (bad request line, a header without a
 * colon, folded lines, too many headers, a bad or repeated Content-Length, Transfer-Encoding,
 * which this server does not take). `body` and `message` cover what `len` holds of the body. */
int netkit_http_parse(const char* buf, size_t len, NetkitHttpMessage* hm);

/* The value of header `name` (compared ignoring case), or NULL. */
const NetkitString* netkit_http_get_header(const NetkitHttpMessage* hm, const char* name);

/* Decodes "%XX" escapes (and '+' as a blank when `plus_is_space`) into `dst`, NUL-terminated:
 * the decoded length, or -1 for a bad escape or when it does not fit in dst_size - 1. */
int netkit_url_decode(const char* src, size_t src_len, char* dst, size_t dst_size, bool plus_is_space);

typedef enum {
    NetkitHttpVarMissing = -1,
    NetkitHttpVarTooLong = -2, /* decoded value longer than dst_size - 1: refused, never cut */
    NetkitHttpVarBadEncoding = -3,
} NetkitHttpVarError;

/* The decoded value of query variable `name` (exact name) into `dst`: its length, or a
 * NetkitHttpVarError (dst is then empty). pre: dst_size > 0. */
int netkit_http_get_var(NetkitString query, const char* name, char* dst, size_t dst_size);

/* A GET that asks for a WebSocket: headers "Upgrade: websocket" and "Sec-WebSocket-Key". */
bool netkit_http_is_websocket_upgrade(const NetkitHttpMessage* hm);

/* The MIME type for `path`'s extension, from `custom` ("ext=type,...", may be NULL) first,
 * then the built-in table; "application/octet-stream" when unknown. Returns a view. */
NetkitString netkit_http_mime_type(const char* path, const char* custom);
