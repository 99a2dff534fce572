/* The web server as on the device, for the whole test program: the stepped kernel, a fresh card
 * with the storage service, the system controls, the IP stack with test interfaces named as the
 * device's ("WL" for Wi-Fi, "EX" for the USB network), and the service "WebSrv" on port 80.
 * Clients run in test bodies and reach it over the stack: through 127.0.0.1, or through an
 * interface's own address, which the stack delivers as arriving on that interface. */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lwip/api.h"
#include "lwip/ip_addr.h"
#include "mivo_test.h"
#include "state_publisher.h"
#include "storage.h"

namespace web_test {

using mivo_test::run;

/* Boots the kernel and starts everything above (done once per test program by its environment;
 * a benchmark calls it itself). */
void start_device();

enum class Via { Wifi, Usb, Loopback };

/* The headers that turn a GET into a WebSocket upgrade request. */
inline constexpr const char* kWebSocketUpgradeHeaders =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n";

/* The publisher behind the status WebSocket (a core without sources). */
::StatePublisher* publisher();

const char* via_name(Via via);
const ip_addr_t* address_of(Via via);
/* The test interfaces' netifs ("WL", "EX"). */
struct netif* wifi_netif();
struct netif* usb_netif();

/* Frames the interface "WL" sent (its output), as IPv4 packets. */
std::vector<std::string> wifi_sent();
void wifi_sent_clear();

/* A peer on the Wi-Fi link (10.9.0.2) that speaks TCP in raw segments: what it sends arrives on
 * "WL" as from the network, what the device sends it is read from WL's output. */
struct TcpSegment {
    uint16_t src_port = 0;
    uint16_t dest_port = 0;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0; /* TCP_SYN, TCP_ACK, ... */
    std::string payload;
};
const ip4_addr_t* wifi_peer_address();
void wifi_peer_send(const ip_addr_t* dest, const TcpSegment& segment);
/* The segments the device sent to the peer's `port` so far (since wifi_sent_clear). */
std::vector<TcpSegment> wifi_peer_received(uint16_t port);

struct Reply {
    int status = 0; /* 0: no reply */
    std::string head;
    std::string body;
    std::string header(const std::string& name) const;
};

/* A client of one connection on the body's thread; requests may follow each other on it. */
class Client {
public:
    explicit Client(Via via = Via::Loopback, uint16_t port = 80);
    /* From another address of the device's stack than the one it connects to: the server sees
     * a peer of its own (the arrival interface is still `via`'s). */
    Client(Via via, Via from);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return conn_ != nullptr && connected_; }
    void send(const std::string& bytes);
    /* The next reply (status line, headers, Content-Length bytes of body). */
    Reply read_reply(uint32_t ms = 5000);
    /* Reads whatever arrives within `ms`. */
    std::string read_some(uint32_t ms);
    /* True once the server closed the connection (within `ms`). */
    bool wait_closed(uint32_t ms = 5000);
    /* Whether the server's close was seen already, without waiting. */
    bool closed() const { return closed_; }
    Reply request(const std::string& raw, uint32_t ms = 5000) {
        send(raw);
        return read_reply(ms);
    }

private:
    bool fill(uint32_t ms);
    struct netconn* conn_ = nullptr;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

/* One request on a new connection; `headers` are whole lines ("Name: value\r\n"). */
Reply request(Via via, const std::string& method, const std::string& target, const std::string& headers = "",
    const std::string& body = "");

/* Sets the access mode over the USB network (always allowed), asserting the reply is OK. */
void set_access(const std::string& query);

/* Storage helpers for bodies. */
bool write_card_file(const char* path, const std::string& content);
std::string read_card_file(const char* path); /* "<missing>" when absent */

/* The content of the static file "/big.txt". */
std::string big_file_content();

/* Prepares the calling body's thread for the stack for as long as it lives. */
struct StackThread {
    StackThread();
    ~StackThread();
};

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace web_test
