/* The API nodes below "/api", in the order their prefixes are tried: "status" before
 * "status/ws", so a path there is first offered to the status resource. A node whose resource
 * is not on the device yet has no callbacks: its requests go on to the next nodes and, at the
 * end, to the static files. */
#include <iterator>

#include "http_api.h"
#include "http_api_status_ws.h"

namespace {

constexpr uint32_t kGetPost = HttpMethodGet | HttpMethodPost;

constexpr HttpHandler custom(const char* uri, uint32_t method) {
    HttpHandler node = {};
    node.uri = uri;
    node.method = method;
    node.type = HttpHandlerCustom;
    return node;
}

constexpr HttpHandler with_context(const char* uri, uint32_t method, void* (*alloc)(void), void (*free)(void*),
    HttpHandlerCallback on_request) {
    HttpHandler node = custom(uri, method);
    node.ctx_alloc = alloc;
    node.ctx_free = free;
    node.on_request = on_request;
    return node;
}

} // namespace

const HttpHandler http_api_nodes[] = {
    custom("version", HttpMethodGet),
    custom("transport", HttpMethodGet),
    custom("assets", HttpMethodAny),
    custom("storage", HttpMethodAny),
    custom("display", HttpMethodAny),
    custom("audio", HttpMethodAny),
    custom("input", HttpMethodPost),
    custom("status", HttpMethodAny),
    with_context("status/ws", HttpMethodWebSocket, http_api_status_ws_alloc, http_api_status_ws_free,
        http_api_status_ws_callback),
    custom("wifi", HttpMethodAny),
    custom("update", HttpMethodAny),
    custom("screen", HttpMethodAny),
    custom("ble", HttpMethodAny),
    custom("time", HttpMethodAny),
    custom("name", kGetPost),
    custom("account", HttpMethodAny),
    custom("zolt", HttpMethodAny),
    custom("smart_home", HttpMethodAny),
};
const size_t http_api_nodes_count = std::size(http_api_nodes);
