/* The manager's poll: one wait on every socket, then timers, socket work, poll events and the
 * closing of connections. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "lwip/sockets.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "netkit_i.h"

// Runs the event loop of a connection manager. A poll works out how long it may sleep, waits for
// its sockets in lwip_select, then runs timers, queued wake-ups, socket work and Poll events. The
// socket helpers turn readiness into events sent through netkit_call, or hand reading and writing
// to the connection's transport when it has one. They end a connection by setting is_closing; the
// sweep at the end of the poll frees it, so the list can be walked while handlers run. The struct
// is calloc'ed and built in place, hence the explicit destructor call and free at teardown.
void netkit_manager_init(NetkitManager** mgr) {
    mivo_check(mgr != nullptr);
    void* memory = calloc(1, sizeof(NetkitManager));
    mivo_check(memory != nullptr);
    auto* m = new(memory) NetkitManager();
    m->wakeup_fd = -1;
    *mgr = m;
}

// Connections go first, while the manager's timers and wake-up parts still exist for whatever
// their closing sets off. The loop ends because freeing the head makes mgr->conns point to the
// next one. NULL is accepted.
void netkit_manager_free(NetkitManager* mgr) {
    if(mgr == nullptr) return;
    while(mgr->conns != nullptr) netkit_connection_free(mgr, mgr->conns);
    netkit_timers_free(mgr);
    netkit_wakeup_free(mgr);
    mgr->~NetkitManager();
    free(mgr);
}

namespace {

// Accepts until lwip_accept returns a negative value, so clients that queued up behind one
// readiness signal are all taken in the same poll.
void accept_all(NetkitConnection* listener) {
    for(;;) {
        struct sockaddr_in sa;
        socklen_t length = sizeof(sa);
        const int fd = lwip_accept(listener->fd, reinterpret_cast<struct sockaddr*>(&sa), &length);
        if(fd < 0) return;
        // A blocking socket would stall the whole poll, and with it the other connections, on one
        // slow peer.
        lwip_fcntl(fd, F_SETFL, O_NONBLOCK);
        NetkitConnection* c = netkit_connection_alloc(listener->mgr, fd, listener->fn, listener->fn_data);
        if(c == nullptr) {
            MIVO_LOG_E(NETKIT_TAG, "No memory for an accepted connection");
            lwip_close(fd);
            return;
        }
        c->is_accepted = true;
        c->remote_port = lwip_ntohs(sa.sin_port);
        ip_addr_set_ip4_u32(&c->remote_ip, sa.sin_addr.s_addr);
        // lwip_getsockname reads the length as the room available and overwrites it, so it is set
        // again after the accept call used it.
        length = sizeof(sa);
        lwip_getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length);
        c->local_port = lwip_ntohs(sa.sin_port);
        ip_addr_set_ip4_u32(&c->local_ip, sa.sin_addr.s_addr);
        /* The listener's protocol (the HTTP server, say) handles its accepted connections too. */
        c->protocol_fn = listener->protocol_fn;
        c->protocol_data = listener->protocol_data;
        // Open and Accept go out after the addresses and the protocol handler are in place, so
        // handlers can rely on them from the first event.
        netkit_call(c, NetkitEventOpen, nullptr);
        netkit_call(c, NetkitEventAccept, nullptr);
    }
}

// The handler still sees a whole connection during the error event; the flag makes the sweep free
// it later in the poll.
void fail(NetkitConnection* c, const char* text) {
    netkit_call(c, NetkitEventError, const_cast<char*>(text));
    c->is_closing = true;
}

/* A lingering connection reads only to keep its peer's bytes from turning the close into a
 * reset; its peer's close (or an error) ends it. */
void drop_some(NetkitConnection* c) {
    uint8_t scratch[512];
    const ssize_t n = lwip_recv(c->fd, scratch, sizeof(scratch), 0);
    // Zero means the peer closed. Would-block errors leave the connection lingering, as do
    // received bytes, which are simply dropped.
    if(n == 0 || (n < 0 && errno != EWOULDBLOCK && errno != EAGAIN)) c->is_closing = true;
}

// Chooses among three ways to read: discarding for a lingering connection, the transport's own
// reader, or a plain receive of at most 2048 bytes appended to recv.
void read_some(NetkitConnection* c) {
    if(c->is_lingering) {
        drop_some(c);
        return;
    }
    if(c->transport != nullptr) {
        c->transport->read(c);
        return;
    }
    // The chunk never passes the receive limit. With 500 bytes of room left it is 500, and with
    // none the bytes stay in the stack.
    const size_t room = NETKIT_RECV_LIMIT - c->recv.len;
    const size_t chunk = room < 2048 ? room : 2048;
    if(chunk == 0) return;
    if(c->recv.size - c->recv.len < chunk) {
        /* Grow first, then let the stack copy straight into the buffer. */
        if(!netkit_iobuf_add(&c->recv, c->recv.len, nullptr, 0)) return;
        auto* grown = static_cast<uint8_t*>(realloc(c->recv.buf, c->recv.len + chunk));
        if(grown == nullptr) {
            fail(c, "out of memory");
            return;
        }
        c->recv.buf = grown;
        // Capacity grows to exactly what this receive needs: 1000 bytes held and a chunk of 2048
        // give 3048.
        c->recv.size = c->recv.len + chunk;
    }
    const ssize_t n = lwip_recv(c->fd, c->recv.buf + c->recv.len, chunk, 0);
    if(n > 0) {
        c->recv.len += static_cast<size_t>(n);
        // The event carries the count of new bytes only; recv may also hold older bytes that the
        // handler has not consumed.
        size_t count = static_cast<size_t>(n);
        netkit_call(c, NetkitEventRead, &count);
    } else if(n == 0) {
        /* The peer closed its side (for a datagram socket: an empty datagram, nothing). */
        if(!c->is_udp) c->is_closing = true;
    } else if(errno != EWOULDBLOCK && errno != EAGAIN) {
        fail(c, "receive failed");
    }
}

// A socket turns writable whether the connect succeeded or failed, so the pending socket error
// tells which it was.
void finish_connect(NetkitConnection* c) {
    int error = 0;
    socklen_t length = sizeof(error);
    lwip_getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &length);
    c->is_connecting = false;
    if(error != 0) {
        fail(c, "connect failed");
        return;
    }
    struct sockaddr_in sa;
    length = sizeof(sa);
    // The stack picks the local address and port during the connect, so they are read here, before
    // the handler learns of the connection.
    lwip_getsockname(c->fd, reinterpret_cast<struct sockaddr*>(&sa), &length);
    c->local_port = lwip_ntohs(sa.sin_port);
    ip_addr_set_ip4_u32(&c->local_ip, sa.sin_addr.s_addr);
    netkit_call(c, NetkitEventConnect, nullptr);
}

void write_some(NetkitConnection* c) {
    if(c->transport != nullptr) {
        c->transport->write(c);
        return;
    }
    const ssize_t n = lwip_send(c->fd, c->send.buf, c->send.len, 0);
    if(n > 0) {
        // Restarts the drain timeout: a closing connection is given up after a spell without
        // progress, not after a fixed total time.
        c->drain_progress = netkit_millis();
        size_t count = static_cast<size_t>(n);
        // A send may take part of the buffer. The rest moves to the front and goes out on a later
        // poll.
        netkit_iobuf_del(&c->send, 0, count);
        netkit_call(c, NetkitEventWrite, &count);
    } else if(n < 0 && errno != EWOULDBLOCK && errno != EAGAIN) {
        fail(c, "send failed");
    }
}

// A full receive buffer takes the socket out of the wait, which lets the stack's window hold the
// peer back. Listeners and lingering connections store nothing in recv, so the limit does not
// apply to them.
bool wants_read(const NetkitConnection* c) {
    if(c->fd < 0 || c->is_closing || c->is_connecting) return false;
    return c->is_listening || c->is_lingering || c->recv.len < NETKIT_RECV_LIMIT;
}

/* Bytes that still have to reach the socket, in whatever form the transport keeps them. */
bool has_unsent(const NetkitConnection* c) {
    if(c->transport != nullptr) return c->transport->wants_write(c);
    return c->send.len > 0;
}

// Input the transport already holds, which select cannot report because it has left the socket.
bool has_pending(const NetkitConnection* c) {
    return c->transport != nullptr && !c->is_closing && !c->is_connecting && c->transport->has_pending(c);
}

// A pending connect counts as a wish to write, since writability is how its end is noticed. Idle
// connections stay out of the set; a socket with send room would otherwise end each wait at once.
bool wants_write(const NetkitConnection* c) {
    if(c->fd < 0 || c->is_closing || c->is_lingering) return false;
    return c->is_connecting || has_unsent(c);
}

/* Only a plain accepted TCP connection lingers: a peer that connects to us is the one that
 * may still be sending when we are done. */
bool may_linger(const NetkitConnection* c) {
    return c->is_accepted && !c->is_udp && c->transport == nullptr && c->fd >= 0;
}

void start_lingering(NetkitConnection* c, uint64_t now) {
    c->is_lingering = true;
    c->linger_until = now + NETKIT_LINGER_MS;
    netkit_iobuf_free(&c->recv);
    // Closes the sending half only, so the peer sees the end of the data while its own bytes can
    // still be read and dropped. If that fails, the same sweep frees the connection.
    if(lwip_shutdown(c->fd, SHUT_WR) != 0) c->is_closing = true;
}

void sweep_connections(NetkitManager* mgr, uint64_t now) {
    NetkitConnection* c = mgr->conns;
    while(c != nullptr) {
        // Taken before the connection may be freed below.
        NetkitConnection* next = c->next;
        if(c->is_lingering) {
            if(now >= c->linger_until) c->is_closing = true;
        } else if(c->is_draining && !has_unsent(c) && !c->is_connecting) {
            if(may_linger(c) && !c->is_closing) {
                start_lingering(c, now);
            } else {
                c->is_closing = true;
            }
        } else if(c->is_draining && c->transport == nullptr && netkit_elapsed(c->drain_progress, now) >= NETKIT_DRAIN_TIMEOUT_MS) {
            c->is_closing = true;
        }
        if(c->is_closing) netkit_connection_free(mgr, c);
        c = next;
    }
}

} // namespace

void netkit_poll(NetkitManager* mgr, int ms) {
    uint64_t now = netkit_millis();
    const uint64_t limit = ms < 0 ? 0 : static_cast<uint64_t>(ms);
    uint64_t wait = netkit_timers_next_due(mgr, now, limit);
    /* Work that needs no socket event (a connection to close, a queued wake-up) ends the wait. */
    for(NetkitConnection* c = mgr->conns; c != nullptr; c = c->next) {
        if(c->is_lingering) {
            // The wait shrinks to the nearest linger deadline. With now 4800, a deadline of 5000
            // and a wait of 1000, it becomes 200.
            const uint64_t until = c->linger_until > now ? c->linger_until - now : 0;
            if(until < wait) wait = until;
        } else if(c->is_closing || (c->is_draining && !has_unsent(c)) || has_pending(c)) {
            wait = 0;
        }
    }
    if(mgr->wakeup_queue != nullptr && mivo_message_queue_get_count(mgr->wakeup_queue) > 0) wait = 0;

    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int max_fd = -1;
    for(NetkitConnection* c = mgr->conns; c != nullptr; c = c->next) {
        if(wants_read(c)) FD_SET(c->fd, &readable);
        if(wants_write(c)) FD_SET(c->fd, &writable);
        if((wants_read(c) || wants_write(c)) && c->fd > max_fd) max_fd = c->fd;
    }
    if(mgr->wakeup_fd >= 0) {
        FD_SET(mgr->wakeup_fd, &readable);
        if(mgr->wakeup_fd > max_fd) max_fd = mgr->wakeup_fd;
    }
    int ready = 0;
    if(max_fd >= 0) {
        struct timeval tv;
        tv.tv_sec = static_cast<long>(wait / 1000);
        // The remainder becomes microseconds: a wait of 2500 ms is 2 s and 500000 us.
        tv.tv_usec = static_cast<long>((wait % 1000) * 1000);
        ready = lwip_select(max_fd + 1, &readable, &writable, nullptr, &tv);
    } else if(wait > 0) {
        /* Nothing to watch: the wait is just the timeout. */
        mivo_delay_ms(static_cast<uint32_t>(wait));
    }
    // After a failed select the sets have no defined content; cleared, they cannot send the code
    // below to sockets that are not ready.
    if(ready < 0) {
        FD_ZERO(&readable);
        FD_ZERO(&writable);
    }

    // The wait may have taken long, so timers, Poll events and the sweep get a fresh time.
    now = netkit_millis();
    netkit_timers_run(mgr, now);

    if(mgr->wakeup_fd >= 0 && FD_ISSET(mgr->wakeup_fd, &readable)) {
        uint8_t byte[16];
        // Empties the wake-up socket; leftover bytes would keep it readable and end the next wait
        // at once.
        while(lwip_recv(mgr->wakeup_fd, byte, sizeof(byte), MSG_DONTWAIT) > 0) {
        }
    }
    // Runs even when the wake-up socket was not readable, because a queued message alone also cuts
    // the wait to zero.
    netkit_wakeup_drain(mgr);

    for(NetkitConnection* c = mgr->conns; c != nullptr; c = c->next) {
        if(c->fd < 0 || c->is_closing) continue;
        if(FD_ISSET(c->fd, &readable) || has_pending(c)) {
            if(c->is_listening) {
                accept_all(c);
            } else {
                read_some(c);
            }
        }
        // Checked again because the read, or a handler it called, may have marked the connection.
        if(c->is_closing) continue;
        if(FD_ISSET(c->fd, &writable)) {
            if(c->is_connecting) {
                finish_connect(c);
            } else if(has_unsent(c)) {
                write_some(c);
            }
        }
    }
    // Poll events also reach connections already marked as closing, since the sweep comes after
    // them.
    for(NetkitConnection* c = mgr->conns; c != nullptr; c = c->next) {
        netkit_call(c, NetkitEventPoll, &now);
    }
    sweep_connections(mgr, now);
    netkit_timers_sweep(mgr);
}
