/* The HTTP protocol handler of accepted connections: requests cut from the receive buffer, the
 * two events per request, keep-alive, 100-continue, the limits, and the reply writer. */
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "netkit_http_i.h"
#include "netkit_i.h"
#include "netkit_printf.h"
#include "netkit_ws_i.h"

namespace {

// Drives a server connection from accept to close. http_protocol creates its state on accept and
// lets process cut requests from the receive buffer, raising a headers and a message event for
// each; polls check the time limits. The state's flags decide what happens next: `detached` stops
// the parsing, an open file holds back the next request, and `close_when_done` ends the connection
// after a delayed reply. Replies read `last_reply` for their Connection header, so it is set
// before a reply is made. Once `ws` is set, reads and polls go to the WebSocket code.
bool same_text(NetkitString a, const char* b) {
    const size_t n = strlen(b);
    if(a.len != n) return false;
    for(size_t i = 0; i < n; ++i) {
        if(tolower(static_cast<unsigned char>(a.buf[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// HTTP/1.1 stays open unless told "close"; HTTP/1.0 closes unless told "keep-alive". The whole
// header value is compared, so a list of options matches neither word.
bool wants_keep_alive(const NetkitHttpMessage* hm) {
    const NetkitString* connection = netkit_http_get_header(hm, "Connection");
    if(connection != nullptr && same_text(*connection, "close")) return false;
    if(hm->proto.len == 8 && hm->proto.buf[7] == '0') {
        return connection != nullptr && same_text(*connection, "keep-alive");
    }
    return true;
}

/* Answers a request the parser refuses (or one that ran out of time), and ends the connection
 * after the reply. */
void refuse(NetkitConnection* c, NetkitHttpConnState* state, int status) {
    // Has to precede the reply, which takes its "Connection: close" line from this flag.
    state->last_reply = true;
    netkit_http_reply(c, status, nullptr, "%s\n", netkit_http_status_text(status));
    // Detached and with no body left, the connection parses nothing more and has no body time
    // limit while the reply goes out.
    state->detached = true;
    state->body_left = 0;
    netkit_iobuf_del(&c->recv, 0, c->recv.len);
    netkit_close_after_send(c);
}

bool ended(const NetkitConnection* c) {
    return c->is_closing || c->is_draining;
}

void give(NetkitConnection* c, int event, NetkitHttpMessage* hm) {
    if(c->fn != nullptr) c->fn(c, event, hm, c->fn_data);
}

bool expects_continue(const NetkitHttpMessage* hm) {
    const NetkitString* expect = netkit_http_get_header(hm, "Expect");
    // A client whose body is already here in full needs no go-ahead.
    return expect != nullptr && same_text(*expect, "100-continue") && hm->body.len < hm->body_length;
}

/* The headers event of a request whose head is whole; false when the handler ended the
 * connection or took it over. */
bool give_headers(NetkitConnection* c, NetkitHttpConnState* state, NetkitHttpMessage* hm) {
    // process parses the same head again on each read until the body is whole; this flag keeps the
    // event from being given twice.
    state->headers_done = true;
    /* The event may take the head out of the buffer (a handler that streams the body does):
     * what the body still lacks is known only now. */
    const bool wants_continue = expects_continue(hm);
    const size_t body_missing = hm->body_length - hm->body.len;
    give(c, NetkitEventHttpHeaders, hm);
    if(ended(c)) return false;
    if(state->detached) {
        // The read event counts this down as the body arrives, and the body time limit runs while
        // it is above 0.
        if(state->ws == nullptr) state->body_left = body_missing;
    } else if(hm->body_length > NETKIT_RECV_LIMIT - hm->head.len) {
        /* A body that cannot be held whole goes to a handler that takes the connection over. */
        refuse(c, state, 413);
        return false;
    }
    /* The handler may have replied already; then the body is not wanted. */
    if(wants_continue && c->send.len == 0) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        netkit_send(c, kContinue, sizeof(kContinue) - 1);
    }
    return !state->detached;
}

/* Handles every complete request in the receive buffer, one after the other. */
void process(NetkitConnection* c, NetkitHttpConnState* state) {
    // An open file stops the loop, so replies leave in the order of the requests. http_protocol
    // calls process again once the file is out.
    while(!state->detached && state->fd == nullptr && !ended(c) && c->recv.len > 0) {
        NetkitHttpMessage hm;
        const int head = netkit_http_parse(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
        if(head < 0) return refuse(c, state, 400);
        if(head == 0) {
            // Still incomplete but already over the limit; the check below catches a head that is
            // complete and too large.
            if(c->recv.len > NETKIT_HTTP_MAX_HEAD_SIZE) refuse(c, state, 431);
            return;
        }
        if(static_cast<size_t>(head) > NETKIT_HTTP_MAX_HEAD_SIZE) return refuse(c, state, 431);
        if(!state->headers_done && !give_headers(c, state, &hm)) return;
        // The request stays in the buffer and is parsed anew when more bytes come.
        if(hm.body.len < hm.body_length) return;
        ++state->requests;
        // The count includes this request, so the one that reaches NETKIT_HTTP_MAX_REQUESTS is the
        // last.
        const bool keep_alive = wants_keep_alive(&hm) && state->requests < NETKIT_HTTP_MAX_REQUESTS;
        // `head` includes blank lines skipped in front of the request, so they are removed with
        // it.
        const size_t used = static_cast<size_t>(head) + hm.body_length;
        state->last_reply = !keep_alive;
        give(c, NetkitEventHttpMessage, &hm);
        state->headers_done = false;
        state->since = netkit_millis();
        // Nothing queued, no file and no close mean that the handler will answer later.
        // current_limit then sets no limit.
        state->awaiting_reply = c->send.len == 0 && state->fd == nullptr && !ended(c) && !c->is_websocket;
        // A handler that took over in the message event has the buffer from here on, so nothing is
        // removed from it.
        if(state->detached) return;
        // Comes after the event, because the views in `hm` point into these bytes.
        netkit_iobuf_del(&c->recv, 0, used);
        if(!keep_alive) {
            // Whatever the client sends after its last request is no longer parsed.
            state->detached = true;
            netkit_iobuf_del(&c->recv, 0, c->recv.len);
            /* A handler that answers later (from a timer, a wake-up) still has its reply to make. */
            if(state->fd != nullptr || state->awaiting_reply) {
                state->close_when_done = true;
            } else {
                netkit_close_after_send(c);
            }
            return;
        }
    }
}

/* What the connection waits for now, and how long it may: 0 when no limit of this layer runs. */
uint64_t current_limit(const NetkitConnection* c, const NetkitHttpConnState* state, int* status) {
    *status = 0;
    if(ended(c) || state->ws != nullptr) return 0;
    if(state->detached) {
        *status = 408;
        // A handler that took over is timed only while body bytes are still due.
        return state->body_left > 0 ? NETKIT_HTTP_BODY_TIMEOUT_MS : 0;
    }
    // The status stays 0: a reply is already on its way, so a stalled client is closed without a
    // 408.
    if(state->fd != nullptr || c->send.len > 0) return NETKIT_HTTP_BODY_TIMEOUT_MS;
    if(state->awaiting_reply) return 0;
    if(state->headers_done) {
        *status = 408;
        return NETKIT_HTTP_BODY_TIMEOUT_MS;
    }
    // Covers a head that has begun and a new connection that has sent nothing yet.
    if(c->recv.len > 0 || state->requests == 0) {
        *status = 408;
        return NETKIT_HTTP_HEAD_TIMEOUT_MS;
    }
    // Between requests the status is 0 as well, so an idle connection ends without a reply.
    return NETKIT_HTTP_IDLE_TIMEOUT_MS;
}

void check_limits(NetkitConnection* c, NetkitHttpConnState* state, uint64_t now) {
    int status = 0;
    const uint64_t limit = current_limit(c, state, &status);
    if(limit == 0 || netkit_elapsed(state->since, now) < limit) return;
    if(status == 0) {
        netkit_close(c);
        return;
    }
    char peer[IP4ADDR_STRLEN_MAX];
    MIVO_LOG_I(NETKIT_TAG, "Request timeout: %s:%u", ip4addr_ntoa_r(ip_2_ip4(&c->remote_ip), peer, sizeof(peer)),
        static_cast<unsigned>(c->remote_port));
    refuse(c, state, status);
}

/* Connections the same peer holds on this server already. */
unsigned peer_connections(const NetkitConnection* c) {
    unsigned count = 0;
    for(const NetkitConnection* other = netkit_connections(c->mgr); other != nullptr; other = other->next) {
        // Counts only live connections of the same server, told by handler and local port, and
        // leaves out the new one. With the maximum already held, the newcomer is the one turned
        // away.
        if(other != c && other->is_accepted && !other->is_closing && other->protocol_fn == c->protocol_fn &&
           other->local_port == c->local_port && ip_addr_cmp(&other->remote_ip, &c->remote_ip)) {
            ++count;
        }
    }
    return count;
}

void http_protocol(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    (void)fn_data;
    // The listening connection carries this handler too but has no request state.
    if(c->is_listening) return;
    if(event == NetkitEventAccept) {
        if(peer_connections(c) >= NETKIT_HTTP_MAX_PER_PEER) {
            char peer[IP4ADDR_STRLEN_MAX];
            MIVO_LOG_W(NETKIT_TAG, "Too many connections from %s", ip4addr_ntoa_r(ip_2_ip4(&c->remote_ip), peer, sizeof(peer)));
            netkit_abort(c);
            return;
        }
        auto* state = static_cast<NetkitHttpConnState*>(calloc(1, sizeof(NetkitHttpConnState)));
        if(state == nullptr) {
            netkit_close(c);
            return;
        }
        // The first head is timed from the accept, since reads restart the wait only after a
        // request was taken or its headers were given.
        state->since = netkit_millis();
        c->protocol_state = state;
        return;
    }
    auto* state = static_cast<NetkitHttpConnState*>(c->protocol_state);
    // True for connections turned away at accept and for events after the close.
    if(state == nullptr) return;
    if(state->ws != nullptr) {
        /* A WebSocket: frames instead of requests. */
        if(event == NetkitEventRead || event == NetkitEventPoll) netkit_ws_on_read(c, state->ws);
        if(event == NetkitEventClose) {
            netkit_ws_free(state->ws);
            free(state);
            c->protocol_state = nullptr;
        }
        return;
    }
    switch(event) {
    case NetkitEventRead: {
        const size_t count = *static_cast<const size_t*>(ev_data);
        if(state->detached) {
            // Stops at 0 instead of wrapping: with 100 bytes left, a read of 140 leaves 0.
            state->body_left -= count < state->body_left ? count : state->body_left;
            state->since = netkit_millis();
            break;
        }
        /* A body's bytes, or the first bytes of a head, restart the wait; later bytes of a
         * head do not: it has to be whole in time. */
        if(state->headers_done || (state->requests > 0 && c->recv.len == count)) state->since = netkit_millis();
        process(c, state);
        break;
    }
    case NetkitEventWrite:
    case NetkitEventPoll:
        if(event == NetkitEventWrite) {
            state->since = netkit_millis();
            // Bytes went out, so the delayed reply has begun and the write limit applies again.
            state->awaiting_reply = false;
        }
        if(state->fd != nullptr) {
            netkit_http_file_refill(c, state);
            if(state->fd == nullptr) {
                if(state->close_when_done) {
                    netkit_close_after_send(c);
                } else {
                    // Requests that came in during the file are already in the buffer, and no new
                    // read may come to start them.
                    process(c, state);
                }
            }
        } else if(state->close_when_done && !state->awaiting_reply) {
            // The delayed last reply has started to leave, so the connection can end once the rest
            // is sent.
            netkit_close_after_send(c);
        }
        if(event == NetkitEventPoll) check_limits(c, state, *static_cast<const uint64_t*>(ev_data));
        break;
    case NetkitEventClose:
        // A connection that ends in the middle of a file still has it open.
        if(state->fd != nullptr) state->fs->close(state->fd);
        free(state);
        c->protocol_state = nullptr;
        break;
    default: break;
    }
}

void put_into(char ch, void* context) {
    auto* io = static_cast<NetkitIobuf*>(context);
    netkit_iobuf_add(io, io->len, &ch, 1);
}

} // namespace

NetkitHttpConnState* netkit_http_state(NetkitConnection* c) {
    return static_cast<NetkitHttpConnState*>(c->protocol_state);
}

const char* netkit_http_connection_header(const NetkitConnection* c) {
    const auto* state = static_cast<const NetkitHttpConnState*>(c->protocol_state);
    return state != nullptr && state->last_reply && state->ws == nullptr ? "Connection: close\r\n" : "";
}

NetkitConnection* netkit_http_listen(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data) {
    NetkitConnection* c = netkit_listen(mgr, url, fn, fn_data);
    if(c != nullptr) c->protocol_fn = http_protocol;
    return c;
}

void netkit_http_detach(NetkitConnection* c) {
    NetkitHttpConnState* state = netkit_http_state(c);
    if(state != nullptr) state->detached = true;
}

bool netkit_http_is_detached(const NetkitConnection* c) {
    const auto* state = static_cast<const NetkitHttpConnState*>(c->protocol_state);
    // A connection without state, as after its close, counts as detached.
    return state == nullptr || state->detached;
}

const char* netkit_http_status_text(int status) {
    struct Reason {
        int status;
        const char* text;
    };
    static const Reason reasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {204, "No Content"},
        {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"}, {411, "Length Required"},
        {413, "Payload Too Large"}, {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {503, "Service Unavailable"},
    };
    for(const Reason& r : reasons) {
        if(r.status == status) return r.text;
    }
    // An unknown status gives an empty text and not NULL, so it can be printed with "%s".
    return "";
}

void netkit_http_reply(NetkitConnection* c, int status, const char* headers, const char* body_format, ...) {
    NetkitIobuf body = {};
    // The body is written to its own buffer first, because its length has to stand in the head
    // before it.
    if(body_format != nullptr) {
        va_list ap;
        va_start(ap, body_format);
        netkit_vxprintf(put_into, &body, body_format, ap);
        va_end(ap);
    }
    // `headers` is pasted in as it is, so each of its lines has to end with CR LF.
    netkit_printf(c, "HTTP/1.1 %d %s\r\n%s%sContent-Length: %lu\r\n\r\n", status, netkit_http_status_text(status),
        headers != nullptr ? headers : "", netkit_http_connection_header(c), static_cast<unsigned long>(body.len));
    if(body.len > 0) netkit_send(c, body.buf, body.len);
    netkit_iobuf_free(&body);
}
