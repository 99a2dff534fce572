/* The stack's input hook: the strong host model (lwip_hooks.h). */
#include "lwip_hooks.h"

#include "lwip/ip4.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ip4.h"

extern "C" int lwip_glue_ip4_input(struct pbuf* p, struct netif* inp) {
    if(p->len < IP_HLEN) return 0; /* the stack drops it itself */
    const auto* header = static_cast<const struct ip_hdr*>(p->payload);
    ip4_addr_t dest;
    ip4_addr_copy(dest, header->dest);
    if(ip4_addr_isany_val(dest) || ip4_addr_isbroadcast(&dest, inp) || ip4_addr_ismulticast(&dest)) return 0;
    if(ip4_addr_cmp(&dest, netif_ip4_addr(inp))) return 0;
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif != inp && !ip4_addr_isany(netif_ip4_addr(netif)) && ip4_addr_cmp(&dest, netif_ip4_addr(netif))) {
            pbuf_free(p);
            return 1;
        }
    }
    return 0;
}
