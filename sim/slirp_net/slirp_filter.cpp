/* Which frames of the device the network takes: nothing for a destination outside it. */
#include "slirp_net/slirp_net.h"

#include <arpa/inet.h>

#include <algorithm>

namespace sim {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint16_t kNamePort = 53;

// Built from single bytes, so neither the host's byte order nor the alignment of `p` matters:
// 0x08, 0x06 gives 0x0806. The caller has checked that both bytes are there.
uint16_t read_be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Each byte is widened before its shift: as an int, a first byte of 0x80 or more would not fit
// once moved up by 24.
uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

// The payload in the result is a view into `frame`, so it must not outlive that buffer. Each check
// makes the next reads possible: the frame length first, then the IP header length, then the two
// length fields.
std::optional<SlirpNetDatagram> slirp_net_datagram_to(in_addr address, const uint8_t* frame, size_t length) {
    if(frame == nullptr || length < kEthernetHeader + kIpv4MinHeader) return std::nullopt;
    if(uint16_t(frame[12] << 8 | frame[13]) != kEtherTypeIpv4) return std::nullopt;
    const uint8_t* ip = frame + kEthernetHeader;
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24 with one word
    // of options.
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    if(ip[0] >> 4 != 4 || ihl < kIpv4MinHeader || ip[9] != kProtocolUdp) return std::nullopt;
    if(read_be32(ip + 16) != ntohl(address.s_addr)) return std::nullopt;
    /* A fragment is not a whole datagram. */
    if((read_be16(ip + 6) & 0x3FFF) != 0) return std::nullopt;
    // The size comes from the IP header, since short Ethernet frames are padded: in a 60-byte
    // frame with a total of 32, the payload is 32 - 20 - 8 = 4 bytes, not 18.
    const size_t total = read_be16(ip + 2);
    if(total < ihl + kUdpHeader || kEthernetHeader + total > length) return std::nullopt;
    const uint8_t* udp = ip + ihl;
    const size_t udp_length = read_be16(udp + 4);
    // The lower bound keeps the subtraction of the header below from wrapping; the upper one keeps
    // the payload inside the IP packet.
    if(udp_length < kUdpHeader || udp_length > total - ihl) return std::nullopt;
    return SlirpNetDatagram{read_be16(udp + 2), {udp + kUdpHeader, udp_length - kUdpHeader}};
}

// Nothing is checked here: `query_frame` must already have passed slirp_net_datagram_to. Options
// in the query are skipped to find its ports and are not repeated in the reply.
std::vector<uint8_t> slirp_net_datagram_reply(const uint8_t* query_frame, const std::vector<uint8_t>& payload) {
    const uint8_t* ip = query_frame + kEthernetHeader;
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    const uint8_t* udp = ip + ihl;
    // The vector starts zeroed, which the fields not written below rely on: no fragmentation, and
    // both checksums 0.
    std::vector<uint8_t> out(kEthernetHeader + kIpv4MinHeader + kUdpHeader + payload.size());
    /* Ethernet: back to the sender, from the address it sent to. */
    std::copy(query_frame + 6, query_frame + 12, out.begin());
    std::copy(query_frame, query_frame + 6, out.begin() + 6);
    out[12] = 0x08;
    out[13] = 0x00;
    uint8_t* rip = out.data() + kEthernetHeader;
    const size_t total = kIpv4MinHeader + kUdpHeader + payload.size();
    rip[0] = 0x45;
    rip[2] = uint8_t(total >> 8);
    rip[3] = uint8_t(total);
    rip[8] = 64;
    rip[9] = kProtocolUdp;
    std::copy(ip + 16, ip + 20, rip + 12); /* from the server */
    std::copy(ip + 12, ip + 16, rip + 16); /* to the device */
    // Summed once the other header fields are in place and while the checksum's own bytes are
    // still 0. Carries are folded back in: 0x21234 becomes 0x1234 + 2 = 0x1236, whose complement
    // 0xEDC9 is stored.
    uint32_t sum = 0;
    for(size_t i = 0; i < kIpv4MinHeader; i += 2) sum += read_be16(rip + i);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = uint16_t(~sum);
    rip[10] = uint8_t(checksum >> 8);
    rip[11] = uint8_t(checksum);
    uint8_t* rudp = rip + kIpv4MinHeader;
    // The ports change places, so the reply comes from the port that was asked and reaches the one
    // that asked.
    std::copy(udp + 2, udp + 4, rudp);
    std::copy(udp, udp + 2, rudp + 2);
    const size_t udp_length = kUdpHeader + payload.size();
    rudp[4] = uint8_t(udp_length >> 8);
    rudp[5] = uint8_t(udp_length);
    /* Checksum 0: none, which IPv4 allows. */
    std::copy(payload.begin(), payload.end(), rudp + kUdpHeader);
    return out;
}

std::optional<std::vector<uint8_t>> slirp_net_arp_reply(in_addr address, const uint8_t mac[6], const uint8_t* frame,
    size_t length) {
    constexpr size_t kArp = 28;
    if(frame == nullptr || length < kEthernetHeader + kArp) return std::nullopt;
    if(uint16_t(frame[12] << 8 | frame[13]) != kEtherTypeArp) return std::nullopt;
    const uint8_t* arp = frame + kEthernetHeader;
    /* Ethernet and IPv4, a request. */
    if(read_be16(arp) != 1 || read_be16(arp + 2) != kEtherTypeIpv4 || arp[4] != 6 || arp[5] != 4) return std::nullopt;
    // Operation 1 is a request and offset 24 holds the address asked for. A request for another
    // address gives nothing, so a caller can try its next host.
    if(read_be16(arp + 6) != 1 || read_be32(arp + 24) != ntohl(address.s_addr)) return std::nullopt;
    std::vector<uint8_t> out(kEthernetHeader + kArp, 0);
    std::copy(arp + 8, arp + 14, out.begin()); /* to the asker */
    std::copy(mac, mac + 6, out.begin() + 6);
    out[12] = uint8_t(kEtherTypeArp >> 8);
    out[13] = uint8_t(kEtherTypeArp);
    uint8_t* reply = out.data() + kEthernetHeader;
    // Six bytes stop just short of the operation field, whose high byte stays 0 from the vector.
    std::copy(arp, arp + 6, reply); /* the same hardware and protocol */
    reply[7] = 2; /* a reply */
    std::copy(mac, mac + 6, reply + 8);
    std::copy(arp + 24, arp + 28, reply + 14);
    std::copy(arp + 8, arp + 18, reply + 18); /* the asker's MAC and address */
    return out;
}

// Looks at neither protocol, port nor fragmentation, so a caller can claim also those packets for
// an address that slirp_net_datagram_to turns down.
bool slirp_net_frame_to(in_addr address, const uint8_t* frame, size_t length) {
    if(frame == nullptr || length < kEthernetHeader + kIpv4MinHeader) return false;
    if(uint16_t(frame[12] << 8 | frame[13]) != kEtherTypeIpv4) return false;
    return read_be32(frame + kEthernetHeader + 16) == ntohl(address.s_addr);
}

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
    // Tested before the host's address: should both be the same, the narrower rule for the name
    // server decides.
    const bool to_name_server = config.name_server.s_addr != 0 && destination == ntohl(config.name_server.s_addr);
    if(to_name_server) {
        /* Only a whole datagram to port 53 that the network answers itself: anything else for the
         * name server's address (TCP, fragments, other ports) slirp would send on to this
         * machine's resolver, that is the world outside. */
        if((read_be16(ip + 6) & 0x3FFF) != 0) return false;
        const auto datagram = slirp_net_datagram_to(config.name_server, frame, length);
        return datagram && datagram->port == kNamePort && config.udp_services.count(kNamePort) != 0;
    }
    if(destination == ntohl(config.host.s_addr)) return true;
    for(const auto& sink : config.sink_hosts) {
        if(destination == ntohl(sink.address.s_addr)) return true;
    }
    if(destination == 0xFFFFFFFFu) return true;
    // The subnet's own broadcast has all host bits set: with a netmask of 0xFFFFFF00 the last
    // octet becomes 255.
    if(destination == (network | ~netmask)) return true;
    return false;
}

} // namespace sim
