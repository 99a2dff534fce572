/*
 * A user-mode IP network on libslirp: the far end of one Ethernet link of the device.
 *
 * The network plays one host at `host` inside `network`/`netmask`. Frames from the device go in
 * with input(); frames for the device come out through the frame callback, on the network's own
 * thread. Host ports on 127.0.0.1 can be forwarded to a TCP port of the device. Nothing the device
 * sends leaves this machine: an IPv4 packet whose destination is not one this network answers
 * for itself (its host, its name server, a broadcast) is dropped before slirp sees it, and slirp
 * runs restricted, so it opens no outside connection of its own for the device.
 *
 * Time is the kernel's clock (stepped or real): slirp's timers follow it. A frame handed in holds
 * the stepped clock still until the network has taken it, so what the device sent is answered
 * before time moves on.
 */
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct Slirp;

namespace sim {

struct SlirpNetConfig {
    in_addr network{};
    in_addr netmask{};
    /* The address this network's own host answers on. */
    in_addr host{};
    /* slirp's DHCP server for the device (the access point has one; the computer on the USB cable
     * is a DHCP client instead). */
    bool dhcp = false;
    in_addr dhcp_start{};
    /* The name server announced by DHCP (0: none). Port 53 there is never slirp's: its own server
     * would ask this machine's resolver, that is the world outside. The access point answers
     * names through `udp_services` instead; anything else for port 53 is dropped. */
    in_addr name_server{};
    /* Datagram services of `host` answered on the network's thread instead of reaching this
     * machine: by destination port, the reply payload (nothing: no reply). */
    std::map<uint16_t, std::function<std::optional<std::vector<uint8_t>>(const uint8_t* payload, size_t length)>>
        udp_services;
    /* Hosts of the network that the network plays itself, never slirp: it answers ARP for each
     * address, hands each whole datagram to its port to `take` (no reply) and drops everything
     * else sent there. */
    struct SinkHost {
        in_addr address{};
        uint16_t port = 0;
        std::function<void(const uint8_t* payload, size_t length)> take;
    };
    std::vector<SinkHost> sink_hosts;
    /* The host's own loopback reachable at `host` (the access point's way to the host's
     * services); off, the device reaches nothing behind the host. */
    bool host_loopback = false;
    size_t mtu = 1500;
};

/* Counters, for tests and the panel. */
struct SlirpNetStats {
    uint64_t frames_in = 0;       /* from the device, handed to slirp */
    uint64_t frames_out = 0;      /* to the device */
    uint64_t frames_dropped = 0;  /* from the device, for a destination outside this network */
    uint64_t local_answers = 0;   /* datagrams answered by udp_services */
    uint64_t sink_datagrams = 0;  /* datagrams taken by sink hosts */
};

class SlirpNet {
public:
    using FrameOut = std::function<void(const uint8_t* frame, size_t length)>;

    SlirpNet(const SlirpNetConfig& config, FrameOut to_device);
    ~SlirpNet();
    SlirpNet(const SlirpNet&) = delete;
    SlirpNet& operator=(const SlirpNet&) = delete;

    /* A frame from the device; handled on the network's thread. Any thread. */
    void input(const uint8_t* frame, size_t length);

    /* 127.0.0.1:`host_port` forwarded to `device`:`device_port` over TCP. False when the host
     * port cannot be listened on. */
    bool forward_tcp(uint16_t host_port, in_addr device, uint16_t device_port);
    void remove_forward_tcp(uint16_t host_port);

    SlirpNetStats stats() const;

    /* Used by slirp's callbacks. */
    void send_to_device(const uint8_t* frame, size_t length);
    void timer_new(void* cb_opaque, int id, void** handle);
    void timer_mod(void* handle, int64_t expire_ms);
    void timer_free(void* handle);
    void register_fd(int fd);
    void unregister_fd(int fd);
    void notify();
    int add_poll(int fd, int events);
    int get_revents(int index);

private:
    struct Timer {
        void* cb_opaque;
        int id;
        int64_t expire_ms; /* -1: not armed */
    };

    void run();
    void take_input();
    /* A frame for a sink host (or an ARP request for one) is handled here: true. */
    bool take_for_sink_host(const std::vector<uint8_t>& frame);
    void run_timers();
    uint32_t next_timer_in_ms();

    SlirpNetConfig config_;
    FrameOut to_device_;
    Slirp* slirp_ = nullptr;
    /* slirp is not thread-safe: every call into it holds this lock. */
    std::recursive_mutex lock_;
    std::mutex queue_lock_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<Timer*> timers_;
    std::vector<::pollfd> pollfds_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex stats_lock_;
    SlirpNetStats stats_;
    std::thread thread_;
};

/* A whole (unfragmented) UDP datagram of a frame for `address`: its destination port and payload. */
struct SlirpNetDatagram {
    uint16_t port;
    std::span<const uint8_t> payload;
};
std::optional<SlirpNetDatagram> slirp_net_datagram_to(in_addr address, const uint8_t* frame, size_t length);
/* The frame that answers the datagram in `query_frame` with `payload`, back to its sender. */
std::vector<uint8_t> slirp_net_datagram_reply(const uint8_t* query_frame, const std::vector<uint8_t>& payload);

/* The ARP reply that gives `mac` for `address` when `frame` is an ARP request for it. */
std::optional<std::vector<uint8_t>> slirp_net_arp_reply(in_addr address, const uint8_t mac[6], const uint8_t* frame,
    size_t length);
/* Whether an IPv4 frame is for `address` (any protocol). */
bool slirp_net_frame_to(in_addr address, const uint8_t* frame, size_t length);

/* The destination filter: true when an IPv4 frame from the device may go to slirp. Frames that
 * are not IPv4 pass when ARP, else are dropped. Pure, for tests. */
bool slirp_net_frame_allowed(const SlirpNetConfig& config, const uint8_t* frame, size_t length);

} // namespace sim
