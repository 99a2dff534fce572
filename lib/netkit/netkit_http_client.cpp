/* The HTTP/1.0 GET client: the transports and the protocol handler of outbound requests. The
 * readers of outside text (URL, response head) are in netkit_http_client_parse.cpp. */
#include "netkit_http_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netkit_i.h"

namespace {

// Keeps a small table of transports by scheme and runs one GET per connection. netkit_http_get
// checks the URL, writes the whole request text in advance and hangs it, inside a ClientState, on
// the new connection. client_protocol sends that text on connect, passes received bytes to on_read
// and frees the state on close. on_read parses the head once, then leaves the rest to
// deliver_body. Requests keep pointers into the table, so it has to be filled before the first one
// starts.
constexpr size_t kMaxTransports = 4;
constexpr size_t kMaxSchemeLength = 15;

// An empty scheme marks a free slot, so the zero-initialised table starts out empty.
struct TransportSlot {
    char scheme[kMaxSchemeLength + 1];
    NetkitHttpTransport transport;
};

TransportSlot g_transports[kMaxTransports];

const NetkitHttpTransport kPlainTcp = {80, nullptr, nullptr};

// The match is exact and minds case. "http" is answered before the table is searched, so a slot
// registered under that name is not used.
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

/* What the client keeps per request (NetkitConnection::protocol_state). */
struct ClientState {
    char* request; /* sent once the transport is up */
    size_t request_length;
    char host[64];
    // Points at kPlainTcp or into g_transports; it is not a copy.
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

// With 30 bytes remaining and 45 in the buffer, 30 are delivered, 15 are dropped and the
// connection closes.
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
        // The bytes stay in the buffer, and the next read parses the head again from its start.
        if(head == 0) return;
        state->head_done = true;
        state->has_length = response.has_length;
        state->remaining = response.content_length;
        // The views in `response` point into the receive buffer, so the head is deleted only after
        // this event.
        give(c, NetkitEventHttpResponseHead, &response);
        netkit_iobuf_del(&c->recv, 0, static_cast<size_t>(head));
        if(c->is_closing) return;
        // With a Content-Length of 0 no body byte need ever arrive, so deliver_body would not get
        // to close the connection.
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

void netkit_http_client_set_transport(const char* scheme, const NetkitHttpTransport* transport) {
    if(strlen(scheme) > kMaxSchemeLength) return;
    TransportSlot* free_slot = nullptr;
    // The search goes on past a free slot, because the same scheme may sit in a later one. A full
    // table leaves the call without effect.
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
    // The struct is copied, but what `arg` points to has to outlive the requests.
    free_slot->transport = *transport;
}

NetkitConnection* netkit_http_get(NetkitManager* mgr, const char* url, const char* user_agent, NetkitHandler fn,
    void* fn_data) {
    NetkitHttpUrl parts;
    // A default of 0 means "no port written", since the splitter refuses a written 0; the
    // transport's port then applies.
    if(!netkit_http_url_split(url, 0, &parts)) return nullptr;
    const NetkitHttpTransport* transport = find_transport(parts.scheme);
    if(transport == nullptr) return nullptr;
    const uint16_t port = parts.port != 0 ? parts.port : transport->default_port;
    auto* state = static_cast<ClientState*>(calloc(1, sizeof(ClientState)));
    if(state == nullptr) return nullptr;
    // At most 63 characters pass, and calloc has already supplied the NUL behind them.
    if(parts.host.len >= sizeof(state->host)) {
        free(state);
        return nullptr;
    }
    memcpy(state->host, parts.host.buf, parts.host.len);
    state->transport = transport;
    const char* agent = user_agent != nullptr ? user_agent : "";
    // The fixed text takes 52 characters and the NUL one more, so 64 covers both.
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
    // From here the connection owns the state, and the close event frees it; the failure paths
    // above free it themselves.
    c->protocol_state = state;
    return c;
}
