/* The stack's hooks on this device. */
#ifndef ZOLTBAR_LWIP_HOOKS_H
#define ZOLTBAR_LWIP_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

struct pbuf;
struct netif;

/* Drops (and frees) a packet that arrived on one interface addressed to another interface's own
 * address, so that the local address of a connection tells the interface it arrived on: a peer
 * on Wi-Fi that routes to the USB network's address is not served as if it were on USB. Returns
 * 1 when the packet was dropped.
 *
 * A SYN that opens a connection again on the addresses and ports of one in TIME-WAIT ends that
 * TIME-WAIT when its sequence number is beyond the old connection's last one, so that it starts
 * the new connection at once instead of waiting out twice TCP_MSL. Runs on the stack's thread
 * with the core lock held, before the packet is checked any further. */
int lwip_glue_ip4_input(struct pbuf* p, struct netif* inp);

#ifdef __cplusplus
}
#endif

#endif
