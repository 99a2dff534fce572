/*
 * Starts the kernel, card, IP stack and web server once for the test program, and gives test
 * bodies the means to talk to that server. The global environment calls start_device, which starts
 * the services in turn and then tries connections until one succeeds. Client wraps one lwIP
 * connection: fill moves received bytes into buffer_, and the readers cut replies out of it.
 * Packets sent on the Wi-Fi interface go into a locked list instead, from which wifi_peer_received
 * rebuilds TCP segments, while wifi_peer_send feeds handmade ones in.
 */
#include "web_server_fixture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "card/card.h"
#include "hal_test.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/prot/ip4.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_random.h"
#include "network.h"
#include "state_publisher_i.h"
#include "storage_fixture.h"
#include "sysctl.h"
#include "web_server.h"

namespace web_test {

namespace {

ip_addr_t g_loopback = IPADDR4_INIT_BYTES(127, 0, 0, 1);
ip_addr_t g_wifi = IPADDR4_INIT_BYTES(10, 9, 0, 1);
ip_addr_t g_usb = IPADDR4_INIT_BYTES(10, 0, 4, 1);

struct netif g_wifi_netif;
struct netif g_usb_netif;
std::mutex g_sent_lock;
// Filled by the interface's output function in the stack's context and read from test bodies, so
// every access holds g_sent_lock. It grows until wifi_sent_clear is called.
std::vector<std::string> g_wifi_sent;

// The stack keeps ownership of p, so the packet is copied and not freed here. It may be spread
// over a chain of pbufs: tot_len counts the whole chain and pbuf_copy_partial joins it into one
// string.
err_t capture_wifi(struct netif*, struct pbuf* p, const ip4_addr_t*) {
    std::string bytes(p->tot_len, '\0');
    pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
    std::lock_guard<std::mutex> guard(g_sent_lock);
    g_wifi_sent.push_back(bytes);
    return ERR_OK;
}

/* Nothing leaves the USB interface in these tests: only its own address is used. */
err_t drop_output(struct netif*, struct pbuf*, const ip4_addr_t*) {
    // Reporting success makes the stack take the packet as sent; the pbuf stays with the caller.
    return ERR_OK;
}

err_t init_wifi(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->mtu = 1500;
    // The output function gets whole IPv4 packets with no link header in front, which is why the
    // segment parser can start at the IP header.
    netif->output = capture_wifi;
    return ERR_OK;
}

err_t init_usb(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifUsb);
    netif->mtu = 1500;
    netif->output = drop_output;
    return ERR_OK;
}

// Changes to the stack's interface list need the core lock. An interface must be both up and have
// its link up before lwIP routes through it. With tcpip_input as the input function, packets
// injected by a test are processed in the stack's own context.
void add_netif(struct netif* netif, const ip_addr_t* address, netif_init_fn init) {
    static const ip4_addr_t mask = IPADDR4_INIT_BYTES(255, 255, 255, 0);
    LOCK_TCPIP_CORE();
    netif_add(netif, ip_2_ip4(address), &mask, nullptr, nullptr, init, tcpip_input);
    netif_set_up(netif);
    netif_set_link_up(netif);
    UNLOCK_TCPIP_CORE();
}

/* The static web UI's test files, laid once for every test. */
void lay_static_files() {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    // Parents come before their children, so each folder's parent has had its turn when the folder
    // is made.
    for(const char* dir : {"/ext/apps_assets", "/ext/apps_assets/web_server", "/ext/apps_assets/web_server/www",
            "/ext/apps_assets/web_server/www/sub", "/ext/apps_assets/web_server/www/docs"}) {
        storage_simply_mkdir(storage, dir);
    }
    mivo_record_close(RECORD_STORAGE);
    EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/www/index.html", "<p>zolt</p>"));
    EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/www/app.js", "0123456789abcdef"));
    EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/www/docs/index.html", "<p>docs</p>"));
    EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/www/sub/a.txt", "a"));
    EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/www/big.txt", big_file_content()));
    // This file lies beside www, not in it, so a reply with its text shows that a path led out of
    // the served folder.
    EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/secret.txt", "secret"));
}

/* The state publisher the status WebSocket streams from: its core without sources, so that
 * tests schedule the updates themselves. */
StatePublisher* g_publisher = nullptr;

int32_t publisher_service(void*) {
    // Set before the record is created, so whoever finds the record can also rely on publisher()
    // being non-null.
    g_publisher = state_publisher_alloc();
    mivo_record_create(STATE_PUBLISHER_RECORD, g_publisher);
    state_publisher_run(g_publisher);
    return 0;
}

class Device : public ::testing::Environment {
    void SetUp() override { start_device(); }
    void TearDown() override { mivo_test::shutdown(); }
};

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment and deletes it.
const auto* const g_device = ::testing::AddGlobalTestEnvironment(new Device);

// Tells whether the buffer starts with a complete reply, and sets length to its size only then.
// Without a Content-Length the body counts as empty. For "HTTP/1.1 200 OK", "Content-Length: 2"
// and the body "hi", the blank line is found at 34, so length is 34 + 4 + 2 = 40.
bool has_full_reply(const std::string& buffer, size_t* length) {
    const size_t end = buffer.find("\r\n\r\n");
    if(end == std::string::npos) return false;
    size_t body = 0;
    const std::string head = buffer.substr(0, end);
    std::string lower = head;
    for(char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    // Lowercasing keeps positions, so an offset found in lower also fits head. The search key is
    // 17 characters long; stoul skips the space after it and stops at the line's end.
    if(at != std::string::npos) body = std::stoul(head.substr(at + 17));
    if(buffer.size() < end + 4 + body) return false;
    *length = end + 4 + body;
    return true;
}

} // namespace

void start_device() {
    mivo_test::boot();
    mivo_test::start();
    /* The board of the whole program; its state folder goes with the process. */
    new hal_test::FreshBoard();
    sim_card_write_config("ok", 8192, 0);
    ASSERT_NE(storage_test::start_storage_service(), nullptr);
    ASSERT_TRUE(run([] {
        mivo_hal_random_init();
        sysctl_on_system_start();
        // The network start comes before add_netif, which takes the stack's core lock. The static
        // files are laid before the web server's thread is started.
        network_on_system_start();
        add_netif(&g_wifi_netif, &g_wifi, init_wifi);
        add_netif(&g_usb_netif, &g_usb, init_usb);
        lay_static_files();
        MivoThread* publisher = mivo_thread_alloc_service("StatePublisherSrv", 16384, publisher_service, nullptr);
        mivo_thread_set_appid(publisher, "state_publisher");
        mivo_thread_start(publisher);
        MivoThread* thread = mivo_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
        mivo_thread_set_appid(thread, "web_server");
        mivo_thread_start(thread);
    }));
    /* Listening once a client gets an answer. */
    ASSERT_TRUE(run([] {
        StackThread stack;
        // Up to 100 connection attempts with 10 ms between them. The return leaves the body at the
        // first success, so the failure below is reached only when every attempt failed.
        for(int i = 0; i < 100; ++i) {
            Client probe(Via::Loopback);
            if(probe.connected()) return;
            mivo_delay_ms(10);
        }
        ADD_FAILURE() << "the web server does not listen";
    }));
    /* The card's file layer keeps some of its buffers at the largest size a path needed so
     * far: one deep lookup here, so that the tests' own lookups take nothing new. */
    ASSERT_TRUE(run([] {
        StackThread stack;
        Reply deep = request(Via::Usb, "GET", "/api/deep/lookup/of/a/path/longer/than/any/test/asks/for/" +
                                                  std::string(64, 'x') + "/" + std::string(64, 'y'));
        EXPECT_EQ(deep.status, 404);
    }));
}

StatePublisher* publisher() {
    return g_publisher;
}

const char* via_name(Via via) {
    switch(via) {
    case Via::Wifi: return "Wi-Fi";
    case Via::Usb: return "USB";
    default: return "loopback";
    }
}

const ip_addr_t* address_of(Via via) {
    switch(via) {
    case Via::Wifi: return &g_wifi;
    case Via::Usb: return &g_usb;
    default: return &g_loopback;
    }
}

struct netif* wifi_netif() {
    return &g_wifi_netif;
}

struct netif* usb_netif() {
    return &g_usb_netif;
}

// Returns a copy, so callers can walk the frames without the lock while the stack adds more.
std::vector<std::string> wifi_sent() {
    std::lock_guard<std::mutex> guard(g_sent_lock);
    return g_wifi_sent;
}

void wifi_sent_clear() {
    std::lock_guard<std::mutex> guard(g_sent_lock);
    g_wifi_sent.clear();
}

const ip4_addr_t* wifi_peer_address() {
    static const ip4_addr_t peer = IPADDR4_INIT_BYTES(10, 9, 0, 2);
    return &peer;
}

// Builds the IPv4 header, TCP header and payload in one pbuf. PBUF_RAM gives contiguous memory,
// which the pointer casts and the memcpy need. No options are written, so a bare SYN is 20 + 20 =
// 40 bytes, and the 16-bit length leaves room for at most 65,495 bytes of payload.
void wifi_peer_send(const ip_addr_t* dest, const TcpSegment& segment) {
    const u16_t length = static_cast<u16_t>(IP_HLEN + TCP_HLEN + segment.payload.size());
    struct pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_RAM);
    ASSERT_NE(p, nullptr);
    auto* ip = static_cast<struct ip_hdr*>(p->payload);
    // Also zeroes both checksum fields, which must be zero while the sums over them are computed,
    // and the fields not set below, such as the fragment offset.
    memset(ip, 0, IP_HLEN + TCP_HLEN);
    IPH_VHL_SET(ip, 4, IP_HLEN / 4);
    IPH_LEN_SET(ip, lwip_htons(length));
    IPH_TTL_SET(ip, 64);
    IPH_PROTO_SET(ip, IP_PROTO_TCP);
    ip4_addr_copy(ip->src, *wifi_peer_address());
    ip4_addr_copy(ip->dest, *ip_2_ip4(dest));
    // Covers the IP header only and comes after its last field is set; a later change to the
    // header would make it wrong.
    IPH_CHKSUM_SET(ip, inet_chksum(ip, IP_HLEN));
    auto* tcp = reinterpret_cast<struct tcp_hdr*>(reinterpret_cast<uint8_t*>(ip) + IP_HLEN);
    tcp->src = lwip_htons(segment.src_port);
    tcp->dest = lwip_htons(segment.dest_port);
    tcp->seqno = lwip_htonl(segment.seq);
    tcp->ackno = lwip_htonl(segment.ack);
    TCPH_HDRLEN_FLAGS_SET(tcp, TCP_HLEN / 4, segment.flags);
    tcp->wnd = lwip_htons(8192);
    memcpy(reinterpret_cast<uint8_t*>(tcp) + TCP_HLEN, segment.payload.data(), segment.payload.size());
    // The TCP checksum covers the TCP header, the payload and a pseudo header with both addresses,
    // but not the IP header. The sum starts at the pbuf's payload pointer, so the IP header is
    // hidden for the calculation and put back afterwards. The ip and tcp pointers stay valid, as
    // no memory moves.
    pbuf_remove_header(p, IP_HLEN);
    ip_addr_t src;
    ip_addr_copy_from_ip4(src, *wifi_peer_address());
    tcp->chksum = ip_chksum_pseudo(p, IP_PROTO_TCP, static_cast<u16_t>(TCP_HLEN + segment.payload.size()), &src, dest);
    pbuf_add_header(p, IP_HLEN);
    // Once the input function returns ERR_OK the pbuf belongs to the stack, so it is not freed
    // here.
    EXPECT_EQ(wifi_netif()->input(p, wifi_netif()), ERR_OK);
}

std::vector<TcpSegment> wifi_peer_received(uint16_t port) {
    std::vector<TcpSegment> segments;
    for(const std::string& frame : wifi_sent()) {
        // Frames too short for both minimal headers are skipped before any header field is read.
        if(frame.size() < IP_HLEN + TCP_HLEN) continue;
        const auto* ip = reinterpret_cast<const struct ip_hdr*>(frame.data());
        if(IPH_PROTO(ip) != IP_PROTO_TCP) continue;
        const size_t ip_header = IPH_HL_BYTES(ip);
        const auto* tcp = reinterpret_cast<const struct tcp_hdr*>(frame.data() + ip_header);
        if(lwip_ntohs(tcp->dest) != port) continue;
        TcpSegment segment;
        segment.src_port = lwip_ntohs(tcp->src);
        segment.dest_port = port;
        segment.seq = lwip_ntohl(tcp->seqno);
        segment.ack = lwip_ntohl(tcp->ackno);
        segment.flags = TCPH_FLAGS(tcp);
        const size_t start = ip_header + TCPH_HDRLEN_BYTES(tcp);
        // The IP total length marks the end of the payload, capped at the bytes captured. With
        // 20-byte headers and a total of 45, the payload is bytes 40 to 44; a SYN with 4 bytes of
        // options starts and ends at 44 and has none.
        const size_t end = std::min<size_t>(frame.size(), lwip_ntohs(IPH_LEN(ip)));
        if(end > start) segment.payload = frame.substr(start, end - start);
        segments.push_back(segment);
    }
    return segments;
}

// The name is matched without regard to case, but the value comes from the original head with its
// case kept. The line break in front of the key ties the match to the start of a line, so "Length"
// does not match inside "Content-Length". A missing header and an empty one both give "".
std::string Reply::header(const std::string& name) const {
    std::string lower_head = head;
    for(char& c : lower_head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    for(char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const size_t at = lower_head.find(key);
    if(at == std::string::npos) return "";
    size_t start = at + key.size();
    while(start < head.size() && head[start] == ' ') ++start;
    const size_t end = head.find("\r\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Client::Client(Via via, uint16_t port) {
    conn_ = netconn_new(NETCONN_TCP);
    connected_ = netconn_connect(conn_, address_of(via), port) == ERR_OK;
    // The short receive timeout, in milliseconds, returns control to fill often enough for it to
    // check its own deadline.
    netconn_set_recvtimeout(conn_, 10);
}

Client::Client(Via via, Via from) {
    conn_ = netconn_new(NETCONN_TCP);
    // Port 0 lets the stack choose a free local port. If the bind fails, no connection is tried
    // and connected() stays false.
    connected_ = netconn_bind(conn_, address_of(from), 0) == ERR_OK &&
                 netconn_connect(conn_, address_of(via), 80) == ERR_OK;
    netconn_set_recvtimeout(conn_, 10);
}

Client::~Client() {
    if(conn_ != nullptr) netconn_delete(conn_);
}

void Client::send(const std::string& bytes) {
    size_t written = 0;
    // NETCONN_COPY lets the caller's string go away once this returns. A failed write marks the
    // connection closed, which stops further receiving, but what is already in buffer_ can still
    // be read.
    if(netconn_write_partly(conn_, bytes.data(), bytes.size(), NETCONN_COPY, &written) != ERR_OK) closed_ = true;
}

// Returns true after one received netbuf, and false when the time is up or the connection ended.
// The comparison includes ms, so fill(0) still makes one attempt. The unsigned difference stays
// right when the tick counter wraps.
bool Client::fill(uint32_t ms) {
    const uint32_t start = mivo_get_tick();
    while(!closed_ && mivo_get_tick() - start <= ms) {
        struct netbuf* buf = nullptr;
        const err_t err = netconn_recv(conn_, &buf);
        if(err == ERR_OK) {
            void* data = nullptr;
            u16_t length = 0;
            // One netbuf can hold several fragments; netbuf_next returns a negative value after
            // the last.
            do {
                netbuf_data(buf, &data, &length);
                buffer_.append(static_cast<char*>(data), length);
            } while(netbuf_next(buf) >= 0);
            netbuf_delete(buf);
            return true;
        }
        // A timeout only means that nothing came in this short wait; every other error ends the
        // connection for good.
        if(err != ERR_TIMEOUT) closed_ = true;
    }
    return false;
}

// The buffer is checked before closed_, so a complete reply that came just before the close is
// still returned. On timeout or close without one, the result has status 0 and partial bytes stay
// in buffer_.
Reply Client::read_reply(uint32_t ms) {
    Reply reply;
    const uint32_t start = mivo_get_tick();
    size_t length = 0;
    while(!has_full_reply(buffer_, &length)) {
        if(closed_ || mivo_get_tick() - start > ms) return reply;
        fill(ms);
    }
    const size_t end = buffer_.find("\r\n\r\n");
    // Keeps the line break of the last header, so header() finds an end for every line.
    reply.head = buffer_.substr(0, end + 2);
    reply.body = buffer_.substr(end + 4, length - end - 4);
    // "HTTP/1.1 " takes 9 characters, so the three status digits start at index 9.
    reply.status = std::stoi(buffer_.substr(9, 3));
    // Only this reply is removed; bytes of a following one stay for the next call, which is what
    // lets pipelined requests be read in order.
    buffer_.erase(0, length);
    return reply;
}

// Collects for the full time unless the connection closes. With 0 it does not receive at all and
// only hands over what is buffered.
std::string Client::read_some(uint32_t ms) {
    const uint32_t start = mivo_get_tick();
    while(mivo_get_tick() - start < ms && !closed_) fill(ms);
    std::string out;
    out.swap(buffer_);
    return out;
}

// Bytes that arrive during the wait are kept in buffer_, so a test can read them after the close.
bool Client::wait_closed(uint32_t ms) {
    const uint32_t start = mivo_get_tick();
    while(!closed_ && mivo_get_tick() - start <= ms) fill(ms);
    return closed_;
}

Reply request(Via via, const std::string& method, const std::string& target, const std::string& headers,
    const std::string& body) {
    Client client(via);
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: device\r\n" + headers;
    // An empty body adds no Content-Length line, so a caller who needs one passes it in headers.
    if(!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    client.send(raw);
    return client.read_reply();
}

void set_access(const std::string& query) {
    const Reply reply = request(Via::Usb, "POST", "/api/access?" + query);
    // A failed assertion leaves only this helper; the calling test records the failure and goes
    // on.
    ASSERT_EQ(reply.status, 200) << query << "\n" << reply.head << reply.body;
}

bool write_card_file(const char* path, const std::string& content) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const bool ok = storage_test::write_file(storage, path, content);
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

std::string read_card_file(const char* path) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    const std::string content = exists ? storage_test::read_file(storage, path) : "<missing>";
    mivo_record_close(RECORD_STORAGE);
    return content;
}

std::string big_file_content() {
    std::string big;
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, using each letter once before
    // repeating. A lost or doubled piece therefore shifts the rest visibly unless its size is a
    // multiple of 26.
    for(int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + (i * 7) % 26));
    return big;
}

// Declare it before any Client in a body: locals are destroyed in reverse order, so the clients
// close first, then the destructor waits and releases the thread's stack state.
StackThread::StackThread() {
    network_init_current_thread(nullptr);
}

StackThread::~StackThread() {
    /* The server frees a connection at the poll after its client went; let it get there. */
    mivo_delay_ms(100);
    network_deinit_current_thread(nullptr);
}

} // namespace web_test
