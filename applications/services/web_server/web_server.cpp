/* The service: the handler tree, the listener on port 80 and the manager's poll loop; and the
 * manager's events, dispatched to the tree and to the handlers that took a connection over. */
#include "http_api/http_api.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "web_server_i.h"

namespace {

WebServer g_server;

const HttpHandler kStaticNode = {
    "", HttpMethodGet, HttpHandlerDir, WEB_SERVER_STATIC_ROOT, nullptr, HTTP_HEADERS_CORS, nullptr, nullptr,
    nullptr, nullptr,
};

void first_pass(NetkitConnection* c, NetkitHttpMessage* hm, HttpHandlersList* root) {
    MivoString* path = mivo_string_alloc();
    mivo_string_printf(path, "%.*s", static_cast<int>(hm->uri.len), hm->uri.buf);
    http_handle_headers(mivo_string_get_cstr(path), http_method_from_str(hm), root, c, hm);
    mivo_string_free(path);
}

void second_pass(NetkitConnection* c, NetkitHttpMessage* hm, HttpHandlersList* root) {
    /* Taken over in the first pass: the request is that handler's now. */
    if(connection_context(c)->raw.on_data != nullptr) return;
    MivoString* path = mivo_string_alloc();
    mivo_string_printf(path, "%.*s", static_cast<int>(hm->uri.len), hm->uri.buf);
    if(!http_handle_request(mivo_string_get_cstr(path), http_method_from_str(hm), root, c, hm)) {
        http_reply_error(c, 400, "Bad Request");
        http_api_log_access(c, hm, 400);
    } else {
        http_api_log_access(c, hm, http_api_extract_status(c));
    }
    mivo_string_free(path);
}

ApiAccessMode access_mode(HttpHandlersList* root) {
    for(const HttpHandlerInstance* i = root->head; i != nullptr; i = i->next) {
        if(i->handler == &http_api_root_node && i->context != nullptr) {
            return static_cast<const ApiRootCtx*>(i->context)->access_mode;
        }
    }
    return ApiAccessDisabled;
}

/* Connections that arrived at the same local address as `c`: on the same interface. */
unsigned connections_on_address_of(const NetkitConnection* c) {
    unsigned count = 0;
    for(const NetkitConnection* other = netkit_connections(c->mgr); other != nullptr; other = other->next) {
        if(other != c && other->is_accepted && !other->is_closing && other->local_port == c->local_port &&
           ip_addr_cmp(&other->local_ip, &c->local_ip)) {
            ++count;
        }
    }
    return count;
}

/* While the access mode lets Wi-Fi clients reach only the open resources, Wi-Fi connections
 * hold a few of the stack's connections at most: the cable's requests must find room. */
void admit(NetkitConnection* c, HttpHandlersList* root) {
    if(c->is_closing || access_mode(root) != ApiAccessDisabled || !is_connection_on_netif(c, NetworkNetifWifi)) {
        return;
    }
    if(connections_on_address_of(c) < WEB_SERVER_WIFI_CONNECTIONS_WHILE_DISABLED) return;
    MIVO_LOG_W(WEB_SERVER_TAG, "Refused a Wi-Fi connection: %u held while Wi-Fi access is disabled",
        static_cast<unsigned>(WEB_SERVER_WIFI_CONNECTIONS_WHILE_DISABLED));
    netkit_abort(c);
}

} // namespace

void web_server_add_root_nodes(HttpHandlersList* root) {
    /* Last row first, so the walk tries "/api" before the static files. */
    http_handler_add(root, &kStaticNode);
    http_handler_add(root, &http_api_root_node);
}

void http_event_handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* root = static_cast<HttpHandlersList*>(fn_data);
    ConnectionContext* context = connection_context(c);
    switch(event) {
    case NetkitEventAccept: admit(c, root); break;
    case NetkitEventRead:
        if(!c->is_websocket && context->raw.on_data != nullptr) context->raw.on_data(c, &c->recv);
        break;
    case NetkitEventClose:
        if(context->on_close != nullptr) context->on_close(c);
        break;
    case NetkitEventHttpHeaders: first_pass(c, static_cast<NetkitHttpMessage*>(ev_data), root); break;
    case NetkitEventHttpMessage: second_pass(c, static_cast<NetkitHttpMessage*>(ev_data), root); break;
    case NetkitEventWsOpen:
        if(context->ws.on_open != nullptr) context->ws.on_open(c);
        break;
    case NetkitEventWsMessage:
    case NetkitEventWsControl:
        if(context->ws.on_message != nullptr) context->ws.on_message(c, ev_data);
        break;
    case NetkitEventWakeup:
        if(context->on_wakeup != nullptr) {
            const auto* data = static_cast<const NetkitString*>(ev_data);
            context->on_wakeup(c, data->buf, data->len);
        }
        break;
    default: break;
    }
}

int32_t web_srv_start(void* argument) {
    (void)argument;
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    netkit_manager_init(&g_server.mgr);
    if(!netkit_wakeup_init(g_server.mgr)) MIVO_LOG_E(WEB_SERVER_TAG, "No wake-up channel");
    /* Every record the handlers open exists before the first request is taken. */
    web_server_add_root_nodes(&g_server.handlers);
    if(netkit_http_listen(g_server.mgr, WEB_SERVER_URL, http_event_handler, &g_server.handlers) == nullptr) {
        MIVO_LOG_E(WEB_SERVER_TAG, "Cannot listen on %s", WEB_SERVER_URL);
    } else {
        MIVO_LOG_I(WEB_SERVER_TAG, "Listening on %s", WEB_SERVER_URL);
    }
    for(;;) netkit_poll(g_server.mgr, WEB_SERVER_POLL_MS);
    return 0;
}

NetkitManager* web_srv_get_mgr(void) {
    return g_server.mgr;
}

void web_server_get_api_version(MivoString* version) {
    mivo_check(version != nullptr);
    mivo_string_printf(version, "%u.%u.%u", HTTP_API_VERSION_MAJOR, HTTP_API_VERSION_MINOR, HTTP_API_VERSION_PATCH);
}
