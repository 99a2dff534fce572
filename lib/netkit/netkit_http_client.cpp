/* The HTTP/1.0 GET client: URL splitting, the response head parser, the transports and the
 * protocol handler of outbound requests. */
#include "netkit_http_client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netkit_i.h"

namespace {

constexpr size_t kMaxTransports = 4;
constexpr size_t kMaxSchemeLength = 15;

struct TransportSlot {
    char scheme[kMaxSchemeLength + 1];
    NetkitHttpTransport transport;
};

TransportSlot g_transports[kMaxTransports];

const NetkitHttpTransport kPlainTcp = {80, nullptr, nullptr};

const NetkitHttpTransport* find_transport(NetkitString scheme) {
    if(scheme.len == 4 && memcmp(scheme.buf, "http", 4) == 0) return &kPlainTcp;
    for(const TransportSlot& slot : g_transports) {
        if(slot.scheme[0] != '\0' && strlen(slot.scheme) == scheme.len &&
           memcmp(slot.scheme, scheme.buf, scheme.len) == 0) {
            return &slot.transport;
        }
    }
    return nullptr;
}

bool equals_ignoring_case(NetkitString a, const char* b) {
    const size_t n = strlen(b);
    if(a.len != n) return false;
    for(size_t i = 0; i < n; ++i) {
        if(tolower(static_cast<unsigned char>(a.buf[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

NetkitString trim(const char* start, const char* end) {
    while(start < end && (*start == ' ' || *start == '\t')) ++start;
    while(end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return NetkitString{start, static_cast<size_t>(end - start)};
}

/* Decimal digits only, without overflow. */
bool parse_length(NetkitString text, uint64_t* out) {
    if(text.len == 0) return false;
    uint64_t value = 0;
    for(size_t i = 0; i < text.len; ++i) {
        if(!isdigit(static_cast<unsigned char>(text.buf[i]))) return false;
        const uint64_t digit = static_cast<uint64_t>(text.buf[i] - '0');
        if(value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

/* What the client keeps per request (NetkitConnection::protocol_state). */
struct ClientState {
    char* request; /* sent once the transport is up */
    size_t request_length;
    char host[64];
    const NetkitHttpTransport* transport;
    bool head_done;
    bool has_length;
    uint64_t remaining; /* body bytes still announced */
};

void give(NetkitConnection* c, int event, void* data) {
    if(c->fn != nullptr) c->fn(c, event, data, c->fn_data);
}

void fail(NetkitConnection* c, const char* text) {
    give(c, NetkitEventError, const_cast<char*>(text));
    netkit_close(c);
}

void deliver_body(NetkitConnection* c, ClientState* state) {
    size_t length = c->recv.len;
    if(state->has_length && length > state->remaining) length = static_cast<size_t>(state->remaining);
    if(length > 0) {
        NetkitString piece{reinterpret_cast<const char*>(c->recv.buf), length};
        give(c, NetkitEventHttpResponseBody, &piece);
        if(state->has_length) state->remaining -= length;
    }
    /* Bytes past the announced length are no part of the body. */
    netkit_iobuf_del(&c->recv, 0, c->recv.len);
    if(state->has_length && state->remaining == 0) netkit_close(c);
}

void on_read(NetkitConnection* c, ClientState* state) {
    if(!state->head_done) {
        NetkitHttpResponse response;
        const int head = netkit_http_parse_response(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &response);
        if(head < 0) return fail(c, "malformed response head");
        if(head == 0) return;
        state->head_done = true;
        state->has_length = response.has_length;
        state->remaining = response.content_length;
        give(c, NetkitEventHttpResponseHead, &response);
        netkit_iobuf_del(&c->recv, 0, static_cast<size_t>(head));
        if(c->is_closing) return;
        if(state->has_length && state->remaining == 0) {
            netkit_close(c);
            return;
        }
    }
    if(c->recv.len > 0 && !c->is_closing) deliver_body(c, state);
}

void client_protocol(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    (void)ev_data;
    (void)fn_data;
    auto* state = static_cast<ClientState*>(c->protocol_state);
    if(state == nullptr) return;
    switch(event) {
    case NetkitEventConnect:
        if(state->transport->start != nullptr && !state->transport->start(c, state->host, state->transport->arg)) {
            return fail(c, "transport could not start");
        }
        if(!netkit_send(c, state->request, state->request_length)) return fail(c, "out of memory");
        break;
    case NetkitEventRead: on_read(c, state); break;
    case NetkitEventClose:
        free(state->request);
        free(state);
        c->protocol_state = nullptr;
        break;
    default: break;
    }
}

} // namespace

bool netkit_http_url_split(const char* url, uint16_t default_port, NetkitHttpUrl* out) {
    const size_t length = strnlen(url, NETKIT_HTTP_CLIENT_MAX_URL + 1);
    if(length > NETKIT_HTTP_CLIENT_MAX_URL) return false;
    for(size_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(url[i]);
        if(ch <= 0x20 || ch >= 0x7F) return false;
    }
    const char* sep = strstr(url, "://");
    if(sep == nullptr || sep == url) return false;
    out->scheme = {url, static_cast<size_t>(sep - url)};
    const char* authority = sep + 3;
    const char* end = url + length;
    const char* target = authority;
    while(target < end && *target != '/' && *target != '?' && *target != '#') ++target;
    if(target == authority) return false;
    out->host_port = {authority, static_cast<size_t>(target - authority)};
    const char* colon = static_cast<const char*>(memchr(authority, ':', static_cast<size_t>(target - authority)));
    if(colon == authority || memchr(authority, '@', static_cast<size_t>(target - authority)) != nullptr) return false;
    out->port = default_port;
    if(colon != nullptr) {
        uint64_t port = 0;
        if(!parse_length({colon + 1, static_cast<size_t>(target - colon - 1)}, &port) || port == 0 || port > 65535) {
            return false;
        }
        out->port = static_cast<uint16_t>(port);
        out->host = {authority, static_cast<size_t>(colon - authority)};
    } else {
        out->host = out->host_port;
    }
    /* The fragment never goes to the server. */
    const char* fragment = static_cast<const char*>(memchr(target, '#', static_cast<size_t>(end - target)));
    if(fragment != nullptr) end = fragment;
    out->target = target < end ? NetkitString{target, static_cast<size_t>(end - target)} : NetkitString{"/", 1};
    if(out->target.buf[0] == '?') return false; /* a query without a path */
    return true;
}

int netkit_http_parse_response(const char* buf, size_t len, NetkitHttpResponse* response) {
    size_t head = 0;
    const size_t limit = len < NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE ? len : NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE;
    for(size_t i = 0; i < limit && head == 0; ++i) {
        if(buf[i] != '\n') continue;
        if(i + 1 < limit && buf[i + 1] == '\n') head = i + 2;
        else if(i + 2 < limit && buf[i + 1] == '\r' && buf[i + 2] == '\n') head = i + 3;
    }
    if(head == 0) return len >= NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE ? -1 : 0;
    *response = NetkitHttpResponse{};
    response->head = {buf, head};
    const char* at = buf;
    const char* end = buf + head;
    bool first = true;
    while(at < end) {
        const char* lf = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* line_end = lf > at && lf[-1] == '\r' ? lf - 1 : lf;
        const char* next = lf + 1;
        if(line_end == at) break; /* the blank line */
        if(first) {
            /* "HTTP/1.x SSS[ reason]" */
            const size_t n = static_cast<size_t>(line_end - at);
            if(n < 12 || memcmp(at, "HTTP/1.", 7) != 0 || !isdigit(static_cast<unsigned char>(at[7])) || at[8] != ' ' ||
               !isdigit(static_cast<unsigned char>(at[9])) || !isdigit(static_cast<unsigned char>(at[10])) ||
               !isdigit(static_cast<unsigned char>(at[11])) || (n > 12 && at[12] != ' ') || at[9] == '0') {
                return -1;
            }
            response->status = (at[9] - '0') * 100 + (at[10] - '0') * 10 + (at[11] - '0');
            first = false;
        } else {
            if(*at == ' ' || *at == '\t') return -1; /* folded lines */
            const char* colon = static_cast<const char*>(memchr(at, ':', static_cast<size_t>(line_end - at)));
            if(colon == nullptr || colon == at) return -1;
            const NetkitString name{at, static_cast<size_t>(colon - at)};
            const NetkitString value = trim(colon + 1, line_end);
            if(equals_ignoring_case(name, "Content-Length")) {
                uint64_t length = 0;
                if(!parse_length(value, &length)) return -1;
                if(response->has_length && length != response->content_length) return -1;
                response->has_length = true;
                response->content_length = length;
            }
        }
        at = next;
    }
    if(first) return -1;
    return static_cast<int>(head);
}

void netkit_http_client_set_transport(const char* scheme, const NetkitHttpTransport* transport) {
    if(strlen(scheme) > kMaxSchemeLength) return;
    TransportSlot* free_slot = nullptr;
    for(TransportSlot& slot : g_transports) {
        if(strcmp(slot.scheme, scheme) == 0) {
            free_slot = &slot;
            break;
        }
        if(slot.scheme[0] == '\0' && free_slot == nullptr) free_slot = &slot;
    }
    if(free_slot == nullptr) return;
    if(transport == nullptr) {
        free_slot->scheme[0] = '\0';
        return;
    }
    strcpy(free_slot->scheme, scheme);
    free_slot->transport = *transport;
}

NetkitConnection* netkit_http_get(NetkitManager* mgr, const char* url, const char* user_agent, NetkitHandler fn,
    void* fn_data) {
    NetkitHttpUrl parts;
    if(!netkit_http_url_split(url, 0, &parts)) return nullptr;
    const NetkitHttpTransport* transport = find_transport(parts.scheme);
    if(transport == nullptr) return nullptr;
    const uint16_t port = parts.port != 0 ? parts.port : transport->default_port;
    auto* state = static_cast<ClientState*>(calloc(1, sizeof(ClientState)));
    if(state == nullptr) return nullptr;
    if(parts.host.len >= sizeof(state->host)) {
        free(state);
        return nullptr;
    }
    memcpy(state->host, parts.host.buf, parts.host.len);
    state->transport = transport;
    const char* agent = user_agent != nullptr ? user_agent : "";
    const size_t size = parts.target.len + parts.host_port.len + strlen(agent) + 64;
    state->request = static_cast<char*>(malloc(size));
    char address[96];
    if(state->request == nullptr) {
        free(state);
        return nullptr;
    }
    state->request_length = static_cast<size_t>(snprintf(state->request, size,
        "GET %.*s HTTP/1.0\r\nHost: %.*s\r\nUser-Agent: %s\r\nAccept: */*\r\n\r\n", static_cast<int>(parts.target.len),
        parts.target.buf, static_cast<int>(parts.host_port.len), parts.host_port.buf, agent));
    snprintf(address, sizeof(address), "tcp://%s:%u", state->host, static_cast<unsigned>(port));
    NetkitConnection* c = netkit_connect(mgr, address, fn, fn_data);
    if(c == nullptr) {
        free(state->request);
        free(state);
        return nullptr;
    }
    c->protocol_fn = client_protocol;
    c->protocol_state = state;
    return c;
}
