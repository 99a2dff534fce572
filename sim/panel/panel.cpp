/* The panel's HTTP side: civetweb on the loopback address, the page's files and the API. */
#include "panel/panel.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "panel/panel_api.h"
#include "panel/panel_assets.h"
#include "panel/panel_audio.h"
#include "panel/panel_displays.h"
#include "panel/panel_log.h"

namespace {

/* Workers, each serving one connection at a time: enough that a few idle browser connections
 * (tabs keep spare ones open) leave most of them free. */
constexpr const char* kWorkers = "32";
/* The longest a connection may take to send its request (and to take a reply): an idle or slow
 * one gives its worker back after this, never after half a minute. */
constexpr const char* kRequestTimeoutMs = "2000";

mg_context* g_context = nullptr;
uint16_t g_port = 0;

/* The method is unknown on a request the server could not read. */
bool is_head(const mg_connection* conn) {
    const char* method = mg_get_request_info(conn)->request_method;
    return method && std::string(method) == "HEAD";
}

/* A whole reply; the connection closes after it. HEAD gets the head alone. */
void send(mg_connection* conn, int status, const char* type, const void* data, size_t size) {
    mg_printf(conn,
        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n",
        status, mg_get_response_code_text(conn, status), type, size);
    if(!is_head(conn)) mg_write(conn, data, size);
}

void send_json(mg_connection* conn, const panel::Reply& reply) {
    send(conn, reply.status, "application/json", reply.json.data(), reply.json.size());
}

/* Ends the connection at once: the server would otherwise read (and throw away) all of a refused
 * body before it closes, for as long as the client goes on sending. civetweb gives no handle on
 * the socket, so it is found by its two addresses; the server closes it as usual afterwards. */
void cut_connection(const mg_connection* conn) {
    const mg_request_info* request = mg_get_request_info(conn);
    DIR* fds = opendir("/proc/self/fd");
    if(!fds) return;
    while(dirent* entry = readdir(fds)) {
        int fd = atoi(entry->d_name);
        struct stat info{};
        if(fd <= 2 || fd == dirfd(fds) || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in own{}, peer{};
        socklen_t own_size = sizeof(own), peer_size = sizeof(peer);
        if(getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 || own.sin_family != AF_INET) continue;
        if(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        char peer_text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof(peer_text));
        if(ntohs(own.sin_port) == g_port && ntohs(peer.sin_port) == request->remote_port &&
            std::string(peer_text) == request->remote_addr) {
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(fds);
}

/* The body, or false when it is longer than any request may be (also without a length). */
bool read_body(mg_connection* conn, std::string* body) {
    long long length = mg_get_request_info(conn)->content_length;
    if(length > (long long)panel::kMaxBody) return false;
    char buffer[4096];
    for(;;) {
        int n = mg_read(conn, buffer, sizeof(buffer));
        if(n <= 0) return true;
        body->append(buffer, size_t(n));
        if(body->size() > panel::kMaxBody) return false;
    }
}

int on_api(mg_connection* conn, void*) {
    const mg_request_info* request = mg_get_request_info(conn);
    std::string body;
    if(!read_body(conn, &body)) {
        panel::Reply too_big = panel::error_reply(413, "body too large");
        send_json(conn, too_big);
        cut_connection(conn);
        return 413;
    }
    /* HEAD asks for what GET would answer, without the body. */
    std::string method = request->request_method ? request->request_method : "";
    if(method == "HEAD") method = "GET";
    panel::Reply reply = panel::api_handle(method, request->local_uri ? request->local_uri : "",
        request->query_string ? request->query_string : "", body);
    send_json(conn, reply);
    return reply.status;
}

/* Only the page's own files: a path is looked up, never opened. */
int on_page(mg_connection* conn, void*) {
    const mg_request_info* request = mg_get_request_info(conn);
    std::string method = request->request_method ? request->request_method : "";
    if(method != "GET" && method != "HEAD") {
        send_json(conn, panel::error_reply(405, "method not allowed: use GET"));
        return 405;
    }
    std::string path = request->local_uri ? request->local_uri : "";
    if(path == "/") path = "/index.html";
    for(size_t i = 0; i < panel_asset_count; i++) {
        if(path == panel_assets[i].path) {
            send(conn, 200, panel_assets[i].content_type, panel_assets[i].data, panel_assets[i].size);
            return 200;
        }
    }
    send_json(conn, panel::error_reply(404, "no such file"));
    return 404;
}

/* The server's own refusals (a request it cannot read, a head too large) are JSON too. */
int on_http_error(mg_connection* conn, int status, const char* message) {
    std::string text = message && *message ? message : mg_get_response_code_text(conn, status);
    while(!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    send_json(conn, panel::error_reply(status, text.c_str()));
    return 0;
}

} // namespace

bool sim_panel_start(uint16_t port) {
    if(g_context) return true;
    mg_init_library(0);
    std::string listen = "127.0.0.1:" + std::to_string(port);
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", kWorkers, "request_timeout_ms",
        kRequestTimeoutMs, nullptr};
    mg_callbacks callbacks{};
    callbacks.http_error = on_http_error;
    g_context = mg_start(&callbacks, nullptr, options);
    if(!g_context) {
        fprintf(stderr, "panel: cannot listen on %s\n", listen.c_str());
        return false;
    }
    mg_server_port ports[1] = {};
    g_port = mg_get_server_ports(g_context, 1, ports) >= 1 ? uint16_t(ports[0].port) : port;
    /* Before "/api/": civetweb takes the first handler whose prefix matches. */
    panel::displays_attach(g_context);
    mg_set_request_handler(g_context, "/api/", on_api, nullptr);
    mg_set_request_handler(g_context, "/", on_page, nullptr);
    panel::log_attach();
    panel::audio_attach(g_context);
    return true;
}

void sim_panel_stop(void) {
    if(!g_context) return;
    panel::log_detach();
    panel::audio_detach();
    mg_stop(g_context);
    panel::displays_detach();
    g_context = nullptr;
    g_port = 0;
}

uint16_t sim_panel_port(void) {
    return g_port;
}
