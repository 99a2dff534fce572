/* The stack's input hook: the strong host model, and new connections over ones in TIME-WAIT
 * (lwip_hooks.h). */
#include "lwip_hooks.h"

#include "lwip/inet_chksum.h"
#include "lwip/ip4.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/prot/ip4.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcp.h"

namespace {

/* Drops a packet for another interface's address; true when it did. */
bool dropped_for_other_interface(struct pbuf* p, struct netif* inp, const ip4_addr_t& dest) {
    if(ip4_addr_isany_val(dest) || ip4_addr_isbroadcast(&dest, inp) || ip4_addr_ismulticast(&dest)) return false;
    if(ip4_addr_cmp(&dest, netif_ip4_addr(inp))) return false;
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif != inp && !ip4_addr_isany(netif_ip4_addr(netif)) && ip4_addr_cmp(&dest, netif_ip4_addr(netif))) {
            pbuf_free(p);
            return true;
        }
    }
    return false;
}

/* The TCP header of an unfragmented IPv4 packet whose headers are whole in its first buffer;
 * null otherwise (the stack then judges the packet itself). */
const struct tcp_hdr* tcp_header_of(const struct pbuf* p) {
    const auto* ip = static_cast<const struct ip_hdr*>(p->payload);
    const u16_t ip_header = IPH_HL_BYTES(ip);
    const u16_t ip_length = lwip_ntohs(IPH_LEN(ip));
    if(IPH_PROTO(ip) != IP_PROTO_TCP || ip_header < IP_HLEN || ip_length > p->tot_len ||
       ip_length < ip_header + TCP_HLEN || p->len < ip_header + TCP_HLEN) {
        return nullptr;
    }
    if((lwip_ntohs(IPH_OFFSET(ip)) & (IP_OFFMASK | IP_MF)) != 0) return nullptr;
    return reinterpret_cast<const struct tcp_hdr*>(static_cast<const u8_t*>(p->payload) + ip_header);
}

/* Both checksums of a packet tcp_header_of took. */
bool checksums_hold(struct pbuf* p) {
    const auto* ip = static_cast<const struct ip_hdr*>(p->payload);
    const u16_t ip_header = IPH_HL_BYTES(ip);
    if(inet_chksum(p->payload, ip_header) != 0) return false;
    ip4_addr_t src;
    ip4_addr_t dest;
    ip4_addr_copy(src, ip->src);
    ip4_addr_copy(dest, ip->dest);
    const u16_t tcp_length = static_cast<u16_t>(lwip_ntohs(IPH_LEN(ip)) - ip_header);
    if(pbuf_remove_header(p, ip_header) != 0) return false;
    const u16_t sum = inet_chksum_pseudo_partial(p, IP_PROTO_TCP, tcp_length, tcp_length, &src, &dest);
    pbuf_add_header_force(p, ip_header);
    return sum == 0;
}

/* A SYN that opens a connection again on the addresses and ports of one in TIME-WAIT ends the
 * TIME-WAIT when its sequence number lies beyond everything the old connection carried (the
 * rule for hosts without TCP timestamps): the SYN then reaches the listener as any new one.
 * Left to itself the stack answers such a SYN with an ACK, and a client that reuses its port
 * (one the device closed on first: after every refusal, upload and last keep-alive request)
 * waits out the whole TIME-WAIT. */
void end_time_wait_for_new_syn(struct pbuf* p) {
    if(tcp_tw_pcbs == nullptr) return;
    const struct tcp_hdr* tcp = tcp_header_of(p);
    if(tcp == nullptr || (TCPH_FLAGS(tcp) & (TCP_SYN | TCP_ACK | TCP_RST | TCP_FIN)) != TCP_SYN) return;
    const auto* ip = static_cast<const struct ip_hdr*>(p->payload);
    ip_addr_t src;
    ip_addr_t dest;
    ip_addr_copy_from_ip4(src, ip->src);
    ip_addr_copy_from_ip4(dest, ip->dest);
    const u16_t src_port = lwip_ntohs(tcp->src);
    const u16_t dest_port = lwip_ntohs(tcp->dest);
    const u32_t seqno = lwip_ntohl(tcp->seqno);
    for(struct tcp_pcb* pcb = tcp_tw_pcbs; pcb != nullptr; pcb = pcb->next) {
        if(pcb->remote_port != src_port || pcb->local_port != dest_port || !ip_addr_cmp(&pcb->remote_ip, &src) ||
           !ip_addr_cmp(&pcb->local_ip, &dest)) {
            continue;
        }
        /* Aborting a TIME-WAIT control block only unlinks and frees it: nothing goes out. */
        if(TCP_SEQ_GT(seqno, pcb->rcv_nxt) && checksums_hold(p)) tcp_abort(pcb);
        return;
    }
}

} // namespace

extern "C" int lwip_glue_ip4_input(struct pbuf* p, struct netif* inp) {
    if(p->len < IP_HLEN) return 0; /* the stack drops it itself */
    const auto* header = static_cast<const struct ip_hdr*>(p->payload);
    if(IPH_V(header) != 4) return 0;
    ip4_addr_t dest;
    ip4_addr_copy(dest, header->dest);
    if(dropped_for_other_interface(p, inp, dest)) return 1;
    end_time_wait_for_new_syn(p);
    return 0;
}
