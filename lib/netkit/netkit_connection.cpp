/* Connections: creation, sending, closing, and the addresses they are made from. */
#include <cstdlib>
#include <cstring>

#include "lwip/api.h"
// The header declares this function without C linkage, which would clash with the extern "C"
// declaration further down. Renaming it for the length of the include leaves the real name free.
#define lwip_socket_dbg_get_socket lwip_socket_dbg_get_socket_cxx
#include "lwip/priv/sockets_priv.h"
#undef lwip_socket_dbg_get_socket
#include "lwip/sockets.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "netkit_i.h"

// Puts a zeroed connection at the head of the manager's list, so its flags start false and no
// protocol handler or transport is set. The connection owns `fd` only once this succeeds: on null
// the caller still has to close it. An `fd` of -1 means no socket yet.
NetkitConnection* netkit_connection_alloc(NetkitManager* mgr, int fd, NetkitHandler fn, void* fn_data) {
    auto* c = static_cast<NetkitConnection*>(calloc(1, sizeof(NetkitConnection)));
    if(c == nullptr) return nullptr;
    c->mgr = mgr;
    c->id = ++mgr->next_id;
    c->fd = fd;
    c->fn = fn;
    c->fn_data = fn_data;
    c->next = mgr->conns;
    mgr->conns = c;
    return c;
}

// The protocol layer gets the event before the user's handler, and `fn` is read after that call,
// so a change made there counts. `c` has to outlive both calls; netkit_close keeps to this by only
// setting a flag.
void netkit_call(NetkitConnection* c, int event, void* ev_data) {
    if(c->protocol_fn != nullptr) c->protocol_fn(c, event, ev_data, c->protocol_data);
    if(c->fn != nullptr) c->fn(c, event, ev_data, c->fn_data);
}

/* The stack declares it outside its C linkage block. */
extern "C" struct lwip_sock* lwip_socket_dbg_get_socket(int fd);

namespace {

/* The socket interface has no reset: the connection's own control block is aborted under the
 * core lock, and the close that follows finds nothing left to shut. */
void reset_socket(int fd) {
    // The control block belongs to the stack, so the lookup, the state check and the abort share
    // one hold of the lock; otherwise the block could vanish between check and abort.
    LOCK_TCPIP_CORE();
    struct lwip_sock* sock = lwip_socket_dbg_get_socket(fd);
    struct netconn* conn = sock != nullptr ? sock->conn : nullptr;
    // The type is tested before `pcb.tcp` is read because the block pointers share a union. The
    // pointer is null once the TCP connection is gone, and tcp_abort must not be given a listening
    // block.
    if(conn != nullptr && NETCONNTYPE_GROUP(netconn_type(conn)) == NETCONN_TCP && conn->pcb.tcp != nullptr &&
       conn->pcb.tcp->state != LISTEN) {
        tcp_abort(conn->pcb.tcp);
    }
    UNLOCK_TCPIP_CORE();
}

} // namespace

// The order matters. The connection leaves the list first, so a Close handler that walks the list
// or calls netkit_find no longer meets it, while its socket, buffers and transport still exist
// during the event. The transport is freed before the socket closes. Afterwards `c` is dangling.
void netkit_connection_free(NetkitManager* mgr, NetkitConnection* c) {
    for(NetkitConnection** link = &mgr->conns; *link != nullptr; link = &(*link)->next) {
        if(*link == c) {
            *link = c->next;
            break;
        }
    }
    netkit_call(c, NetkitEventClose, nullptr);
    if(c->resolver != nullptr) netkit_resolve_cancel(c->resolver);
    if(c->transport != nullptr) c->transport->free(c);
    if(c->fd >= 0) {
        if(c->is_aborting && !c->is_udp) reset_socket(c->fd);
        lwip_close(c->fd);
    }
    netkit_iobuf_free(&c->recv);
    netkit_iobuf_free(&c->send);
    free(c);
}

namespace {

uint16_t default_port(const char* scheme, size_t length) {
    struct Known {
        const char* name;
        uint16_t port;
    };
    static const Known known[] = {
        {"http", 80}, {"ws", 80}, {"https", 443}, {"wss", 443}, {"mqtt", 1883}, {"mqtts", 8883},
    };
    for(const Known& k : known) {
        if(strlen(k.name) == length && strncmp(k.name, scheme, length) == 0) return k.port;
    }
    return 0;
}

void fill_sockaddr(struct sockaddr_in* sa, const ip_addr_t* address, uint16_t port) {
    memset(sa, 0, sizeof(*sa));
    sa->sin_len = sizeof(*sa);
    sa->sin_family = AF_INET;
    // The port comes in host order and is swapped here; the address is already in network order
    // and is copied as it is.
    sa->sin_port = lwip_htons(port);
    sa->sin_addr.s_addr = ip4_addr_get_u32(ip_2_ip4(address));
}

int new_stream_socket(void) {
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(fd >= 0) lwip_fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

} // namespace

bool netkit_url_is_udp(const char* url) {
    return url != nullptr && strncmp(url, "udp://", 6) == 0;
}

bool netkit_split_url(const char* url, char* host, size_t host_size, uint16_t* port) {
    if(url == nullptr) return false;
    const char* sep = strstr(url, "://");
    if(sep == nullptr) return false;
    const char* text = sep + 3;
    const size_t host_length = strcspn(text, ":/");
    if(host_length == 0 || host_length >= host_size) return false;
    for(size_t i = 0; i < host_length; i++) {
        const char ch = text[i];
        const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                             ch == '-' || ch == '.';
        if(!allowed) return false;
    }
    memcpy(host, text, host_length);
    host[host_length] = '\0';
    /* A name's last label is never all digits: such a host is a dotted quad or nothing. */
    const char* last_label = strrchr(host, '.');
    last_label = last_label == nullptr ? host : last_label + 1;
    if(strspn(last_label, "0123456789") == strlen(last_label)) {
        ip_addr_t literal;
        if(!ipaddr_aton(host, &literal)) return false;
    }
    const char* rest = text + host_length;
    if(*rest == ':') {
        char* end = nullptr;
        // strtoul would skip blanks and accept a sign, so the first character must be a digit; a
        // bare ":" fails here too.
        if(rest[1] < '0' || rest[1] > '9') return false;
        const unsigned long value = strtoul(rest + 1, &end, 10);
        // A number too long for strtoul comes back as its maximum and fails the range test. "80x"
        // stops at the 'x' and is refused.
        if(value > 65535 || (*end != '\0' && *end != '/')) return false;
        *port = static_cast<uint16_t>(value);
    } else {
        *port = default_port(url, static_cast<size_t>(sep - url));
        if(*rest != '\0' && *rest != '/') return false;
    }
    return true;
}

bool netkit_parse_url(const char* url, ip_addr_t* address, uint16_t* port) {
    char text[16];
    if(!netkit_split_url(url, text, sizeof(text), port)) return false;
    return ipaddr_aton(text, address) != 0;
}

// Takes numeric addresses only. The socket belongs to this function until the allocation succeeds,
// so earlier failures close it. The Open event runs before the return, when the caller does not
// have the pointer yet.
NetkitConnection* netkit_listen(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data) {
    ip_addr_t address;
    uint16_t port = 0;
    if(!netkit_parse_url(url, &address, &port)) {
        MIVO_LOG_E(NETKIT_TAG, "Bad listen address: %s", url);
        return nullptr;
    }
    const int fd = new_stream_socket();
    if(fd < 0) return nullptr;
    const int on = 1;
    // Lets the port be bound again while connections of an earlier listener linger in TIME_WAIT.
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in sa;
    fill_sockaddr(&sa, &address, port);
    if(lwip_bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 || lwip_listen(fd, 8) != 0) {
        MIVO_LOG_E(NETKIT_TAG, "Cannot listen on %s", url);
        lwip_close(fd);
        return nullptr;
    }
    socklen_t length = sizeof(sa);
    // With port 0 the stack picks one, so the port actually bound is read back for local_port.
    lwip_getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length);
    NetkitConnection* c = netkit_connection_alloc(mgr, fd, fn, fn_data);
    if(c == nullptr) {
        lwip_close(fd);
        return nullptr;
    }
    c->is_listening = true;
    ip_addr_copy(c->local_ip, address);
    c->local_port = lwip_ntohs(sa.sin_port);
    netkit_call(c, NetkitEventOpen, nullptr);
    return c;
}

/* A datagram client's source port from the dynamic range at random, so an off-path sender
 * cannot guess where the answer goes (the stack's own choice counts up by one). A port in use
 * is tried again elsewhere; after a few misses the stack's choice stands. */
static void bind_random_port(int fd) {
    constexpr uint16_t kFirst = 49152;
    constexpr uint32_t kCount = 65536 - kFirst;
    for(int attempt = 0; attempt < 8; attempt++) {
        uint16_t pick = 0;
        netkit_random(&pick, sizeof(pick));
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        // kCount is 16384, so a pick of 20000 leaves 3616 and gives port 52768. 65536 is a
        // multiple of 16384, so the remainder favours no port.
        sa.sin_port = lwip_htons(static_cast<uint16_t>(kFirst + pick % kCount));
        sa.sin_addr.s_addr = PP_HTONL(INADDR_ANY);
        if(lwip_bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) == 0) return;
    }
}

// Needs is_udp and remote_port set beforehand. A negative `fd` makes it open a socket itself.
// Failure is an Error event followed by is_closing; nothing is freed, so `c` stays valid for the
// caller.
void netkit_connection_start(NetkitConnection* c, const ip_addr_t* address, int fd) {
    c->is_resolving = false;
    c->is_connecting = false;
    ip_addr_copy(c->remote_ip, *address);
    if(fd < 0) fd = lwip_socket(AF_INET, c->is_udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if(fd < 0) {
        netkit_call(c, NetkitEventError, const_cast<char*>("no socket"));
        c->is_closing = true;
        return;
    }
    lwip_fcntl(fd, F_SETFL, O_NONBLOCK);
    c->fd = fd;
    struct sockaddr_in sa;
    if(c->is_udp) bind_random_port(fd);
    fill_sockaddr(&sa, address, c->remote_port);
    // A datagram connect only fixes the peer and returns at once; a TCP handshake on this
    // non-blocking socket normally reports EINPROGRESS, and then no Connect event is raised here.
    const int result = lwip_connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
    if(result == 0) {
        socklen_t length = sizeof(sa);
        lwip_getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length);
        c->local_port = lwip_ntohs(sa.sin_port);
        ip_addr_set_ip4_u32(&c->local_ip, sa.sin_addr.s_addr);
        netkit_call(c, NetkitEventConnect, nullptr);
        /* A datagram connection sends what waited at once. */
        if(c->is_udp && c->send.len > 0) {
            lwip_send(fd, c->send.buf, c->send.len, 0);
            netkit_iobuf_del(&c->send, 0, c->send.len);
        }
    } else if(errno == EINPROGRESS) {
        c->is_connecting = true;
    } else {
        netkit_call(c, NetkitEventError, const_cast<char*>("connect failed"));
        c->is_closing = true;
    }
}

NetkitConnection* netkit_connect(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data) {
    char host[NETKIT_HOST_NAME_MAX + 1];
    uint16_t port = 0;
    if(!netkit_split_url(url, host, sizeof(host), &port) || port == 0) {
        MIVO_LOG_E(NETKIT_TAG, "Bad address: %s", url);
        return nullptr;
    }
    ip_addr_t address;
    const bool is_literal = ipaddr_aton(host, &address) != 0;
    const bool is_udp = netkit_url_is_udp(url);
    /* For an address the socket is taken now, so that a caller learns of an exhausted stack
     * from the result rather than from an event after the fact. */
    int fd = -1;
    if(is_literal) {
        fd = lwip_socket(AF_INET, is_udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        if(fd < 0) return nullptr;
    }
    // Made with fd -1 even when a socket is in hand: a datagram sent from the Open handler is
    // therefore buffered, and goes out in netkit_connection_start.
    NetkitConnection* c = netkit_connection_alloc(mgr, -1, fn, fn_data);
    if(c == nullptr) {
        if(fd >= 0) lwip_close(fd);
        return nullptr;
    }
    c->is_client = true;
    c->is_udp = is_udp;
    c->remote_port = port;
    netkit_call(c, NetkitEventOpen, nullptr);
    if(is_literal) {
        netkit_connection_start(c, &address, fd);
        return c;
    }
    /* Held as connecting while the name resolves, so a close after send waits for it. */
    c->is_resolving = true;
    c->is_connecting = true;
    if(netkit_resolve_for(c, host) == nullptr) {
        netkit_call(c, NetkitEventError, const_cast<char*>("name not resolved"));
        c->is_closing = true;
    }
    return c;
}

// For a stream, true means queued, not delivered. Refusing data while draining keeps the send
// buffer from growing again.
bool netkit_send(NetkitConnection* c, const void* data, size_t length) {
    if(c->is_closing || c->is_draining || c->is_pseudo || c->is_listening) return false;
    if(c->is_udp && c->fd >= 0) {
        /* One datagram, now: the buffer would merge it with the next. */
        return lwip_send(c->fd, data, length, 0) == static_cast<ssize_t>(length);
    }
    return netkit_iobuf_add(&c->send, c->send.len, data, length);
}

void netkit_close_after_send(NetkitConnection* c) {
    // Stamped on the first call only, so repeated calls do not restart the drain's clock.
    if(!c->is_draining) c->drain_progress = netkit_millis();
    c->is_draining = true;
}

void netkit_close(NetkitConnection* c) {
    c->is_closing = true;
}

// Takes effect in netkit_connection_free, which then resets a TCP socket before closing it; a
// datagram socket is just closed.
void netkit_abort(NetkitConnection* c) {
    c->is_aborting = true;
    c->is_closing = true;
}

// An id can be kept where a pointer cannot: once the connection is freed, the lookup gives null.
NetkitConnection* netkit_find(NetkitManager* mgr, unsigned long id) {
    for(NetkitConnection* c = mgr->conns; c != nullptr; c = c->next) {
        if(c->id == id) return c;
    }
    return nullptr;
}

NetkitConnection* netkit_connections(NetkitManager* mgr) {
    return mgr->conns;
}

// A negative result with `would_block` set means try later, without it a real failure. On a
// stream, 0 means the peer has closed its side.
long netkit_socket_recv(int fd, void* buffer, size_t length, bool* would_block) {
    const ssize_t n = lwip_recv(fd, buffer, length, MSG_DONTWAIT);
    *would_block = n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
    return static_cast<long>(n);
}

long netkit_socket_send(int fd, const void* data, size_t length, bool* would_block) {
    const ssize_t n = lwip_send(fd, data, length, MSG_DONTWAIT);
    *would_block = n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
    return static_cast<long>(n);
}

bool netkit_is_address(const char* text) {
    ip_addr_t address;
    return ipaddr_aton(text, &address) != 0;
}
