/* The SNTP client's connection: request on connect, one reply read, then closed. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netkit_glue.h"
#include "netkit_i.h"
#include "netkit_sntp.h"

namespace {

// Per-connection state, zeroed at creation and freed on the close event. The nonce is set when the
// request goes out and compared with each reply; `done` marks that an outcome was reported.
struct SntpState {
    uint64_t nonce;
    bool done;
};

void sntp_handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    (void)ev_data;
    (void)fn_data;
    auto* state = static_cast<SntpState*>(c->protocol_state);
    if(state == nullptr) return;
    if(event == NetkitEventConnect) {
        uint8_t packet[NETKIT_SNTP_PACKET_SIZE];
        // Drawn afresh just before sending, so a reply to some earlier request does not match.
        netkit_random(&state->nonce, sizeof(state->nonce));
        netkit_sntp_request(packet, state->nonce);
        if(!netkit_send(c, packet, sizeof(packet))) {
            netkit_call(c, NetkitEventError, const_cast<char*>("cannot send the request"));
            c->is_closing = true;
        }
    } else if(event == NetkitEventRead) {
        // Closing is only requested by a flag, so more datagrams may still arrive; after the first
        // outcome they are discarded unread.
        if(!state->done) {
            int64_t unix_ms = 0;
            const char* error = netkit_sntp_parse(c->recv.buf, c->recv.len, state->nonce, &unix_ms);
            if(error == nullptr) {
                state->done = true;
                c->is_closing = true;
                if(c->fn != nullptr) c->fn(c, NetkitEventSntpTime, &unix_ms, c->fn_data);
            } else if(strcmp(error, "not our request") != 0) {
                /* A stray datagram (an old reply) is not the answer: the wait goes on. */
                state->done = true;
                netkit_call(c, NetkitEventError, const_cast<char*>(error));
                c->is_closing = true;
            }
        }
        // Emptied after every read, since the parser expects a reply at offset 0 and a stray
        // datagram left there would hide the next one.
        netkit_iobuf_del(&c->recv, 0, c->recv.len);
    } else if(event == NetkitEventClose) {
        free(state);
        // Later events then stop at the null check above.
        c->protocol_state = nullptr;
    }
}

} // namespace

NetkitConnection* netkit_sntp_connect(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data) {
    if(url == nullptr || strncmp(url, "udp://", 6) != 0) return nullptr;
    char host[NETKIT_HOST_NAME_MAX + 1];
    uint16_t port = 0;
    if(!netkit_split_url(url, host, sizeof(host), &port)) return nullptr;
    /* The time servers' own port when the address names none. */
    char with_port[NETKIT_HOST_NAME_MAX + 16];
    if(port == 0) {
        snprintf(with_port, sizeof(with_port), "udp://%s:%u", host, NETKIT_SNTP_DEFAULT_PORT);
        url = with_port;
    }
    // Allocated before connecting, so running out of memory leaves no connection to undo. Until it
    // is attached below, this function has to free it.
    auto* state = static_cast<SntpState*>(calloc(1, sizeof(SntpState)));
    if(state == nullptr) return nullptr;
    NetkitConnection* c = netkit_connect(mgr, url, fn, fn_data);
    if(c == nullptr) {
        free(state);
        return nullptr;
    }
    c->protocol_fn = sntp_handler;
    c->protocol_state = state;
    /* A literal address connects inside netkit_connect, before the protocol was attached. */
    if(!c->is_resolving && !c->is_closing && c->fd >= 0) sntp_handler(c, NetkitEventConnect, nullptr, nullptr);
    return c;
}
