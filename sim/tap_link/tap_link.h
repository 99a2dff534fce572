/*
 * A TAP interface of this machine as the far end of one of the device's Ethernet links, so that
 * the machine's own tools (a DHCP client, a multicast DNS query, telnet, curl) talk to the device.
 * Only root can make one, and only where /dev/net/tun exists.
 *
 * The interface is made when the link opens and goes when it closes; it is brought up, and the
 * address is left to the user (or to a DHCP client on it); the interface may be moved into a
 * network namespace. Frames the machine sends on it go to the device; frames from the device go
 * to the machine only when they are ARP, or IPv4 for an address the machine has sent from on this
 * interface, the broadcast address or a link-local multicast group (224.0.0.x): nothing the
 * device sends is routed on beyond this machine.
 */
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace sim {

/* Why a TAP interface cannot be made by this process (not root, no /dev/net/tun); empty when it
 * can. */
std::string tap_link_unavailable(void);

/* Whether an interface name is one the machine takes: 1 to 15 characters of letters, digits,
 * '-', '_' and '.'. */
bool tap_link_name_valid(const std::string& name);

/* The filter on frames from the device, for a machine that has sent from `addresses` on the
 * interface. Pure, for tests. */
bool tap_link_frame_allowed(const uint8_t* frame, size_t length, std::span<const in_addr> addresses);
/* The unicast IPv4 source address of a frame (ARP's sender or IPv4's source), if any. */
bool tap_link_frame_source(const uint8_t* frame, size_t length, in_addr* address);

struct TapLinkStats {
    uint64_t frames_to_host = 0;
    uint64_t frames_to_device = 0;
    uint64_t frames_dropped = 0; /* from the device, for a destination beyond this machine */
};

class TapLink {
public:
    using FrameOut = std::function<void(const uint8_t* frame, size_t length)>;

    /* Makes the interface `name` and brings it up; frames the machine sends on it are handed to
     * `to_device` on the link's own thread. Null with `error` set when it cannot. */
    static std::unique_ptr<TapLink> open(const std::string& name, FrameOut to_device, std::string* error);
    ~TapLink();
    TapLink(const TapLink&) = delete;
    TapLink& operator=(const TapLink&) = delete;

    /* A frame from the device, for the machine (filtered). Any thread. */
    void input(const uint8_t* frame, size_t length);
    /* While off, frames the machine sends are dropped (the device is not on the link) and the
     * interface has no carrier. */
    void set_forwarding(bool on);
    /* The interface takes `mac` as its own (the one the device's USB descriptor gives this side
     * of the link). */
    bool set_hardware_address(const uint8_t mac[6]);

    const std::string& name() const { return name_; }
    TapLinkStats stats() const;
    /* The machine's addresses on the link, as it has sent from them so far. */
    std::vector<in_addr> addresses() const;

private:
    TapLink(int fd, std::string name, FrameOut to_device);
    void run();

    int fd_;
    int wake_fd_;
    std::string name_;
    FrameOut to_device_;
    std::atomic<bool> forwarding_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex stats_lock_;
    TapLinkStats stats_;
    /* The machine's addresses on the link, as it sent from them; a few at most. */
    std::vector<in_addr> addresses_;
    std::thread thread_;
};

} // namespace sim
