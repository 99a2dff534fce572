/* The API nodes below "/api", in the order their prefixes are tried: "status" before
 * "status/ws", so a path there is first offered to the status resource. A node whose resource
 * is not on the device yet has no callbacks: its requests go on to the next nodes and, at the
 * end, to the static files. */
#include <iterator>

#include "http_api.h"
#include "http_api_resources.h"
#include "http_api_status_ws.h"

namespace {

// Methods are bits of a mask, so one node can accept several.
constexpr uint32_t kGetPost = HttpMethodGet | HttpMethodPost;

// Being constexpr, it lets the table below be filled in at compile time, with no code to run at
// start-up. Mind the order of the arguments: the callback for the headers pass comes before the
// two context functions, and a node without that pass needs a nullptr there.
constexpr HttpHandler custom(const char* uri, uint32_t method, HttpHandlerCallback on_request = nullptr,
    HttpHandlerCallback on_headers = nullptr, void* (*ctx_alloc)(void) = nullptr,
    void (*ctx_free)(void*) = nullptr) {
    HttpHandler node = {};
    node.uri = uri;
    node.method = method;
    node.type = HttpHandlerCustom;
    node.on_request = on_request;
    node.on_headers = on_headers;
    node.ctx_alloc = ctx_alloc;
    node.ctx_free = ctx_free;
    return node;
}

// For a node that keeps a context but has no headers pass: on_headers stays null, without a
// placeholder in the call.
constexpr HttpHandler with_context(const char* uri, uint32_t method, void* (*alloc)(void), void (*free)(void*),
    HttpHandlerCallback on_request) {
    HttpHandler node = custom(uri, method);
    node.ctx_alloc = alloc;
    node.ctx_free = free;
    node.on_request = on_request;
    return node;
}

} // namespace

// A node with its own list needs three parts that fit together: an alloc function that makes an
// HttpApiListCtx (or a context beginning with one), http_api_list_on_request to walk it, and
// http_api_list_ctx_free to release it. The context travels as a void pointer, so the compiler
// does not notice a wrong pairing. Only assets, storage and update also pass
// http_api_list_on_headers, which offers a request to their children in the first pass; the other
// nodes are reached in the second.
const HttpHandler http_api_nodes[] = {
    custom("version", HttpMethodGet, http_api_version_callback),
    custom("transport", HttpMethodGet, http_api_transport_callback),
    custom("assets", HttpMethodAny, http_api_list_on_request, http_api_list_on_headers,
        http_api_assets_ctx_alloc, http_api_list_ctx_free),
    custom("storage", HttpMethodAny, http_api_list_on_request, http_api_list_on_headers,
        http_api_storage_ctx_alloc, http_api_list_ctx_free),
    custom("display", HttpMethodAny, http_api_list_on_request, nullptr, http_api_display_ctx_alloc,
        http_api_list_ctx_free),
    custom("audio", HttpMethodAny, http_api_list_on_request, nullptr, http_api_audio_ctx_alloc,
        http_api_list_ctx_free),
    custom("input", HttpMethodPost, http_api_input_callback),
    custom("status", HttpMethodAny, http_api_status_callback, nullptr, http_api_status_ctx_alloc,
        http_api_status_ctx_free),
    with_context("status/ws", HttpMethodWebSocket, http_api_status_ws_alloc, http_api_status_ws_free,
        http_api_status_ws_callback),
    custom("wifi", HttpMethodAny, http_api_list_on_request, nullptr, http_api_wifi_ctx_alloc,
        http_api_list_ctx_free),
    custom("update", HttpMethodAny, http_api_list_on_request, http_api_list_on_headers,
        http_api_update_ctx_alloc, http_api_list_ctx_free),
    custom("screen", HttpMethodAny, http_api_streaming_single_frame_callback),
    custom("ble", HttpMethodAny, http_api_list_on_request, nullptr, http_api_ble_ctx_alloc,
        http_api_list_ctx_free),
    custom("time", HttpMethodAny, http_api_list_on_request, nullptr, http_api_time_ctx_alloc,
        http_api_list_ctx_free),
    custom("name", kGetPost, http_api_name_callback),
    custom("account", HttpMethodAny, http_api_list_on_request, nullptr, http_api_account_ctx_alloc,
        http_api_list_ctx_free),
    custom("zolt", HttpMethodAny, http_api_list_on_request, nullptr, http_api_zolt_ctx_alloc,
        http_api_list_ctx_free),
    custom("smart_home", HttpMethodAny, http_api_list_on_request, nullptr, http_api_smart_home_ctx_alloc,
        http_api_list_ctx_free),
};
// Taken from the array itself, so a new row is counted without another change.
// http_api_root_ctx_alloc hands it over together with the table.
const size_t http_api_nodes_count = std::size(http_api_nodes);
