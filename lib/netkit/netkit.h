/* The networking library's event manager over the IP stack's socket interface.
 *
 * One manager belongs to one thread, which calls netkit_poll in a loop; every handler runs on
 * that thread. A connection is a listener, an accepted connection, an outbound connection or a
 * pseudo-connection (no socket) that only receives wake-ups. Other threads never touch a
 * connection: they hand it data through the manager's wake-up channel (netkit_wakeup), which
 * arrives as NetkitEventWakeup on the manager's thread.
 *
 * The manager's thread must be prepared for the stack (network_init_current_thread). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lwip/ip_addr.h"
#include "netkit_str.h"

struct NetkitManager;
struct NetkitConnection;
struct NetkitTimer;

/* Events, with what their ev_data points to. */
typedef enum {
    NetkitEventError, /* const char* error text; NetkitEventClose follows */
    NetkitEventOpen, /* none: the connection was just created */
    NetkitEventPoll, /* const uint64_t* now (ms): once per poll for every connection */
    NetkitEventConnect, /* none: an outbound connection is established */
    NetkitEventAccept, /* none: a listener accepted this connection */
    NetkitEventRead, /* const size_t* bytes added to the receive buffer */
    NetkitEventWrite, /* const size_t* bytes taken from the send buffer by the stack */
    NetkitEventClose, /* none: the connection is about to be freed */
    NetkitEventWakeup, /* const NetkitString* data handed over by netkit_wakeup */
    NetkitEventUser, /* first event number free for protocols built on the manager */
} NetkitEvent;

typedef void (*NetkitHandler)(NetkitConnection* c, int event, void* ev_data, void* fn_data);

/* A layer between a connection's socket and its buffers (TLS): it moves the socket's bytes into
 * `recv` and the bytes of `send` onto the socket in its own form. Runs on the manager's thread. */
typedef struct {
    void (*read)(NetkitConnection* c); /* the socket is readable, or has_pending said so */
    void (*write)(NetkitConnection* c); /* the socket is writable */
    bool (*wants_write)(const NetkitConnection* c); /* has bytes for the socket */
    bool (*has_pending)(const NetkitConnection* c); /* has bytes for `recv` without socket activity */
    void (*free)(NetkitConnection* c); /* after NetkitEventClose */
} NetkitTransport;

/* A byte buffer that grows as needed. */
typedef struct {
    uint8_t* buf;
    size_t size; /* allocated */
    size_t len; /* used */
} NetkitIobuf;


/* Size of the per-connection user area: eight pointers (32 bytes on the device, 64 on a 64-bit
 * host), so a record of callbacks and a context fits whatever the pointer size. */
#define NETKIT_CONNECTION_DATA_SIZE (8 * sizeof(void*))
/* A connection stops reading while its receive buffer holds this much; the peer is then held
 * back by TCP's window until the handler takes bytes out. */
#define NETKIT_RECV_LIMIT (32 * 1024)
/* Wake-ups waiting for the manager's thread; a further one is refused. */
#define NETKIT_WAKEUP_QUEUE_LENGTH 32
/* Largest data of one wake-up. */
#define NETKIT_WAKEUP_MAX_SIZE 4096
/* How long netkit_connect waits for a host name's address. */
#define NETKIT_RESOLVE_TIMEOUT_MS 10000
/* Longest host name, without the terminator. */
#define NETKIT_HOST_NAME_MAX 253
/* How long an accepted connection that closes after its send buffer went out keeps reading
 * (and dropping) what its peer still sends, waiting for the peer's own close. Closing a socket
 * with unread bytes resets the connection, and a reset makes the peer's stack throw away what
 * it had received but not yet read: the last reply would be lost. */
#define NETKIT_LINGER_MS 2000
/* A connection closing after its send buffer went out is closed anyway once the peer has taken
 * none of it for this long: a peer that stops reading cannot hold it. */
#define NETKIT_DRAIN_TIMEOUT_MS 30000

struct NetkitConnection {
    NetkitConnection* next;
    NetkitManager* mgr;
    unsigned long id; /* unique within the manager, never 0 */
    int fd; /* the stack's socket, -1 for a pseudo-connection */
    ip_addr_t local_ip;
    uint16_t local_port;
    ip_addr_t remote_ip;
    uint16_t remote_port;
    NetkitIobuf recv;
    NetkitIobuf send;
    NetkitHandler fn;
    void* fn_data;
    NetkitHandler protocol_fn; /* a protocol's own handler, called before fn */
    void* protocol_data;
    void* protocol_state; /* the protocol's own record of this connection */
    alignas(void*) uint8_t data[NETKIT_CONNECTION_DATA_SIZE]; /* user area, zeroed at creation */
    bool is_listening;
    bool is_accepted;
    bool is_client;
    bool is_connecting;
    bool is_pseudo;
    bool is_closing; /* freed at the end of this poll */
    bool is_draining; /* closed once the send buffer is empty */
    bool is_lingering; /* accepted and draining: sent everything and its FIN, drops what it reads */
    bool is_aborting; /* closed with a reset instead of a FIN */
    bool is_websocket; /* set by the WebSocket layer once the handshake is answered */
    bool is_udp; /* a datagram socket */
    bool is_resolving; /* waiting for the host name's address; no socket yet */
    NetkitConnection* resolver; /* the name query it waits for, while is_resolving */
    uint64_t linger_until; /* while is_lingering: closed then at the latest */
    uint64_t drain_progress; /* while is_draining: when the peer last took bytes (or it began) */
    const NetkitTransport* transport; /* NULL: plain bytes */
    void* transport_state;
};

typedef enum {
    NetkitTimerRepeat = 1 << 0, /* fires every period, else once */
    NetkitTimerRunNow = 1 << 1, /* also fires at the first poll after it was added */
} NetkitTimerFlags;

typedef void (*NetkitTimerFn)(void* arg);

/* Prepares a manager; its wake-up channel is opened by netkit_wakeup_init. */
void netkit_manager_init(NetkitManager** mgr);
/* Closes every connection (each gets NetkitEventClose), frees the timers and the manager. */
void netkit_manager_free(NetkitManager* mgr);

/* Waits up to `ms` (shortened to the next timer) for network activity or a wake-up, then runs
 * the timers that are due, the socket work, the poll events and the closing of connections. */
void netkit_poll(NetkitManager* mgr, int ms);

/* Listens on "tcp://ADDR:PORT" (also "http://", "ws://", "mqtt://"); NULL on a bad address or
 * when the stack refuses. */
NetkitConnection* netkit_listen(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data);
/* Starts a connection to "SCHEME://HOST[:PORT][/...]", HOST a dotted quad or a host name;
 * NetkitEventConnect or NetkitEventError follows. A name is first resolved (within
 * NETKIT_RESOLVE_TIMEOUT_MS; the error text is then "name not resolved"), and what is sent
 * meanwhile waits in the send buffer. The scheme "udp" makes a datagram socket: it is connected at
 * once, each netkit_send goes out as one datagram, and each datagram that arrives is one
 * NetkitEventRead. NULL on a malformed address or when no socket is left. */
NetkitConnection* netkit_connect(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data);
/* Appends to the send buffer; false when memory runs out or the connection is closing. */
bool netkit_send(NetkitConnection* c, const void* data, size_t length);
/* Closes after the send buffer went out. An accepted connection then sends its FIN and keeps
 * dropping what its peer sends until the peer closes too, NETKIT_LINGER_MS at most. */
void netkit_close_after_send(NetkitConnection* c);
/* Closes at the end of this poll; what is still unsent is dropped. */
void netkit_close(NetkitConnection* c);
/* Closes at the end of this poll with a reset: the stack forgets the connection at once (no
 * FIN exchange, no TIME-WAIT), for peers that are refused before they were served. */
void netkit_abort(NetkitConnection* c);
/* The connection with this id, or NULL. */
NetkitConnection* netkit_find(NetkitManager* mgr, unsigned long id);
/* The first connection; walk on with ->next. */
NetkitConnection* netkit_connections(NetkitManager* mgr);

/* The outcome of a name lookup: `address` is NULL when the name did not resolve (`error` says
 * why: "not found", "timed out", "no name server", "too many lookups"). Runs on the manager's
 * thread. */
typedef void (*NetkitResolveFn)(const char* host, const ip_addr_t* address, const char* error, void* arg);
/* Looks `host` up through the name servers the stack knows (from the DHCP lease); a dotted quad
 * is its own answer. `fn` runs once, from a later netkit_poll, with the address or with NULL
 * when the servers deny the name or `timeout_ms` passed first. The query is a pseudo-connection:
 * netkit_close on it (or freeing the manager) cancels the query, and `fn` is then not called.
 * NULL, without calling `fn`, when `host` is empty or longer than NETKIT_HOST_NAME_MAX. */
NetkitConnection* netkit_resolve(NetkitManager* mgr, const char* host, uint32_t timeout_ms, NetkitResolveFn fn, void* arg);

/* Timers run on the manager's thread from netkit_poll. A one-shot timer stays allocated after
 * it fired, until netkit_timer_free or netkit_manager_free. */
NetkitTimer* netkit_timer_add(NetkitManager* mgr, uint64_t period_ms, unsigned flags, NetkitTimerFn fn, void* arg);
void netkit_timer_free(NetkitManager* mgr, NetkitTimer* timer);

/* Opens the wake-up channel (a UDP socket on the loopback address that interrupts the wait);
 * false when the stack refuses. */
bool netkit_wakeup_init(NetkitManager* mgr);
/* From any thread: hands `length` bytes to connection `id` as NetkitEventWakeup. Never blocks:
 * false, with a log line, when the channel is not open, the data is too large or the queue is
 * full. A wake-up for a connection that is gone by then is dropped. */
bool netkit_wakeup(NetkitManager* mgr, unsigned long id, const void* data, size_t length);
/* A pseudo-connection that only receives wake-ups (and Open, Poll and Close). */
NetkitConnection* netkit_wakeup_connection(NetkitManager* mgr, NetkitHandler fn, void* fn_data);

/* Buffers. */
bool netkit_iobuf_add(NetkitIobuf* io, size_t offset, const void* data, size_t length);
/* Removes `length` bytes at `offset`. */
void netkit_iobuf_del(NetkitIobuf* io, size_t offset, size_t length);
void netkit_iobuf_free(NetkitIobuf* io);
