/* The arrival interface decides: a packet that comes in on Wi-Fi addressed to the USB network's
 * own address is not taken, so no Wi-Fi peer can pass as a client on the cable. */
#include <cstring>
#include <string>

#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/prot/ip4.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/kernel.h"
#include "web_server_fixture.h"

using namespace web_test;

namespace {

class WebInterfaceTest : public WebServerTest {};

const ip4_addr_t kPeer = IPADDR4_INIT_BYTES(10, 9, 0, 2);

/* A TCP SYN from the Wi-Fi peer to `dest`, port 80, as the Wi-Fi interface receives it. */
void inject_syn(const ip_addr_t* dest, uint16_t source_port) {
    struct pbuf* p = pbuf_alloc(PBUF_RAW, IP_HLEN + TCP_HLEN, PBUF_RAM);
    ASSERT_NE(p, nullptr);
    auto* ip = static_cast<struct ip_hdr*>(p->payload);
    memset(ip, 0, IP_HLEN + TCP_HLEN);
    IPH_VHL_SET(ip, 4, IP_HLEN / 4);
    IPH_LEN_SET(ip, lwip_htons(IP_HLEN + TCP_HLEN));
    IPH_TTL_SET(ip, 64);
    IPH_PROTO_SET(ip, IP_PROTO_TCP);
    ip4_addr_copy(ip->src, kPeer);
    ip4_addr_copy(ip->dest, *ip_2_ip4(dest));
    IPH_CHKSUM_SET(ip, inet_chksum(ip, IP_HLEN));
    auto* tcp = reinterpret_cast<struct tcp_hdr*>(reinterpret_cast<uint8_t*>(ip) + IP_HLEN);
    tcp->src = lwip_htons(source_port);
    tcp->dest = lwip_htons(80);
    tcp->seqno = lwip_htonl(1000);
    TCPH_HDRLEN_FLAGS_SET(tcp, TCP_HLEN / 4, TCP_SYN);
    tcp->wnd = lwip_htons(8192);
    pbuf_header(p, -IP_HLEN);
    ip_addr_t src;
    ip_addr_copy_from_ip4(src, kPeer);
    tcp->chksum = ip_chksum_pseudo(p, IP_PROTO_TCP, TCP_HLEN, &src, dest);
    pbuf_header(p, IP_HLEN);
    EXPECT_EQ(wifi_netif()->input(p, wifi_netif()), ERR_OK);
}

/* Whether the stack answered the peer's SYN from `port` with a SYN-ACK on Wi-Fi. */
bool answered(uint16_t port) {
    for(const std::string& frame : wifi_sent()) {
        if(frame.size() < IP_HLEN + TCP_HLEN) continue;
        const auto* tcp = reinterpret_cast<const struct tcp_hdr*>(frame.data() + IP_HLEN);
        if(lwip_ntohs(tcp->dest) == port && (TCPH_FLAGS(tcp) & (TCP_SYN | TCP_ACK)) == (TCP_SYN | TCP_ACK)) {
            return true;
        }
    }
    return false;
}

TEST_F(WebInterfaceTest, AWifiPeerReachesTheWifiAddressButNotTheUsbOne) {
    ASSERT_TRUE(run([] {
        wifi_sent_clear();
        inject_syn(address_of(Via::Wifi), 40001);
        inject_syn(address_of(Via::Usb), 40002);
        mivo_delay_ms(50);
        EXPECT_TRUE(answered(40001));
        EXPECT_FALSE(answered(40002));
    }));
}

} // namespace
