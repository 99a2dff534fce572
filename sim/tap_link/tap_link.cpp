/*
 * Joins the device to this machine's own network stack through a TAP interface. TapLink::open()
 * creates the interface, brings it up without a carrier and starts a thread. While forwarding is
 * on, that thread passes the machine's frames to the device and notes their source addresses.
 * input() goes the other way and writes a frame only if it is ARP, a broadcast, link-local
 * multicast or meant for a noted address, so the machine has to be heard before the device can
 * reach it by unicast IPv4. `stats_lock_` guards both the counters and the address list.
 */
#include "tap_link/tap_link.h"

#include <pthread.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr const char kTunDevice[] = "/dev/net/tun";
constexpr size_t kEthernetHeader = 14;
// A 14-byte header and 1500 bytes of payload.
constexpr size_t kMaxFrame = 1514;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr size_t kMaxAddresses = 8;

uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads errno, so it has to be called before a close() that could change it.
std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// An empty string means available. This only looks ahead: opening the device can still fail, and
// open() reports that separately.
std::string tap_link_unavailable(void) {
    if(geteuid() != 0) return "a TAP interface needs root (this program runs as uid " + std::to_string(geteuid()) + ")";
    if(access(kTunDevice, R_OK | W_OK) != 0) return std::string("a TAP interface needs ") + kTunDevice + ", which " +
                                                    (errno == ENOENT ? "this machine does not have" : std::strerror(errno));
    return "";
}

// IFNAMSIZ counts the terminating zero, so 16 leaves 15 characters. Leaving out '%' also matters:
// the kernel would take "%d" in a name as a pattern to number.
bool tap_link_name_valid(const std::string& name) {
    if(name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
    for(char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if(!ok) return false;
    }
    return true;
}

bool tap_link_frame_allowed(const uint8_t* frame, size_t length, std::span<const in_addr> addresses) {
    if(frame == nullptr || length < kEthernetHeader) return false;
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    if(type == kEtherTypeArp) return true;
    if(type != kEtherTypeIpv4 || length < kEthernetHeader + 20) return false;
    const uint32_t destination = read_be32(frame + kEthernetHeader + 16);
    if(destination == 0xFFFFFFFFu) return true;
    /* Link-local multicast (mDNS and the like) is never routed on. */
    if((destination & 0xFFFFFF00u) == 0xE0000000u) return true;
    // With no address learned yet the loop finds nothing, and unicast IPv4 is refused.
    for(const in_addr& address : addresses) {
        if(destination == ntohl(address.s_addr)) return true;
    }
    return false;
}

// ARP carries the sender's IPv4 address at offset 14, an IPv4 header its source at 12. `address`
// is written only when the result is true.
bool tap_link_frame_source(const uint8_t* frame, size_t length, in_addr* address) {
    if(frame == nullptr || length < kEthernetHeader) return false;
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    uint32_t source = 0;
    if(type == kEtherTypeArp && length >= kEthernetHeader + 28) {
        source = read_be32(frame + kEthernetHeader + 14);
    } else if(type == kEtherTypeIpv4 && length >= kEthernetHeader + 20) {
        source = read_be32(frame + kEthernetHeader + 12);
    } else {
        return false;
    }
    /* Nobody yet (a DHCP client), a broadcast or a group is no address of the machine. */
    if(source == 0 || source == 0xFFFFFFFFu || (source & 0xF0000000u) == 0xE0000000u) return false;
    address->s_addr = htonl(source);
    return true;
}

// Returns null on failure with the reason in `error`, which must not be null; each early return
// first closes what was opened so far.
std::unique_ptr<TapLink> TapLink::open(const std::string& name, FrameOut to_device, std::string* error) {
    if(std::string why = tap_link_unavailable(); !why.empty()) {
        *error = why;
        return nullptr;
    }
    if(!tap_link_name_valid(name)) {
        *error = "\"" + name + "\" is not an interface name (1 to 15 letters, digits, '-', '_', '.')";
        return nullptr;
    }
    // Non-blocking, because run() reads until nothing is left: a blocking read would keep the
    // thread from seeing the stop flag.
    int fd = ::open(kTunDevice, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if(fd < 0) {
        *error = failure(kTunDevice);
        return nullptr;
    }
    ifreq request = {};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // Without IFF_NO_PI each frame would carry a 4-byte prefix, and the header offsets used here
    // would be wrong.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if(ioctl(fd, TUNSETIFF, &request) != 0) {
        *error = failure("TAP interface " + name);
        close(fd);
        return nullptr;
    }
    int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq flags = {};
    std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // The current flags are read first and IFF_UP is added to them, so the other flags keep their
    // values.
    if(control < 0 || ioctl(control, SIOCGIFFLAGS, &flags) != 0 ||
        (flags.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &flags) != 0)) {
        *error = failure("bringing up " + name);
        if(control >= 0) close(control);
        close(fd);
        return nullptr;
    }
    close(control);
    /* No device on the link yet. */
    int carrier = 0;
    ioctl(fd, TUNSETCARRIER, &carrier);
    // From here the TapLink owns the descriptor, and its destructor closes it.
    return std::unique_ptr<TapLink>(new TapLink(fd, name, std::move(to_device)));
}

TapLink::TapLink(int fd, std::string name, FrameOut to_device)
    : fd_(fd), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), name_(std::move(name)),
      to_device_(std::move(to_device)) {
    thread_ = std::thread([this] { run(); });
}

// Stop flag, wake-up, join, then close: closed any earlier, the descriptors could be reused while
// the thread still polls them.
TapLink::~TapLink() {
    stop_ = true;
    uint64_t one = 1;
    ssize_t written = write(wake_fd_, &one, sizeof(one));
    (void)written;
    thread_.join();
    close(wake_fd_);
    /* Not persistent: the interface goes with its last descriptor. */
    close(fd_);
}

void TapLink::input(const uint8_t* frame, size_t length) {
    bool allowed = false;
    {
        std::lock_guard<std::mutex> guard(stats_lock_);
        allowed = tap_link_frame_allowed(frame, length, addresses_);
    }
    // The filter also turns away a null frame before the write. A failed or short write counts as
    // dropped and is not tried again.
    const bool sent = allowed && write(fd_, frame, length) == ssize_t(length);
    std::lock_guard<std::mutex> guard(stats_lock_);
    (sent ? stats_.frames_to_host : stats_.frames_dropped)++;
}

void TapLink::set_forwarding(bool on) {
    // Set before the carrier comes up, so the first frames the machine then sends are not thrown
    // away.
    forwarding_ = on;
    /* The machine sees the cable: carrier down while the device is off the link, so its DHCP
     * client asks afresh once the device is back. */
    int carrier = on ? 1 : 0;
    ioctl(fd_, TUNSETCARRIER, &carrier);
}

bool TapLink::set_hardware_address(const uint8_t mac[6]) {
    int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(control < 0) return false;
    ifreq request = {};
    std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(request.ifr_hwaddr.sa_data, mac, 6);
    const bool ok = ioctl(control, SIOCSIFHWADDR, &request) == 0;
    close(control);
    return ok;
}

TapLinkStats TapLink::stats() const {
    std::lock_guard<std::mutex> guard(stats_lock_);
    return stats_;
}

std::vector<in_addr> TapLink::addresses() const {
    std::lock_guard<std::mutex> guard(stats_lock_);
    // A copy made under the lock, oldest address first.
    return addresses_;
}

void TapLink::run() {
    pthread_setname_np(pthread_self(), "tap-link");
    // Four spare bytes reveal a frame that is too long: one of 1600 bytes is cut to 1518, still
    // above 1514. A buffer of exactly 1514 would make it look as if it fitted.
    uint8_t frame[kMaxFrame + 4];
    while(!stop_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Waits without a time limit, so the destructor's write to the eventfd is what ends an
        // idle wait. A signal is no reason to stop.
        if(poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if(stop_) break;
        // Reads until the interface has no more. Frames are taken off it even while forwarding is
        // off, so old ones do not pile up and reach the device later.
        for(;;) {
            const ssize_t got = read(fd_, frame, sizeof(frame));
            if(got <= 0) break;
            /* Larger than the link carries: not for the device. */
            if(size_t(got) > kMaxFrame || !forwarding_) continue;
            {
                std::lock_guard<std::mutex> guard(stats_lock_);
                in_addr source;
                const bool known = tap_link_frame_source(frame, size_t(got), &source) &&
                                   std::any_of(addresses_.begin(), addresses_.end(),
                                       [&](const in_addr& a) { return a.s_addr == source.s_addr; });
                // Asked again to tell a new address from a frame without a usable one; both leave
                // `known` false.
                if(!known && tap_link_frame_source(frame, size_t(got), &source)) {
                    /* The oldest goes when the machine has changed its address often. */
                    if(addresses_.size() == kMaxAddresses) addresses_.erase(addresses_.begin());
                    // At most 8 are kept: a ninth pushes out the first, which the device then
                    // reaches again only once it has been heard anew.
                    addresses_.push_back(source);
                }
                stats_.frames_to_device++;
            }
            // Called without the lock, so the callback may use input() or stats(), which take it
            // themselves.
            to_device_(frame, size_t(got));
        }
    }
}

} // namespace sim
