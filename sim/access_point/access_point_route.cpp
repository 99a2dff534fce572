/* The split of the device's frames between the user-mode network and the machine's TAP. */
#include "access_point/access_point_route.h"

#include <algorithm>

#include "tap_link/tap_link.h"

namespace sim {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kArp = 28;
constexpr size_t kIpv4MinHeader = 20;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool listed(uint32_t address, std::span<const in_addr> addresses) {
    return std::any_of(addresses.begin(), addresses.end(), [&](const in_addr& a) { return ntohl(a.s_addr) == address; });
}

} // namespace

AccessPointRoute access_point_route(const uint8_t* frame, size_t length, std::span<const in_addr> own,
    std::span<const in_addr> machine) {
    constexpr AccessPointRoute kNetwork{true, false};
    constexpr AccessPointRoute kMachine{false, true};
    constexpr AccessPointRoute kBoth{true, true};
    if(frame == nullptr || length < kEthernetHeader) return kNetwork;
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    if(type == kEtherTypeArp) {
        if(length < kEthernetHeader + kArp) return kNetwork;
        /* A request asks for the target; a reply answers the target that asked. */
        const uint32_t target = read_be32(frame + kEthernetHeader + 24);
        if(listed(target, own)) return kNetwork;
        if(listed(target, machine)) return kMachine;
        return kBoth;
    }
    if(type != kEtherTypeIpv4 || length < kEthernetHeader + kIpv4MinHeader) return kNetwork;
    const uint32_t destination = read_be32(frame + kEthernetHeader + 16);
    if(listed(destination, own)) return kNetwork;
    if(listed(destination, machine)) return kMachine;
    /* A DHCP request goes to the network's server; the machine sees it as any host on the link. */
    if(destination == kBroadcast) return kBoth;
    /* Link-local groups (multicast DNS) stay on the link, where only the machine listens. */
    if((destination & 0xFFFFFF00u) == 0xE0000000u) return kMachine;
    return kNetwork;
}

bool access_point_machine_frame_allowed(const uint8_t* frame, size_t length, std::span<const in_addr> own) {
    in_addr source{};
    if(!tap_link_frame_source(frame, length, &source)) return true;
    return !listed(ntohl(source.s_addr), own);
}

} // namespace sim
