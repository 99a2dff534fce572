/* The interface "WL": created once on the co-processor's Init answer, brought up on each
 * connection (static addresses or DHCP), and the Ethernet frames between it and WifiData. */
#include <cstring>

#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "network.h"
#include "wifi_i.h"

namespace {

// Connects the IP stack to the co-processor's WifiData channel and gives the interface its
// addresses. Outgoing packets pass through etharp_output to link_output and onto the channel;
// incoming frames enter at wifi_net_on_frame and reach the stack through tcpip_input.
// wifi_net_create must run before wifi_net_up or wifi_net_read_config. For DHCP, wifi_net_up
// blocks on dhcp_semaphore until on_status_changed, called by the stack, releases it.
constexpr uint16_t kMtu = 1005;

/* The frame on the link carries no pad: it is hidden for the send and added on receipt. */
constexpr int kPad = ETH_PAD_SIZE;

// lwIP's netif and dhcp functions need the core lock when called outside its own thread. A copy
// would unlock twice, hence the deleted copies.
struct CoreLock {
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

err_t link_output(struct netif* netif, struct pbuf* p) {
    auto* wifi = static_cast<Wifi*>(netif->state);
    // The interface is registered before its channel is opened, so a send in between is refused.
    if(wifi->data == nullptr) return ERR_IF;
    if(kPad > 0) pbuf_remove_header(p, kPad);
    const size_t sent = intercom_tx(wifi->data, p->payload, p->len, kWifiFrameSendMs);
    // Read while the pad is still hidden: with a pad of 2 and a 60-byte frame, p->len is 60 here
    // but 62 once restored, and a complete send would look short. The pad must come back because
    // the stack still owns p.
    const size_t length = p->len;
    if(kPad > 0) pbuf_add_header(p, kPad);
    if(sent < length) {
        MIVO_LOG_W(WIFI_TAG, "intercom_tx timeout or incomplete send");
        return ERR_IF;
    }
    return ERR_OK;
}

err_t netif_init(struct netif* netif) {
    netif->mtu = kMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_ETHERNET;
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

// Status changes without a DHCP address are ignored. The callback removes itself on the first
// lease, so later changes add no further release.
void on_status_changed(struct netif* netif) {
    auto* wifi = static_cast<Wifi*>(netif->state);
    if(!dhcp_supplied_address(netif)) return;
    netif_set_status_callback(netif, nullptr);
    mivo_semaphore_release(wifi->dhcp_semaphore);
}

} // namespace

void wifi_net_create(Wifi* wifi, const uint8_t mac[6]) {
    /* The USB interface is added first, so the two keep their numbers from boot to boot. */
    mivo_record_open(WIFI_USB_NETWORK_RECORD);
    {
        CoreLock core;
        ip4_addr_t zero;
        ip4_addr_set_zero(&zero);
        mivo_check(netif_add(&wifi->netif, &zero, &zero, &zero, wifi, netif_init, tcpip_input) != nullptr);
        netif_set_default(&wifi->netif);
        wifi->netif.hwaddr_len = 6;
        std::memcpy(wifi->netif.hwaddr, mac, 6);
        netif_set_hostname(&wifi->netif, wifi->host_name);
        wifi->netif_added = true;
    }
    // Opened last, since wifi_net_on_frame drops frames until netif_added is set.
    wifi->data = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, wifi_net_on_frame, wifi);
}

// Static settings return true at once. A DHCP timeout returns false but leaves the interface up
// and the client running; wifi_net_down undoes both.
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* ip_config) {
    const bool dynamic = ip_config->mgmt == WifiIpManagementDynamic;
    {
        CoreLock core;
        if(!dynamic) {
            ip4_addr_t address, mask, gateway;
            // Both sides hold network byte order, so the words are copied without swapping.
            std::memcpy(&address.addr, &ip_config->ip4.address.word, 4);
            std::memcpy(&mask.addr, &ip_config->ip4.mask.word, 4);
            std::memcpy(&gateway.addr, &ip_config->ip4.gateway.word, 4);
            netif_set_addr(&wifi->netif, &address, &mask, &gateway);
        }
        netif_set_link_up(&wifi->netif);
        netif_set_up(&wifi->netif);
        if(dynamic) {
            /* A semaphore left from an answer that came after an earlier give-up. */
            mivo_semaphore_acquire(wifi->dhcp_semaphore, 0);
            netif_set_status_callback(&wifi->netif, on_status_changed);
            mivo_check(dhcp_start(&wifi->netif) == ERR_OK);
        }
    }
    if(!dynamic) return true;
    MIVO_LOG_I(WIFI_TAG, "Waiting for IP configuration");
    // Waits with the core lock released, because the stack needs it to process the DHCP answer.
    if(mivo_semaphore_acquire(wifi->dhcp_semaphore, kWifiDhcpWaitMs) != MivoStatusOk) {
        CoreLock core;
        netif_set_status_callback(&wifi->netif, nullptr);
        MIVO_LOG_E(WIFI_TAG, "Failed to receive IP configuration");
        return false;
    }
    return true;
}

void wifi_net_down(Wifi* wifi) {
    if(!wifi->netif_added) return;
    CoreLock core;
    netif_set_status_callback(&wifi->netif, nullptr);
    // Runs while the interface is still up, so the release message can reach the DHCP server.
    dhcp_release_and_stop(&wifi->netif);
    netif_set_down(&wifi->netif);
    netif_set_link_down(&wifi->netif);
}

void wifi_net_read_config(Wifi* wifi, WifiIpConfig* out) {
    std::memset(out, 0, sizeof(*out));
    CoreLock core;
    // Derived from the DHCP client's state, not from the requested configuration: an interface
    // still waiting for its lease reads as Static.
    out->mgmt = dhcp_supplied_address(&wifi->netif) ? WifiIpManagementDynamic : WifiIpManagementStatic;
    out->type = WifiIpTypeV4;
    std::memcpy(&out->ip4.address.word, &netif_ip4_addr(&wifi->netif)->addr, 4);
    std::memcpy(&out->ip4.mask.word, &netif_ip4_netmask(&wifi->netif)->addr, 4);
    std::memcpy(&out->ip4.gateway.word, &netif_ip4_gw(&wifi->netif)->addr, 4);
}

void wifi_net_on_frame(const void* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(size == 0 || !wifi->netif_added) return;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(size + kPad), PBUF_POOL);
    if(p == nullptr) {
        MIVO_LOG_E(WIFI_TAG, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    // With a pad of 2, a 60-byte frame gets a 62-byte buffer and is copied in at offset 2, which
    // puts the IP header after the 14-byte Ethernet header at offset 16.
    if(kPad > 0) pbuf_remove_header(p, kPad);
    pbuf_take(p, data, uint16_t(size));
    if(kPad > 0) pbuf_add_header(p, kPad);
    // On ERR_OK the stack owns the buffer; on an error it is still ours to free.
    const err_t error = wifi->netif.input(p, &wifi->netif);
    if(error != ERR_OK) {
        MIVO_LOG_W(WIFI_TAG, "netif->input failed with error: %d", int(error));
        pbuf_free(p);
    }
}
