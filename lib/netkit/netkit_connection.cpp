/* Connections: creation, sending, closing, and the addresses they are made from. */
#include <cstdlib>
#include <cstring>

#include "lwip/sockets.h"
#include "mivo/core/log.h"
#include "netkit_i.h"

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

void netkit_call(NetkitConnection* c, int event, void* ev_data) {
    if(c->protocol_fn != nullptr) c->protocol_fn(c, event, ev_data, c->protocol_data);
    if(c->fn != nullptr) c->fn(c, event, ev_data, c->fn_data);
}

void netkit_connection_free(NetkitManager* mgr, NetkitConnection* c) {
    for(NetkitConnection** link = &mgr->conns; *link != nullptr; link = &(*link)->next) {
        if(*link == c) {
            *link = c->next;
            break;
        }
    }
    netkit_call(c, NetkitEventClose, nullptr);
    if(c->transport != nullptr) c->transport->free(c);
    if(c->fd >= 0) lwip_close(c->fd);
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
    sa->sin_port = lwip_htons(port);
    sa->sin_addr.s_addr = ip4_addr_get_u32(ip_2_ip4(address));
}

int new_socket(void) {
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(fd >= 0) lwip_fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

} // namespace

bool netkit_parse_url(const char* url, ip_addr_t* address, uint16_t* port) {
    if(url == nullptr) return false;
    const char* sep = strstr(url, "://");
    if(sep == nullptr) return false;
    const char* host = sep + 3;
    const size_t host_length = strcspn(host, ":/");
    char text[16];
    if(host_length == 0 || host_length >= sizeof(text)) return false;
    memcpy(text, host, host_length);
    text[host_length] = '\0';
    if(!ipaddr_aton(text, address)) return false;
    const char* rest = host + host_length;
    if(*rest == ':') {
        char* end = nullptr;
        const unsigned long value = strtoul(rest + 1, &end, 10);
        if(end == rest + 1 || value > 65535 || (*end != '\0' && *end != '/')) return false;
        *port = static_cast<uint16_t>(value);
    } else {
        *port = default_port(url, static_cast<size_t>(sep - url));
        if(*rest != '\0' && *rest != '/') return false;
    }
    return true;
}

NetkitConnection* netkit_listen(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data) {
    ip_addr_t address;
    uint16_t port = 0;
    if(!netkit_parse_url(url, &address, &port)) {
        MIVO_LOG_E(NETKIT_TAG, "Bad listen address: %s", url);
        return nullptr;
    }
    const int fd = new_socket();
    if(fd < 0) return nullptr;
    const int on = 1;
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in sa;
    fill_sockaddr(&sa, &address, port);
    if(lwip_bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 || lwip_listen(fd, 8) != 0) {
        MIVO_LOG_E(NETKIT_TAG, "Cannot listen on %s", url);
        lwip_close(fd);
        return nullptr;
    }
    socklen_t length = sizeof(sa);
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

NetkitConnection* netkit_connect(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data) {
    ip_addr_t address;
    uint16_t port = 0;
    if(!netkit_parse_url(url, &address, &port) || port == 0) {
        MIVO_LOG_E(NETKIT_TAG, "Bad address: %s", url);
        return nullptr;
    }
    const int fd = new_socket();
    if(fd < 0) {
        MIVO_LOG_E(NETKIT_TAG, "No socket for %s", url);
        return nullptr;
    }
    NetkitConnection* c = netkit_connection_alloc(mgr, fd, fn, fn_data);
    if(c == nullptr) {
        lwip_close(fd);
        return nullptr;
    }
    c->is_client = true;
    ip_addr_copy(c->remote_ip, address);
    c->remote_port = port;
    netkit_call(c, NetkitEventOpen, nullptr);
    struct sockaddr_in sa;
    fill_sockaddr(&sa, &address, port);
    const int result = lwip_connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
    if(result == 0) {
        netkit_call(c, NetkitEventConnect, nullptr);
    } else if(errno == EINPROGRESS) {
        c->is_connecting = true;
    } else {
        netkit_call(c, NetkitEventError, const_cast<char*>("connect failed"));
        c->is_closing = true;
    }
    return c;
}

bool netkit_send(NetkitConnection* c, const void* data, size_t length) {
    if(c->is_closing || c->is_draining || c->is_pseudo || c->is_listening) return false;
    return netkit_iobuf_add(&c->send, c->send.len, data, length);
}

void netkit_close_after_send(NetkitConnection* c) {
    c->is_draining = true;
}

void netkit_close(NetkitConnection* c) {
    c->is_closing = true;
}

NetkitConnection* netkit_find(NetkitManager* mgr, unsigned long id) {
    for(NetkitConnection* c = mgr->conns; c != nullptr; c = c->next) {
        if(c->id == id) return c;
    }
    return nullptr;
}

NetkitConnection* netkit_connections(NetkitManager* mgr) {
    return mgr->conns;
}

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
