/* Raw Ethernet frames from the Wi-Fi network, fed to the device's own DHCP client and name
 * resolver on an interface as the Wi-Fi service sets it up: DHCP on, the access point's name
 * server asked, the device's clock moving between frames.
 *
 * Each input starts a lease from nothing (DHCP restarts on the interface) and a lookup of a name
 * never asked before, then feeds its records (the layout of fuzz_stack::feed_records):
 * flags bit 0: the harness writes the IPv4 and UDP checksums;
 * flags bit 1: the frame answers the device's last request: a DHCP reply gets its transaction
 *              id and client address, a DNS answer its id, question and the device's source
 *              port, both the device's hardware address. Every name asked has the same length,
 *              so an answer's question can be rewritten in place.
 * Afterwards DHCP stops, the interface goes down and the stack's pools must come back. */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "fuzz_stack.h"
#include "lwip/dhcp.h"
#include "lwip/dns.h"
#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"
#include "network.h"

namespace {

using namespace fuzz_stack;

constexpr size_t kMaxRecords = 32;
constexpr uint32_t kMaxInputMs = 5 * 60 * 1000;
constexpr uint32_t kSettleMs = 1000;
constexpr uint32_t kSettleMoreMs = 30000;
constexpr size_t kMtu = 1500;
constexpr uint8_t kDeviceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x31};
constexpr uint16_t kDhcpClientPort = 68;
constexpr uint16_t kDnsPort = 53;
/* Where the transaction id and the client's hardware address sit in a DHCP message. */
constexpr size_t kDhcpXid = 4;
constexpr size_t kDhcpChaddr = 28;

/* What the device asked last. */
struct DeviceRequests {
    uint32_t dhcp_xid = 0;
    uint16_t dns_id = 0;
    uint16_t dns_port = 0;
    uint8_t dns_question[64] = {};
    size_t dns_question_size = 0;
};

constexpr size_t kDnsHeader = 12;

/* The size of the question at the start of `at` (its name and the type and class), or 0. */
size_t question_size(const uint8_t* at, size_t length) {
    size_t n = 0;
    while(n < length && at[n] != 0) n += size_t(at[n]) + 1;
    return n + 5 <= length ? n + 5 : 0;
}

std::mutex g_lock;
DeviceRequests g_requests;
struct netif g_netif;
std::vector<uint16_t> g_baseline;

err_t keep_output(struct netif*, struct pbuf* p) {
    static uint8_t frame[kMtu + kEthHeader];
    const size_t size = pbuf_copy_partial(p, frame, sizeof(frame), 0);
    size_t length = 0;
    uint16_t source = 0, dest = 0;
    const uint8_t* payload = udp_payload(frame, size, &length, &source, &dest);
    if(payload == nullptr) return ERR_OK;
    std::lock_guard<std::mutex> guard(g_lock);
    if(source == kDhcpClientPort && length >= kDhcpXid + 4) g_requests.dhcp_xid = be32(payload + kDhcpXid);
    if(dest == kDnsPort && length >= kDnsHeader) {
        g_requests.dns_id = be16(payload);
        g_requests.dns_port = source;
        const size_t question = question_size(payload + kDnsHeader, length - kDnsHeader);
        g_requests.dns_question_size = question <= sizeof(g_requests.dns_question) ? question : 0;
        std::memcpy(g_requests.dns_question, payload + kDnsHeader, g_requests.dns_question_size);
    }
    return ERR_OK;
}

void answer_device(uint8_t* frame, size_t size) {
    if(size < kEthHeader) return;
    std::memcpy(frame, kDeviceMac, sizeof(kDeviceMac));
    size_t length = 0;
    uint16_t source = 0, dest = 0;
    uint8_t* payload = udp_payload(frame, size, &length, &source, &dest);
    if(payload == nullptr) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if(dest == kDhcpClientPort && length >= kDhcpChaddr + sizeof(kDeviceMac)) {
        put32(payload + kDhcpXid, g_requests.dhcp_xid);
        std::memcpy(payload + kDhcpChaddr, kDeviceMac, sizeof(kDeviceMac));
    } else if(source == kDnsPort && length >= kDnsHeader) {
        put16(payload, g_requests.dns_id);
        put16(payload - 6, g_requests.dns_port); /* the UDP header's destination port */
        if(question_size(payload + kDnsHeader, length - kDnsHeader) == g_requests.dns_question_size) {
            std::memcpy(payload + kDnsHeader, g_requests.dns_question, g_requests.dns_question_size);
        }
    }
}

err_t netif_setup(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->mtu = kMtu;
    netif->hwaddr_len = ETH_HWADDR_LEN;
    std::memcpy(netif->hwaddr, kDeviceMac, sizeof(kDeviceMac));
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
    netif->output = etharp_output;
    netif->linkoutput = keep_output;
    return ERR_OK;
}

void on_found(const char*, const ip_addr_t*, void*) {}

void start_wifi(void) {
    start_device();
    run_body([] {
        LOCK_TCPIP_CORE();
        ip4_addr_t zero = {};
        netif_add(&g_netif, &zero, &zero, &zero, nullptr, netif_setup, tcpip_input);
        netif_set_default(&g_netif);
        ip_addr_t server = IPADDR4_INIT_BYTES(10, 0, 2, 3);
        dns_setserver(0, &server);
        UNLOCK_TCPIP_CORE();
        sleep_ms(kSettleMs);
    });
    g_baseline = pool_use();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (start_wifi(), true);
    (void)started;
    static unsigned run = 0;
    ++run;
    run_body([data, size] {
        LOCK_TCPIP_CORE();
        netif_set_link_up(&g_netif);
        netif_set_up(&g_netif);
        dhcp_start(&g_netif);
        char name[40];
        std::snprintf(name, sizeof(name), "n%08u.zoltbar.example", run % 100000000u);
        ip_addr_t address;
        dns_gethostbyname(name, &address, on_found, nullptr);
        UNLOCK_TCPIP_CORE();

        static uint8_t frame[kMtu + kEthHeader];
        feed_records(data, size, kMaxRecords, kMaxInputMs, frame, sizeof(frame),
            [](uint8_t flags, uint8_t* frame, size_t length) {
                if(flags & 0x02) answer_device(frame, length);
                if(flags & 0x01) write_checksums(frame, length);
                struct pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(length), PBUF_POOL);
                if(p == nullptr) return;
                pbuf_take(p, frame, uint16_t(length));
                if(g_netif.input(p, &g_netif) != ERR_OK) pbuf_free(p);
            });
        sleep_ms(500);
        LOCK_TCPIP_CORE();
        dhcp_release_and_stop(&g_netif);
        netif_set_down(&g_netif);
        netif_set_link_down(&g_netif);
        UNLOCK_TCPIP_CORE();
        sleep_ms(kSettleMs);
    });
    expect_pools_back(g_baseline, kSettleMoreMs);
    return 0;
}
