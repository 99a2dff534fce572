/* The DHCP server on the IP stack: one UDP socket bound to the interface, one table. */
#include <cstdlib>
#include <cstring>

#include "dhserv.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/sys.h"
#include "lwip/udp.h"
#include "mivo/core/check.h"

namespace {

// The config is copied by value, but its netif and domain pointers are not followed, so both
// targets must outlive the running server. The table is heap memory owned here; a null table and
// pcb mean stopped.
struct DhcpServer {
    DhcpServerConfig config;
    DhcpServerEntry* table;
    struct udp_pcb* pcb;
};

DhcpServer server = {};

// Works on a half-built server too: a null pcb is skipped, freeing a null table does nothing, and
// clearing the struct makes a second call harmless. That lets dhserv_init use it on each failure
// path.
void release(void) {
    if(server.pcb != nullptr) udp_remove(server.pcb);
    std::free(server.table);
    server = {};
}

// Addresses are read from the interface for each request, whereas the table's addresses were
// computed in dhserv_init; a changed interface address needs a new init.
DhcpServerIdentity identity(void) {
    DhcpServerIdentity id = {};
    id.server = *netif_ip4_addr(server.config.netif);
    id.netmask = *netif_ip4_netmask(server.config.netif);
    id.router = server.config.router;
    id.dns = server.config.dns;
    id.domain = server.config.domain;
    return id;
}

void on_request(void*, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t*, u16_t port) {
    static uint8_t request[DHSERV_MESSAGE_SIZE];
    static uint8_t reply[DHSERV_MESSAGE_SIZE];
    // The copy flattens a chained pbuf. The callback owns p, so it is freed here, ahead of the
    // early returns.
    const u16_t size = pbuf_copy_partial(p, request, sizeof(request), 0);
    pbuf_free(p);
    const DhcpServerIdentity id = identity();
    DhcpServerAnswer answer =
        dhserv_handle(&id, server.table, server.config.max_lease_count, request, size, sys_now(), reply);
    if(answer.size == 0) return;
    struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, DHSERV_MESSAGE_SIZE, PBUF_RAM);
    if(out == nullptr) return;
    pbuf_take(out, reply, DHSERV_MESSAGE_SIZE);
    // Binding waits until a reply buffer exists: without one the entry stays unbound and a
    // repeated Request can claim it.
    if(answer.bind_entry >= 0) std::memcpy(server.table[answer.bind_entry].mac, answer.mac, 6);
    udp_sendto_if(pcb, out, IP_ADDR_BROADCAST, port, server.config.netif);
    pbuf_free(out);
}

} // namespace

bool dhserv_init(const DhcpServerConfig* config) {
    mivo_check(config != nullptr && config->netif != nullptr);
    release();
    server.config = *config;
    server.table = static_cast<DhcpServerEntry*>(std::calloc(config->max_lease_count, sizeof(DhcpServerEntry)));
    // calloc may return null for zero entries, which is not a failure.
    if(server.table == nullptr && config->max_lease_count != 0) {
        release();
        return false;
    }
    dhserv_table_build(server.table, config->max_lease_count, *netif_ip4_addr(config->netif),
        *netif_ip4_netmask(config->netif));
    server.pcb = udp_new();
    if(server.pcb == nullptr) {
        release();
        return false;
    }
    ip_set_option(server.pcb, SOF_BROADCAST);
    udp_bind_netif(server.pcb, config->netif);
    if(udp_bind(server.pcb, IP4_ADDR_ANY, config->port) != ERR_OK) {
        release();
        return false;
    }
    // Registered last, so no request can meet an unfinished table.
    udp_recv(server.pcb, on_request, nullptr);
    return true;
}

void dhserv_deinit(void) {
    release();
}
