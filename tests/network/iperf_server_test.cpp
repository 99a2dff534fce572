/* The bandwidth test server (TCP 5001) when the stack ends one of its connections itself: the
 * connection's control block goes back to its pool once, and the server takes the next one. */
#include <cstring>

#include "lwip/api.h"
#include "lwip/apps/lwiperf.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"
#include "mivo/core/kernel.h"
#include "network.h"
#include "network_fixture.h"

using namespace network_test;

namespace {

class IperfServerTest : public NetworkTest {};

uint16_t tcp_blocks_in_use() {
    for(size_t i = 0; i < MEMP_MAX; ++i) {
        if(std::strcmp(memp_pools[i]->desc, "TCP_PCB") == 0) return memp_pools[i]->stats->used;
    }
    return 0;
}

/* The connection's end on the side of `port` (local port), or NULL. */
struct tcp_pcb* end_at(u16_t local_port) {
    for(struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
        if(pcb->local_port == local_port) return pcb;
    }
    return nullptr;
}

TEST_F(IperfServerTest, AConnectionTheStackEndsIsFreedOnceAndTheServerGoesOn) {
    ASSERT_TRUE(run([] {
        network_init_current_thread(nullptr);
        static ip_addr_t loopback = IPADDR4_INIT_BYTES(127, 0, 0, 1);
        void* server = nullptr;
        with_core_lock([&] { server = lwiperf_start_tcp_server(&loopback, LWIPERF_TCP_PORT_DEFAULT, nullptr, nullptr); });
        ASSERT_NE(server, nullptr);
        const uint16_t before = tcp_blocks_in_use();
        /* The stack aborts the server's end (as it does to make room for a new connection, or
         * after its retransmissions ran out), or the client resets the connection. */
        const struct {
            const char* what;
            bool server_end;
        } endings[] = {{"aborted by the stack", true}, {"reset by the client", false}, {"aborted again", true}};
        for(const auto& ending : endings) {
            struct netconn* client = netconn_new(NETCONN_TCP);
            ASSERT_EQ(netconn_connect(client, &loopback, LWIPERF_TCP_PORT_DEFAULT), ERR_OK) << ending.what;
            /* The test's settings (no answer test), then some data. */
            uint8_t header[24 + 100] = {};
            EXPECT_EQ(netconn_write(client, header, sizeof(header), NETCONN_COPY), ERR_OK) << ending.what;
            mivo_delay_ms(100);
            with_core_lock([&] {
                struct tcp_pcb* end = ending.server_end ? end_at(LWIPERF_TCP_PORT_DEFAULT) : client->pcb.tcp;
                ASSERT_NE(end, nullptr) << ending.what;
                tcp_abort(end);
            });
            mivo_delay_ms(100);
            netconn_delete(client);
            mivo_delay_ms(100);
            EXPECT_EQ(tcp_blocks_in_use(), before) << ending.what;
        }
        with_core_lock([&] { lwiperf_abort(server); });
        network_deinit_current_thread(nullptr);
    }));
}

} // namespace
