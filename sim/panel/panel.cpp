/* The panel's HTTP side: civetweb on the loopback address, the page's files and the API. */
#include "panel/panel.h"

#include <civetweb.h>

#include <cstdio>
#include <string>

#include "panel/panel_api.h"
#include "panel/panel_assets.h"
#include "panel/panel_events.h"
#include "panel/panel_log.h"

namespace {

constexpr size_t kMaxBody = 64 * 1024;

mg_context* g_context = nullptr;
uint16_t g_port = 0;

void send(mg_connection* conn, int status, const char* type, const void* data, size_t size) {
    mg_printf(conn,
        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n",
        status, mg_get_response_code_text(conn, status), type, size);
    mg_write(conn, data, size);
}

int on_api(mg_connection* conn, void*) {
    const mg_request_info* request = mg_get_request_info(conn);
    std::string body;
    if(request->content_length > 0) {
        if(request->content_length > (long long)kMaxBody) {
            const char too_big[] = "{\"error\":\"body too large\"}";
            send(conn, 413, "application/json", too_big, sizeof(too_big) - 1);
            return 413;
        }
        body.resize(size_t(request->content_length));
        size_t got = 0;
        while(got < body.size()) {
            int n = mg_read(conn, body.data() + got, body.size() - got);
            if(n <= 0) break;
            got += size_t(n);
        }
        body.resize(got);
    }
    panel::Reply reply = panel::api_handle(request->request_method, request->local_uri,
        request->query_string ? request->query_string : "", body);
    send(conn, reply.status, "application/json", reply.json.data(), reply.json.size());
    return reply.status;
}

/* Only the page's own files: a path is looked up, never opened. */
int on_page(mg_connection* conn, void*) {
    const mg_request_info* request = mg_get_request_info(conn);
    std::string path = request->local_uri;
    if(path == "/") path = "/index.html";
    for(size_t i = 0; i < panel_asset_count; i++) {
        if(path == panel_assets[i].path) {
            send(conn, 200, panel_assets[i].content_type, panel_assets[i].data, panel_assets[i].size);
            return 200;
        }
    }
    const char missing[] = "not found\n";
    send(conn, 404, "text/plain", missing, sizeof(missing) - 1);
    return 404;
}

} // namespace

bool sim_panel_start(uint16_t port, uint16_t cli_port) {
    if(g_context) return true;
    mg_init_library(0);
    std::string listen = "127.0.0.1:" + std::to_string(port);
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", "4", nullptr};
    mg_callbacks callbacks{};
    g_context = mg_start(&callbacks, nullptr, options);
    if(!g_context) {
        fprintf(stderr, "panel: cannot listen on %s\n", listen.c_str());
        return false;
    }
    mg_server_port ports[1] = {};
    g_port = mg_get_server_ports(g_context, 1, ports) >= 1 ? uint16_t(ports[0].port) : port;
    mg_set_request_handler(g_context, "/api/", on_api, nullptr);
    mg_set_request_handler(g_context, "/", on_page, nullptr);
    panel::log_attach();
    if(cli_port) panel::events_start(cli_port);
    return true;
}

void sim_panel_stop(void) {
    if(!g_context) return;
    panel::events_stop();
    panel::log_detach();
    mg_stop(g_context);
    g_context = nullptr;
    g_port = 0;
}

uint16_t sim_panel_port(void) {
    return g_port;
}
