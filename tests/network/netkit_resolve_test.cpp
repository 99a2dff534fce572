/* Name lookups and datagram connections of the event manager, against a name server and a
 * datagram peer on the stack's loopback, in stepped time. */
#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <vector>

#include "access_point/dns_answer.h"
#include "lwip/dns.h"
#include "lwip/udp.h"
#include "mivo/core/kernel.h"
#include "netkit.h"
#include "network.h"
#include "netkit_test_manager.h"
#include "network_fixture.h"

using namespace network_test;

namespace {

// Tests name lookups and connections by polling one manager in 10 ms steps against peers that live
// in the same IP stack. NameServer installs itself as the stack's DNS server and answers from
// kNames, counting the questions; DatagramPeer echoes datagrams. The callbacks note_answer and
// record copy what the library reports into Answer and Seen, and a test polls until the awaited
// entry appears there, then compares. Where a test has a server or peer, it is built before the
// Manager and so is still there when the manager is freed.
in_addr host_address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

/* A name server on 127.0.0.1:53 of the stack, answering from a table (or not at all). */
class NameServer {
public:
    explicit NameServer(std::vector<sim::DnsName> names) : names_(std::move(names)) {
        // The stack's raw UDP and DNS calls are not thread-safe, so the control block is made and
        // wired up under the core lock. The receive callback is given `this`, so the object must
        // stay at its address until the destructor has removed the control block.
        with_core_lock([this] {
            pcb_ = udp_new();
            ip_addr_t loopback = IPADDR4_INIT(PP_HTONL(IPADDR_LOOPBACK));
            // The resolver sends its questions to port 53. Two servers cannot hold this address
            // and port together, so each table case lets its server go before the next one is
            // made.
            udp_bind(pcb_, &loopback, 53);
            udp_recv(pcb_, on_query, this);
            dns_setserver(0, &loopback);
        });
    }
    ~NameServer() {
        // Removing the control block ends the callbacks into this object, and a null server clears
        // slot 0, so later lookups are not sent to an address where nobody listens.
        with_core_lock([this] {
            udp_remove(pcb_);
            dns_setserver(0, nullptr);
        });
    }
    // Atomic because the tests set and read these without taking the core lock.
    std::atomic<bool> silent{false};
    std::atomic<int> queries{0};

private:
    // Answers one question. The callback owns `p` and has to free it on every path, which is why
    // the bytes are copied out and the buffer freed before the first early return. The question is
    // counted before `silent` is looked at, so a test can tell an ignored question from one that
    // never came.
    static void on_query(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* from, u16_t port) {
        auto* self = static_cast<NameServer*>(arg);
        self->queries++;
        std::vector<uint8_t> query(p->tot_len);
        // A datagram may lie in a chain of buffers, so it is gathered by tot_len rather than read
        // from the first payload.
        pbuf_copy_partial(p, query.data(), p->tot_len, 0);
        pbuf_free(p);
        if(self->silent) return;
        auto reply = sim::dns_answer(query.data(), query.size(), self->names_);
        if(!reply) return;
        // PBUF_TRANSPORT leaves room in front of the data for the UDP, IP and link headers.
        struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(reply->size()), PBUF_RAM);
        pbuf_take(out, reply->data(), static_cast<u16_t>(reply->size()));
        udp_sendto(pcb, out, from, port);
        // udp_sendto() does not take over the buffer, so the reference is dropped here.
        pbuf_free(out);
    }
    std::vector<sim::DnsName> names_;
    struct udp_pcb* pcb_ = nullptr;
};

/* What one lookup delivered. */
struct Answer {
    // A count rather than a flag, so that a second delivery of the same answer is noticed.
    int calls = 0;
    std::string address;
    std::string error;
    uint32_t tick = 0;
};

// Stores only what was passed: an address or error left at "" means the callback received a null
// pointer for it.
void note_answer(const char* host, const ip_addr_t* address, const char* error, void* arg) {
    (void)host;
    auto* answer = static_cast<Answer*>(arg);
    answer->calls++;
    answer->tick = mivo_get_tick();
    // ipaddr_ntoa() returns a static buffer that the next call overwrites, so the text is copied
    // into the string.
    if(address != nullptr) answer->address = ipaddr_ntoa(address);
    if(error != nullptr) answer->error = error;
}

const std::vector<sim::DnsName> kNames = {
    {"time.zoltbar.example", host_address("10.0.2.2")},
    {"Loop.Test", host_address("127.0.0.1")},
};

class NetkitResolveTest : public NetworkTest {};

TEST_F(NetkitResolveTest, NamesResolveOrAreDeniedLiteralsNeedNoServer) {
    struct Case {
        const char* host;
        const char* address; /* "" when it must not resolve */
        const char* error;
        int queries; /* questions the server saw */
    };
    const Case cases[] = {
        {"time.zoltbar.example", "10.0.2.2", "", 1},
        {"loop.test", "127.0.0.1", "", 1}, /* letter case does not matter */
        {"nowhere.example", "", "not found", 1},
        {"192.168.7.9", "192.168.7.9", "", 0},
    };
    for(const Case& k : cases) {
        // An ASSERT_ that fails in the lambda leaves only the lambda. Server and manager are new
        // for each case, so the question count starts at 0.
        ASSERT_TRUE(run([&] {
            NameServer server(kNames);
            Manager m;
            Answer answer;
            ASSERT_NE(netkit_resolve(m.mgr, k.host, 5000, note_answer, &answer), nullptr);
            /* Never from inside the call. */
            EXPECT_EQ(answer.calls, 0);
            // The default of 200 polls covers about 2000 ms, well under the 5000 ms limit of the
            // lookup, so an answer that came only by timeout would fail here.
            ASSERT_TRUE(m.poll_until([&] { return answer.calls > 0; })) << k.host;
            // The condition never holds, so this simply runs five more polls, in which a second
            // callback would show.
            m.poll_until([] { return false; }, 5);
            EXPECT_EQ(answer.calls, 1) << k.host;
            EXPECT_EQ(answer.address, k.address) << k.host;
            EXPECT_EQ(answer.error, k.error) << k.host;
            EXPECT_EQ(server.queries.load(), k.queries) << k.host;
            /* The query's pseudo-connection is gone once it answered. */
            EXPECT_EQ(netkit_connections(m.mgr), nullptr);
        }));
    }
}

TEST_F(NetkitResolveTest, ASilentServerEndsTheLookupAtItsTimeLimit) {
    ASSERT_TRUE(run([] {
        NameServer server(kNames);
        server.silent = true;
        Manager m;
        Answer answer;
        const uint32_t start = mivo_get_tick();
        ASSERT_NE(netkit_resolve(m.mgr, "silent.example", 1500, note_answer, &answer), nullptr);
        ASSERT_TRUE(m.poll_until([&] { return answer.calls > 0; }, 400));
        EXPECT_EQ(answer.error, "timed out");
        EXPECT_EQ(answer.address, "");
        // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x000004DC is
        // 256 + 1244 = 1500.
        EXPECT_GE(answer.tick - start, 1500u);
        EXPECT_LT(answer.tick - start, 1600u);
        EXPECT_GE(server.queries.load(), 1);
    }));
}

TEST_F(NetkitResolveTest, ACancelledLookupNeverAnswersAndFreesItsPlace) {
    ASSERT_TRUE(run([] {
        NameServer server(kNames);
        server.silent = true;
        Manager m;
        /* More cancelled questions than there are places for questions in flight. */
        for(int i = 0; i < 12; i++) {
            // Gone at the end of each round, so a cancelled lookup must not keep writing to it.
            Answer dropped;
            const std::string host = "late" + std::to_string(i) + ".example";
            // The 60000 ms limit lies far beyond the polls of this test (12 x 3 x 10 ms, then 15
            // s), so the lookups end by being cancelled and not by their own timeout.
            NetkitConnection* query = netkit_resolve(m.mgr, host.c_str(), 60000, note_answer, &dropped);
            ASSERT_NE(query, nullptr);
            netkit_close(query);
            m.poll_until([] { return false; }, 3);
            EXPECT_EQ(dropped.calls, 0);
        }
        /* The stack gives up on the silent server meanwhile, into answers nobody waits for. */
        m.poll_until([] { return false; }, 1500);
        server.silent = false;
        Answer answer;
        ASSERT_NE(netkit_resolve(m.mgr, "loop.test", 5000, note_answer, &answer), nullptr);
        ASSERT_TRUE(m.poll_until([&] { return answer.calls > 0; }));
        EXPECT_EQ(answer.address, "127.0.0.1");
    }));
}

TEST_F(NetkitResolveTest, MalformedNamesAreRefusedAtOnce) {
    ASSERT_TRUE(run([] {
        Manager m;
        Answer answer;
        EXPECT_EQ(netkit_resolve(m.mgr, "", 1000, note_answer, &answer), nullptr);
        // A name in dotted text may have at most 253 characters; this one has 254.
        EXPECT_EQ(netkit_resolve(m.mgr, std::string(254, 'a').c_str(), 1000, note_answer, &answer), nullptr);
        EXPECT_EQ(answer.calls, 0);
        EXPECT_EQ(netkit_connections(m.mgr), nullptr);
    }));
}

/* What a connection's handler saw. */
struct Seen {
    std::vector<int> events;
    std::vector<std::string> reads; /* one entry a read event */
    std::string error;
    bool has(int event) const {
        for(int e : events)
            if(e == event) return true;
        return false;
    }
};

// Poll events are left out, as they would bury the others. Received bytes are copied and then
// removed, since bytes left in the buffer would be taken again at the next read.
void record(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* seen = static_cast<Seen*>(fn_data);
    if(event == NetkitEventPoll) return;
    seen->events.push_back(event);
    if(event == NetkitEventRead) {
        seen->reads.emplace_back(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
        netkit_iobuf_del(&c->recv, 0, c->recv.len);
    }
    if(event == NetkitEventError) seen->error = static_cast<const char*>(ev_data);
}

TEST_F(NetkitResolveTest, AConnectionByNameResolvesThenConnects) {
    ASSERT_TRUE(run([] {
        NameServer server(kNames);
        /* The handlers' records outlive the manager, whose free still reports closes to them. */
        Seen listening;
        Seen client;
        Manager m;
        // Port 0 lets the stack choose a free port, which is read back from local_port for the
        // URL.
        NetkitConnection* listener = netkit_listen(m.mgr, "tcp://127.0.0.1:0", record, &listening);
        ASSERT_NE(listener, nullptr);
        const std::string url = "tcp://loop.test:" + std::to_string(listener->local_port);
        NetkitConnection* c = netkit_connect(m.mgr, url.c_str(), record, &client);
        ASSERT_NE(c, nullptr);
        /* Sent before the address is known: it waits in the send buffer. */
        ASSERT_TRUE(netkit_send(c, "early", 5));
        ASSERT_TRUE(m.poll_until([&] { return client.has(NetkitEventConnect); }));
        EXPECT_EQ(ipaddr_ntoa(&c->remote_ip), std::string("127.0.0.1"));
        ASSERT_TRUE(m.poll_until([&] { return !listening.reads.empty(); }));
        EXPECT_EQ(listening.reads.front(), "early");
    }));
}

TEST_F(NetkitResolveTest, AConnectionToAnUnknownNameFailsAndCloses) {
    ASSERT_TRUE(run([] {
        NameServer server(kNames);
        Seen client;
        Manager m;
        ASSERT_NE(netkit_connect(m.mgr, "tcp://nowhere.example:80", record, &client), nullptr);
        ASSERT_TRUE(m.poll_until([&] { return client.has(NetkitEventClose); }));
        // A connection reports its own text here, not the "not found" that a plain lookup gives.
        EXPECT_EQ(client.error, "name not resolved");
        EXPECT_FALSE(client.has(NetkitEventConnect));
        EXPECT_EQ(netkit_connections(m.mgr), nullptr);
    }));
}

TEST_F(NetkitResolveTest, AConnectionClosedWhileItsNameResolvesLeavesNothingBehind) {
    ASSERT_TRUE(run([] {
        NameServer server(kNames);
        server.silent = true;
        Seen client;
        Manager m;
        NetkitConnection* c = netkit_connect(m.mgr, "tcp://slow.example:80", record, &client);
        ASSERT_NE(c, nullptr);
        // Lets the lookup get under way, so that the close falls in the middle of it.
        m.poll_until([] { return false; }, 3);
        netkit_close(c);
        m.poll_until([] { return false; }, 3);
        EXPECT_TRUE(client.has(NetkitEventClose));
        EXPECT_FALSE(client.has(NetkitEventError));
        EXPECT_EQ(netkit_connections(m.mgr), nullptr);
    }));
}

/* A datagram peer on the stack's loopback that answers every datagram twice. */
class DatagramPeer {
public:
    DatagramPeer() {
        with_core_lock([this] {
            pcb_ = udp_new();
            ip_addr_t loopback = IPADDR4_INIT(PP_HTONL(IPADDR_LOOPBACK));
            udp_bind(pcb_, &loopback, 0);
            udp_recv(pcb_, on_datagram, this);
            // Bound to port 0, so the number is known only after udp_bind().
            port = pcb_->local_port;
        });
    }
    ~DatagramPeer() {
        with_core_lock([this] { udp_remove(pcb_); });
    }
    uint16_t port = 0;
    std::vector<std::string> received;

private:
    // The parameter `port` hides the member of that name: it is the sender's port, and the replies
    // go there.
    static void on_datagram(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* from, u16_t port) {
        auto* self = static_cast<DatagramPeer*>(arg);
        std::string text(p->tot_len, '\0');
        pbuf_copy_partial(p, text.data(), p->tot_len, 0);
        pbuf_free(p);
        self->received.push_back(text);
        for(const std::string& reply : {"A:" + text, "B:" + text}) {
            struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(reply.size()), PBUF_RAM);
            pbuf_take(out, reply.data(), static_cast<u16_t>(reply.size()));
            udp_sendto(pcb, out, from, port);
            pbuf_free(out);
        }
    }
    struct udp_pcb* pcb_ = nullptr;
};

TEST_F(NetkitResolveTest, DatagramsKeepTheirBoundariesBothWays) {
    ASSERT_TRUE(run([] {
        DatagramPeer peer;
        Seen client;
        Manager m;
        const std::string url = "udp://127.0.0.1:" + std::to_string(peer.port);
        NetkitConnection* c = netkit_connect(m.mgr, url.c_str(), record, &client);
        ASSERT_NE(c, nullptr);
        // Checked before any poll: without a handshake to wait for, the event comes from inside
        // netkit_connect().
        EXPECT_TRUE(client.has(NetkitEventConnect));
        ASSERT_TRUE(netkit_send(c, "one", 3));
        ASSERT_TRUE(netkit_send(c, "two", 3));
        // Two datagrams with two replies each make four reads. Replies merged into one read would
        // leave the count short and the wait would fail.
        ASSERT_TRUE(m.poll_until([&] { return client.reads.size() >= 4; }));
        EXPECT_EQ(peer.received, (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(client.reads, (std::vector<std::string>{"A:one", "B:one", "A:two", "B:two"}));
        /* An empty datagram is a datagram, not the end of the connection. */
        ASSERT_TRUE(netkit_send(c, "", 0));
        // The empty datagram comes back as "A:" and "B:", which brings the reads from 4 to 6.
        ASSERT_TRUE(m.poll_until([&] { return client.reads.size() >= 6; }));
        EXPECT_FALSE(client.has(NetkitEventClose));
    }));
}

} // namespace
