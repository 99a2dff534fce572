/* The stack beneath the server as a raw TCP peer on Wi-Fi meets it: a packet that comes in on
 * Wi-Fi addressed to the USB network's own address is not taken, so no Wi-Fi peer can pass as a
 * client on the cable; and a port the device holds in TIME-WAIT is open again to a new SYN. */
#include <string>

#include "lwip/priv/tcp_priv.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/kernel.h"
#include "web_server_fixture.h"

using namespace web_test;

namespace {

class WebInterfaceTest : public WebServerTest {};

TcpSegment syn(uint16_t port, uint32_t seq) {
    TcpSegment s;
    s.src_port = port;
    s.dest_port = 80;
    s.seq = seq;
    s.flags = TCP_SYN;
    return s;
}

/* The last segment the device sent to `port` whose flags hold all of `flags`, if any. */
bool last_with(uint16_t port, uint8_t flags, TcpSegment* found = nullptr) {
    bool seen = false;
    for(const TcpSegment& s : wifi_peer_received(port)) {
        if((s.flags & flags) != flags) continue;
        seen = true;
        if(found != nullptr) *found = s;
    }
    return seen;
}

bool in_time_wait(uint16_t port) {
    LOCK_TCPIP_CORE();
    bool found = false;
    for(struct tcp_pcb* pcb = tcp_tw_pcbs; pcb != nullptr; pcb = pcb->next) found |= pcb->remote_port == port;
    UNLOCK_TCPIP_CORE();
    return found;
}

TEST_F(WebInterfaceTest, AWifiPeerReachesTheWifiAddressButNotTheUsbOne) {
    ASSERT_TRUE(run([] {
        wifi_sent_clear();
        wifi_peer_send(address_of(Via::Wifi), syn(40001, 1000));
        wifi_peer_send(address_of(Via::Usb), syn(40002, 1000));
        mivo_delay_ms(50);
        EXPECT_TRUE(last_with(40001, TCP_SYN | TCP_ACK));
        EXPECT_FALSE(last_with(40002, TCP_SYN | TCP_ACK));
    }));
}

/* One request that the device answers and closes first, so that it holds the peer's port in
 * TIME-WAIT; then the peer opens again from the same port. */
TEST_F(WebInterfaceTest, ASynBeyondTheOldConnectionOpensAPortHeldInTimeWait) {
    struct Case {
        uint16_t port;
        int32_t step; /* the new SYN's sequence number, from the old connection's end */
        bool opens; /* a SYN-ACK answers it; else the stack's ACK of TIME-WAIT */
    };
    const Case cases[] = {
        {40011, 100000, true},
        {40012, 1, true},
        /* Not beyond the old connection: it may be a late copy of the old SYN. */
        {40013, -100000, false},
    };
    ASSERT_TRUE(run([&] {
        const std::string request = "GET /api/version HTTP/1.1\r\nConnection: close\r\n\r\n";
        for(const Case& c : cases) {
            wifi_sent_clear();
            wifi_peer_send(address_of(Via::Wifi), syn(c.port, 1000));
            mivo_delay_ms(20);
            TcpSegment syn_ack;
            ASSERT_TRUE(last_with(c.port, TCP_SYN | TCP_ACK, &syn_ack)) << c.port;
            TcpSegment data = syn(c.port, 1001);
            data.ack = syn_ack.seq + 1;
            data.flags = TCP_ACK | TCP_PSH;
            data.payload = request;
            wifi_peer_send(address_of(Via::Wifi), data);
            TcpSegment fin;
            for(int i = 0; i < 100 && !last_with(c.port, TCP_FIN, &fin); ++i) mivo_delay_ms(10);
            ASSERT_TRUE(last_with(c.port, TCP_FIN, &fin)) << c.port;
            /* The peer takes everything and closes its side too. */
            const uint32_t end = 1001 + static_cast<uint32_t>(request.size());
            TcpSegment bye = syn(c.port, end);
            bye.ack = fin.seq + static_cast<uint32_t>(fin.payload.size()) + 1;
            bye.flags = TCP_ACK | TCP_FIN;
            wifi_peer_send(address_of(Via::Wifi), bye);
            mivo_delay_ms(50);
            ASSERT_TRUE(in_time_wait(c.port)) << c.port;

            wifi_sent_clear();
            const uint32_t again_seq = end + 1 + static_cast<uint32_t>(c.step);
            wifi_peer_send(address_of(Via::Wifi), syn(c.port, again_seq));
            mivo_delay_ms(20);
            TcpSegment answer;
            EXPECT_EQ(last_with(c.port, TCP_SYN | TCP_ACK, &answer), c.opens) << c.port;
            EXPECT_EQ(in_time_wait(c.port), !c.opens) << c.port;
            if(c.opens) {
                EXPECT_EQ(answer.ack, again_seq + 1) << c.port;
                /* Nothing is left half open for the tests after. */
                TcpSegment reset = syn(c.port, again_seq + 1);
                reset.flags = TCP_RST;
                wifi_peer_send(address_of(Via::Wifi), reset);
            } else {
                EXPECT_TRUE(last_with(c.port, TCP_ACK)) << c.port;
            }
            mivo_delay_ms(20);
        }
    }));
}

} // namespace
