/* The handler tree: adding nodes, the two walks of one level, methods and 405 replies. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "http_api.h"
#include "mivo/core/check.h"
#include "network.h"
#include "web_server.h"

namespace {

// Names are in upper case, because http_method_from_str raises only the request's letters before
// comparing.
struct MethodName {
    const char* name;
    HttpMethod bit;
};

/* In this order both for recognising a method and for listing allowed ones. */
constexpr MethodName kMethods[] = {
    {"GET", HttpMethodGet}, {"POST", HttpMethodPost}, {"DELETE", HttpMethodDelete}, {"PUT", HttpMethodPut},
    {"OPTIONS", HttpMethodOptions}, {"HEAD", HttpMethodHead}, {"CONNECT", HttpMethodConnect},
    {"PATCH", HttpMethodPatch}, {"TRACE", HttpMethodTrace},
};

constexpr const char* kOverloaded = "Network stack overloaded. Close some connections (HTTP, CLI) and try again later.";

/* The reply being made answers a HEAD request, whose reply has no body: a keep-alive client
 * would read one as the start of the next reply. The request's head is still at the start of
 * the receive buffer while it is answered. */
bool answers_head(const NetkitConnection* c) {
    // The trailing space is part of the match, so a longer method that merely begins with these
    // letters is not taken for HEAD.
    static constexpr char kHead[] = "HEAD ";
    // Once the connection is detached, the buffer's start is no longer taken for a request head.
    // The length test keeps the comparison within the received bytes.
    if(netkit_http_is_detached(c) || c->recv.len < sizeof(kHead) - 1) return false;
    return strncasecmp(reinterpret_cast<const char*>(c->recv.buf), kHead, sizeof(kHead) - 1) == 0;
}

// A plain text prefix that does not stop at "/": "status" also matches "statusfoo". Handlers that
// want an exact path must check what is left over.
bool has_prefix(const char* path, const char* prefix) {
    return strncmp(path, prefix, strlen(prefix)) == 0;
}

bool method_allowed(HttpMethod method, uint32_t mask) {
    return method != HttpMethodUnknown && (mask & method) != 0;
}

/* The path after the node's prefix, without one leading "/". */
void rest_of(const char* path, const HttpHandler* node, MivoString* rest) {
    // Relies on has_prefix having matched, otherwise the pointer could pass the end of `path`.
    // With the prefix "wifi", "wifi/status" gives "status" and "wifi" gives an empty string.
    const char* after = path + strlen(node->uri);
    if(*after == '/') ++after;
    mivo_string_set_str(rest, after);
}

// The options borrow the node's strings, so they are valid only as long as the node.
NetkitHttpServeOpts serve_opts(const HttpHandler* node) {
    NetkitHttpServeOpts opts = {};
    opts.root_dir = node->path;
    opts.extra_headers = node->extra_headers;
    opts.mime_types = node->mime_types_custom;
    opts.fs = http_api_served_fs();
    return opts;
}

} // namespace

// Puts the node at the front of the list, so the one added last is tried first. The list stores
// the pointer and not a copy, which means the node must outlive it. A custom node's context is
// created here and belongs to the list from then on.
void http_handler_add(HttpHandlersList* list, const HttpHandler* node) {
    mivo_check(list != nullptr && node != nullptr);
    auto* instance = static_cast<HttpHandlerInstance*>(malloc(sizeof(HttpHandlerInstance)));
    instance->handler = node;
    instance->context = node->type == HttpHandlerCustom && node->ctx_alloc != nullptr ? node->ctx_alloc() : nullptr;
    instance->next = list->head;
    list->head = instance;
}

void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count) {
    // Added from last to first because each add goes to the front: for A, B, C the calls are C, B,
    // A and the walk sees A first. A second table added later comes before the first.
    for(size_t i = count; i > 0; --i) http_handler_add(list, &table[i - 1]);
}

void http_handlers_free(HttpHandlersList* list) {
    while(list->head != nullptr) {
        HttpHandlerInstance* instance = list->head;
        // The head moves on before the node is freed, and the list ends up empty and ready for
        // reuse. For a nested list, ctx_free leads back into this function with the inner list.
        list->head = instance->next;
        if(instance->context != nullptr && instance->handler->ctx_free != nullptr) {
            instance->handler->ctx_free(instance->context);
        }
        free(instance);
    }
}

// Compares by length first, since the method is a slice of the request and not a terminated
// string. Letters match in either case.
HttpMethod http_method_from_str(const NetkitHttpMessage* hm) {
    for(const MethodName& m : kMethods) {
        const size_t n = strlen(m.name);
        if(hm->method.len != n) continue;
        bool same = true;
        for(size_t i = 0; i < n && same; ++i) {
            // toupper is defined only for unsigned char values and EOF, so a negative char must be
            // cast first.
            same = toupper(static_cast<unsigned char>(hm->method.buf[i])) == m.name[i];
        }
        if(!same) continue;
        // A WebSocket handshake is a GET on the wire. Giving it a method of its own lets a node
        // accept sockets, plain GET or both.
        if(m.bit == HttpMethodGet && netkit_http_get_header(hm, "Sec-WebSocket-Key") != nullptr) {
            return HttpMethodWebSocket;
        }
        return m.bit;
    }
    return HttpMethodUnknown;
}

void http_reply_error(NetkitConnection* c, int status, const char* error) {
    if(answers_head(c)) {
        // The status and headers still go out, only the body is left empty.
        netkit_http_reply(c, status, HTTP_HEADERS_JSON, "%s", "");
    } else {
        netkit_http_reply(c, status, HTTP_HEADERS_JSON, HTTP_BODY_ERROR, error);
    }
}

void http_reply_405_method_not_allowed(NetkitConnection* c, uint32_t allowed) {
    // WebSocket has no name in kMethods, so it is listed as GET, the method a client actually
    // sends. Without this, a node that takes only sockets would answer with an empty Allow list.
    if((allowed & HttpMethodWebSocket) != 0) {
        allowed &= ~static_cast<uint32_t>(HttpMethodWebSocket | HttpMethodGet);
        allowed |= HttpMethodGet;
    }
    // With all nine names the added text is 69 characters: 7 for "Allow: ", 44 for the names, 16
    // for the separators and 2 for the line end. New entries in kMethods use up what remains of
    // the 96.
    char headers[sizeof(HTTP_HEADERS_JSON) + 96] = HTTP_HEADERS_JSON "Allow: ";
    bool first = true;
    for(const MethodName& m : kMethods) {
        if((allowed & m.bit) == 0) continue;
        if(!first) strcat(headers, ", ");
        strcat(headers, m.name);
        first = false;
    }
    strcat(headers, "\r\n");
    if(answers_head(c)) {
        netkit_http_reply(c, 405, headers, "%s", "");
    } else {
        netkit_http_reply(c, 405, headers, HTTP_BODY_ERROR, "Method Not Allowed");
    }
}

// Ends a request whose body will not be read: removes everything up to the end of its head from
// the receive buffer, detaches the connection from HTTP handling and closes it once the reply is
// sent. Send the reply first, because answers_head needs the head in place and the connection
// attached. The slices in `hm` must not be used afterwards, since they point into that buffer.
void http_drop_request(NetkitConnection* c, NetkitHttpMessage* hm) {
    netkit_iobuf_del(&c->recv, 0, hm->head.len + static_cast<size_t>(hm->head.buf - reinterpret_cast<char*>(c->recv.buf)));
    netkit_http_detach(c);
    netkit_close_after_send(c);
}

// The walk for handlers that want to act on the headers. File and directory nodes, and custom ones
// without on_headers, are passed over. True means that a handler took the request or that it was
// refused here; false leaves it untaken.
bool http_handle_headers(const char* path, HttpMethod method, HttpHandlersList* list, NetkitConnection* c,
    NetkitHttpMessage* hm) {
    for(HttpHandlerInstance* i = list->head; i != nullptr; i = i->next) {
        const HttpHandler* node = i->handler;
        if(node->type != HttpHandlerCustom || node->on_headers == nullptr || !has_prefix(path, node->uri)) continue;
        if(!method_allowed(method, node->method)) {
            http_reply_405_method_not_allowed(c, node->method);
            // Follows the 405 reply, as http_drop_request removes the head that the reply looks
            // at.
            http_drop_request(c, hm);
            return true;
        }
        MivoString* rest = mivo_string_alloc();
        rest_of(path, node, rest);
        // `rest` lives only for this call, so a handler that needs it later must keep its own
        // copy.
        const bool taken = node->on_headers(rest, method, c, hm, i->context);
        mivo_string_free(rest);
        if(taken) return true;
    }
    return false;
}

// Picks the node that answers a complete request. List order decides: the first node whose prefix
// matches also settles the method, and a mismatch ends the walk with 405 even if a later node
// would fit. A node with a shorter, overlapping prefix therefore belongs after the more specific
// one.
bool http_handle_request(const char* path, HttpMethod method, HttpHandlersList* list, NetkitConnection* c,
    NetkitHttpMessage* hm) {
    // Nested lists come through this function again, so the check is repeated at each level of the
    // tree.
    if(netstat_is_overloaded(NetstatLogOnOverload)) {
        http_reply_error(c, 503, kOverloaded);
        return true;
    }
    for(HttpHandlerInstance* i = list->head; i != nullptr; i = i->next) {
        const HttpHandler* node = i->handler;
        if(!has_prefix(path, node->uri)) continue;
        if(!method_allowed(method, node->method)) {
            http_reply_405_method_not_allowed(c, node->method);
            return true;
        }
        if(node->type == HttpHandlerFile) {
            const NetkitHttpServeOpts opts = serve_opts(node);
            netkit_http_serve_file(c, hm, node->path, &opts);
            return true;
        }
        if(node->type == HttpHandlerDir) {
            const NetkitHttpServeOpts opts = serve_opts(node);
            netkit_http_serve_dir(c, hm, &opts);
            return true;
        }
        // A node that works only on headers has nothing to do here, so the search goes on. Its
        // method mask has already been applied above.
        if(node->on_request == nullptr) continue;
        MivoString* rest = mivo_string_alloc();
        rest_of(path, node, rest);
        const bool taken = node->on_request(rest, method, c, hm, i->context);
        mivo_string_free(rest);
        if(taken) return true;
    }
    // No reply has been sent by this level. In a nested list, false travels back through
    // on_request and the outer walk tries its next node.
    return false;
}
