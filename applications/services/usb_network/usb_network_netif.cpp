/* The IP stack's interface "EX" over the USB link, its frames, and the link going up and down. */
#include <cstring>

#include "lwip/apps/lwiperf.h"
#include "lwip/apps/mdns.h"
#include "lwip/etharp.h"
#include "lwip/igmp.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcpip.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_version.h"
#include "network.h"
#include "usb_network_i.h"

namespace {

constexpr u32_t kMdnsTtl = 3600;
constexpr u16_t kHttpPort = 80;
constexpr char kHttpTxt[] = "path=/";

// Set once by usb_network_alloc and never cleared. usb_network_rx tolerates null and drops the
// frame, while up and down treat it as a contract violation.
UsbNetwork* instance = nullptr;

// Flattens the chain into one contiguous frame, since the USB side takes a single buffer. The
// buffer is static, so calls must not overlap; the stack makes them one at a time under its core
// lock.
err_t link_output(struct netif* netif, struct pbuf* p) {
    (void)netif;
    static uint8_t frame[USB_NETWORK_MTU];
#if ETH_PAD_SIZE
    // The padding exists only to align headers in memory and must not go out on the wire.
    pbuf_remove_header(p, ETH_PAD_SIZE);
#endif
    err_t result = ERR_IF;
    // Checked before the copy: an unconfigured device, a chain over 1514 bytes or a busy endpoint
    // gives ERR_IF, and the frame is dropped without waiting.
    if(usb_device_mounted() && p->tot_len <= sizeof(frame) && mivo_hal_usb_can_transmit(p->tot_len)) {
        const size_t size = usb_network_tx(frame, sizeof(frame), p);
        if(mivo_hal_usb_transmit(frame, size)) result = ERR_OK;
    }
#if ETH_PAD_SIZE
    // The stack may still own this buffer, for instance to retransmit a TCP segment, so its header
    // goes back on failure as well as on success.
    pbuf_add_header(p, ETH_PAD_SIZE);
#endif
    return result;
}

err_t netif_init_callback(struct netif* netif) {
    netif->mtu = USB_NETWORK_MTU;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    network_netif_assign_name(netif, NetworkNetifUsb);
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

void http_txt(struct mdns_service* service, void*) {
    if(mdns_resp_add_service_txtitem(service, kHttpTxt, sizeof(kHttpTxt) - 1) != ERR_OK) {
        MIVO_LOG_E(USB_GLUE_TAG, "mdns add service txt failed");
    }
}

/* The iperf server's listener takes connections of "EX" alone: bound to its address, and tied
 * to the interface, so the address reached through another interface is not served. */
void start_iperf(struct netif* netif) {
    lwiperf_start_tcp_server(&netif->ip_addr, LWIPERF_TCP_PORT_DEFAULT, nullptr, nullptr);
    // lwiperf hands back only its own session, not the listener, so the listener is looked up by
    // port and address in the stack's list. This needs the core lock, which usb_network_alloc
    // holds.
    for(struct tcp_pcb_listen* pcb = tcp_listen_pcbs.listen_pcbs; pcb != nullptr; pcb = pcb->next) {
        if(pcb->local_port == LWIPERF_TCP_PORT_DEFAULT && ip_addr_cmp(&pcb->local_ip, &netif->ip_addr)) {
            pcb->netif_idx = netif_get_index(netif);
        }
    }
}

} // namespace

UsbNetwork* usb_network_instance(void) {
    return instance;
}

UsbNetwork* usb_network_alloc(void) {
    mivo_check(instance == nullptr);
    instance = new UsbNetwork{};
    usb_network_settings_load(&instance->settings);
    const UsbNetworkIpConfig& ip = instance->settings.ip_config;

    LOCK_TCPIP_CORE();
    struct netif* netif = &instance->netif;
    /* The two ends of the link differ in the lowest bit of the last byte. */
    std::memcpy(netif->hwaddr, mivo_hal_version_get_usb_mac(), 6);
    // A last byte of 0x2A becomes 0x2B, and 0x2B becomes 0x2A.
    netif->hwaddr[5] ^= 0x01;
    netif->hwaddr_len = 6;
    // tcpip_input queues received frames for the stack's thread, which lets usb_network_rx run
    // without the core lock.
    mivo_check(netif_add(netif, &ip.address, &ip.netmask, &ip.gateway, nullptr, netif_init_callback, tcpip_input) !=
               nullptr);
    instance->dhcp_config = {netif, {0}, DHSERV_PORT, {0}, USB_NETWORK_DHCP_DOMAIN, USB_NETWORK_DHCP_LEASES};
    static bool mdns_started = false;
    if(!mdns_started) {
        // The responder must be initialised before an interface can be added to it.
        mdns_resp_init();
        mdns_started = true;
    }
    mdns_resp_add_netif(netif, USB_NETWORK_MDNS_HOSTNAME, kMdnsTtl);
    mdns_resp_add_service(netif, "httpd", "_http", DNSSD_PROTO_TCP, kHttpPort, kMdnsTtl, http_txt, nullptr);
    start_iperf(netif);
    UNLOCK_TCPIP_CORE();
    return instance;
}

void usb_network_up(void) {
    mivo_check(instance != nullptr);
    LOCK_TCPIP_CORE();
    netif_set_up(&instance->netif);
    netif_set_link_up(&instance->netif);
    bool started = false;
    // Stops at the first success, after ten tries at most. If all fail, the interface stays up
    // without address assignment and only the log tells.
    for(int i = 0; i < USB_NETWORK_DHCP_START_TRIES && !started; i++) started = dhserv_init(&instance->dhcp_config);
    if(!started) MIVO_LOG_E(USB_GLUE_TAG, "Failed to start DHCP server");
    mdns_resp_announce(&instance->netif);
    UNLOCK_TCPIP_CORE();
}

void usb_network_down(void) {
    mivo_check(instance != nullptr);
    LOCK_TCPIP_CORE();
    // The DHCP server stops first, while its interface is still up: the reverse of usb_network_up.
    dhserv_deinit();
    netif_set_link_down(&instance->netif);
    netif_set_down(&instance->netif);
    UNLOCK_TCPIP_CORE();
}

void usb_network_rx(const uint8_t* frame, size_t size) {
    if(instance == nullptr) return;
    if(size == 0) {
        MIVO_LOG_W(USB_GLUE_TAG, "data_size == 0");
        return;
    }
    // A pool buffer may be a chain of several pieces; pbuf_take spreads the frame over them.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, u16_t(size + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) {
        MIVO_LOG_T(USB_GLUE_TAG, "pbuf_alloc() failed");
        return;
    }
#if ETH_PAD_SIZE
    pbuf_remove_header(p, ETH_PAD_SIZE);
#endif
    err_t err = pbuf_take(p, frame, u16_t(size));
#if ETH_PAD_SIZE
    pbuf_add_header(p, ETH_PAD_SIZE);
#endif
    if(err != ERR_OK) {
        MIVO_LOG_E(USB_GLUE_TAG, "pbuf_take() failed with error: %d", err);
        pbuf_free(p);
        return;
    }
    // On ERR_OK the stack owns the buffer and frees it; on an error it is still ours, hence the
    // free below.
    err = instance->netif.input(p, &instance->netif);
    if(err != ERR_OK) {
        MIVO_LOG_E(USB_GLUE_TAG, "netif->input() failed with error: %d", err);
        pbuf_free(p);
    }
}

size_t usb_network_tx(uint8_t* out, size_t capacity, const struct pbuf* chain) {
    size_t copied = 0;
    for(const struct pbuf* q = chain; q != nullptr && copied < capacity; q = q->next) {
        // Takes the whole piece or what room is left: with capacity 1514, pieces of 54 and 1460
        // bytes fill it exactly, and a further piece would be left out.
        size_t n = q->len < capacity - copied ? q->len : capacity - copied;
        std::memcpy(out + copied, q->payload, n);
        copied += n;
    }
    return copied;
}
