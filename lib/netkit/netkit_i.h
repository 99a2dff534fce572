/* The event manager's private parts. */
#pragma once

#include <atomic>

#include "mivo/core/message_queue.h"
#include "netkit.h"

struct NetkitTimer {
    NetkitTimer* next;
    uint64_t period_ms;
    uint64_t expire;
    unsigned flags;
    NetkitTimerFn fn;
    void* arg;
    bool fired; /* a one-shot timer that already ran */
    bool removed; /* unlinked at the end of the poll, so a callback may free any timer */
};

/* One queued wake-up: heap copy of the data, freed by the manager's thread. */
struct NetkitWakeupMessage {
    unsigned long id;
    size_t length;
    uint8_t* data;
};

struct NetkitManager {
    NetkitConnection* conns;
    NetkitTimer* timers;
    unsigned long next_id;
    /* Wake-up channel: messages wait in the queue; one datagram to the manager's own UDP
     * socket interrupts its wait, and `signal_pending` keeps that to one datagram per poll. */
    MivoMessageQueue* wakeup_queue;
    int wakeup_fd;
    uint16_t wakeup_port;
    std::atomic<bool> signal_pending;
};

#define NETKIT_TAG "Netkit"

NetkitConnection* netkit_connection_alloc(NetkitManager* mgr, int fd, NetkitHandler fn, void* fn_data);
/* Calls the protocol handler, then the user handler. */
void netkit_call(NetkitConnection* c, int event, void* ev_data);
void netkit_connection_free(NetkitManager* mgr, NetkitConnection* c);

uint64_t netkit_timers_next_due(NetkitManager* mgr, uint64_t now, uint64_t limit);
void netkit_timers_run(NetkitManager* mgr, uint64_t now);
void netkit_timers_sweep(NetkitManager* mgr);
void netkit_timers_free(NetkitManager* mgr);

/* Takes every queued wake-up and delivers it; on the manager's thread. */
void netkit_wakeup_drain(NetkitManager* mgr);
void netkit_wakeup_free(NetkitManager* mgr);

/* Splits "scheme://host[:port][/...]" into the host text (a name of letters, digits, '-' and
 * '.', or a dotted quad) and the port (the scheme's default when absent; 0 when it has none);
 * false when malformed or the host does not fit `host_size`. */
bool netkit_split_url(const char* url, char* host, size_t host_size, uint16_t* port);
/* True for the scheme "udp". */
bool netkit_url_is_udp(const char* url);
/* Starts connecting to `address` on `fd`, or on a new socket when it is -1. */
void netkit_connection_start(NetkitConnection* c, const ip_addr_t* address, int fd = -1);

/* Resolves `host` for the outbound connection `c` (netkit_connection_start follows, or an error
 * and the close); NULL when the query cannot start. */
NetkitConnection* netkit_resolve_for(NetkitConnection* c, const char* host);
/* Drops a query without calling its function; it is freed at the end of the poll. */
void netkit_resolve_cancel(NetkitConnection* query_connection);

/* Parses "scheme://A.B.C.D[:port]..." into an address and a port (the scheme's default when
 * absent); false for anything else. */
bool netkit_parse_url(const char* url, ip_addr_t* address, uint16_t* port);

/* The socket calls for transports that must not see the stack's socket header: bytes moved,
 * 0 when the peer closed (receive only), -1 on an error; *would_block tells a wait apart. */
long netkit_socket_recv(int fd, void* buffer, size_t length, bool* would_block);
long netkit_socket_send(int fd, const void* data, size_t length, bool* would_block);
/* Whether `text` is an IPv4 address literal. */
bool netkit_is_address(const char* text);
