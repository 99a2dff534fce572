/* Which frames of the device the network takes: nothing for a destination outside it. */
#include "slirp_net/slirp_net.h"

#include <arpa/inet.h>

namespace sim {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr size_t kIpv4MinHeader = 20;

uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

bool slirp_net_frame_allowed(const SlirpNetConfig& config, const uint8_t* frame, size_t length) {
    if(frame == nullptr || length < kEthernetHeader) return false;
    uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    if(type == kEtherTypeArp) return true;
    if(type != kEtherTypeIpv4 || length < kEthernetHeader + kIpv4MinHeader) return false;
    const uint8_t* ip = frame + kEthernetHeader;
    if(ip[0] >> 4 != 4) return false;
    uint32_t destination = read_be32(ip + 16);
    uint32_t network = ntohl(config.network.s_addr);
    uint32_t netmask = ntohl(config.netmask.s_addr);
    if(destination == ntohl(config.host.s_addr)) return true;
    if(config.name_server.s_addr != 0 && destination == ntohl(config.name_server.s_addr)) return true;
    if(destination == 0xFFFFFFFFu) return true;
    if(destination == (network | ~netmask)) return true;
    return false;
}

} // namespace sim
