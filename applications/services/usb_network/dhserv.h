/* A minimal DHCP server for the computer on the USB cable: a fixed table of leases that never
 * expire, answered on UDP port 67 of one interface. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lwip/ip4_addr.h"

struct netif;

#define DHSERV_PORT 67
/* A request is copied into a buffer of this size (longer ones are cut); answers have this size. */
#define DHSERV_MESSAGE_SIZE 516
#define DHSERV_LEASE_TIME_S 86400u
/* An offered entry is held for the client it was offered to this long, so that two clients that
 * discover at once are not offered the same address. */
#define DHSERV_OFFER_HOLD_MS 10000u

typedef struct {
    struct netif* netif;
    ip4_addr_t router; /* 0: not announced */
    uint16_t port;
    ip4_addr_t dns; /* 0: not announced */
    const char* domain; /* NULL: not announced */
    uint8_t max_lease_count;
} DhcpServerConfig;

typedef struct {
    uint8_t mac[6]; /* all zero: free */
    ip4_addr_t addr; /* 0: outside the interface's subnet, never offered */
    uint32_t lease_time_s;
    uint8_t offered_mac[6]; /* the client this entry was last offered to */
    uint32_t offered_until_ms;
} DhcpServerEntry;

/* Starts (or restarts, with a fresh table) the server; false when it cannot (nothing kept). Runs
 * on the IP stack's thread or under its core lock. */
bool dhserv_init(const DhcpServerConfig* config);
void dhserv_deinit(void);

/* ---- The server's logic, without the stack (tests) ---- */

/* What a server answers with, beside its table. */
typedef struct {
    ip4_addr_t server; /* the interface's address */
    ip4_addr_t netmask;
    ip4_addr_t router;
    ip4_addr_t dns;
    const char* domain;
} DhcpServerIdentity;

/* Entry i gets the server's address + i + 1, unless that leaves the subnet or is its network or
 * broadcast address. */
void dhserv_table_build(DhcpServerEntry* table, uint8_t count, ip4_addr_t server, ip4_addr_t netmask);

typedef struct {
    size_t size; /* of the answer in `reply`; 0: no answer */
    int bind_entry; /* the entry to bind to `mac` once the answer is sent; -1: none */
    uint8_t mac[6];
} DhcpServerAnswer;

/* Handles one request of `size` bytes at time `now_ms`; the answer goes into `reply`. Entries a
 * Request frees are freed at once; the binding of an Ack is left to the caller. */
DhcpServerAnswer dhserv_handle(const DhcpServerIdentity* identity, DhcpServerEntry* table, uint8_t count,
    const uint8_t* request, size_t size, uint32_t now_ms, uint8_t reply[DHSERV_MESSAGE_SIZE]);
