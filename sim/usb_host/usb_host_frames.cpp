/*
 * Builds and parses, byte by byte, the Ethernet frames the simulated computer exchanges with the
 * device: DHCP client messages and mDNS queries out, DHCP replies and mDNS answers in. The
 * builders fill a message body and pass it to udp_frame for the headers; the parsers read a body
 * only after udp_payload has checked the lengths and header fields around it. No state is kept
 * between calls, so the caller carries the transaction id, the DHCP step and the offered
 * addresses. Addresses stay in network byte order throughout and are copied as raw bytes.
 */
#include "usb_host/usb_host_frames.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace sim_usb_host {

namespace {

constexpr size_t kEth = 14;
constexpr size_t kIp = 20;
constexpr size_t kUdp = 8;
constexpr size_t kMaxDnsName = 255;

// Overwrites two bytes that must already exist; it never grows the frame.
void be16(Frame& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// One's complement sum of 16-bit words; the checksum field itself must still be zero. Folding
// repeats because one pass can carry again: 0x1FFFF becomes 0x10000, then 1.
uint16_t ip_checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for(size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

/* Ethernet + IPv4 + UDP around `payload`; the UDP checksum is left out (0), as IPv4 allows. */
Frame udp_frame(const uint8_t dst_mac[6], const uint8_t src_mac[6], in_addr src, in_addr dst, uint16_t sport,
    uint16_t dport, const Frame& payload) {
    Frame f(kEth + kIp + kUdp + payload.size(), 0);
    std::memcpy(&f[0], dst_mac, 6);
    std::memcpy(&f[6], src_mac, 6);
    be16(f, 12, 0x0800);
    uint8_t* ip = &f[kEth];
    // Version 4 and a header of five 32-bit words, the 20 bytes of kIp.
    ip[0] = 0x45;
    be16(f, kEth + 2, uint16_t(kIp + kUdp + payload.size()));
    ip[8] = 255;
    ip[9] = 17;
    std::memcpy(ip + 12, &src, 4);
    std::memcpy(ip + 16, &dst, 4);
    // Comes after the other IP fields are set, since the sum covers them all.
    be16(f, kEth + 10, ip_checksum(ip, kIp));
    be16(f, kEth + kIp, sport);
    be16(f, kEth + kIp + 2, dport);
    be16(f, kEth + kIp + 4, uint16_t(kUdp + payload.size()));
    std::memcpy(&f[kEth + kIp + kUdp], payload.data(), payload.size());
    return f;
}

/* The UDP payload of an IPv4 frame to `port`, or NULL. */
const uint8_t* udp_payload(const uint8_t* frame, size_t length, uint16_t port, size_t* size) {
    if(length < kEth + kIp + kUdp || rd16(frame + 12) != 0x0800) return nullptr;
    const uint8_t* ip = frame + kEth;
    // The header length counts 32-bit words: 0x46 means 24 bytes, which puts the UDP header at
    // offset 38 of the frame. Options move it, so the length is checked again below.
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    if(ip[0] >> 4 != 4 || ihl < kIp || ip[9] != 17 || length < kEth + ihl + kUdp) return nullptr;
    const uint8_t* udp = ip + ihl;
    if(rd16(udp + 2) != port) return nullptr;
    size_t udp_length = rd16(udp + 4);
    // The size comes from the UDP length, not the frame's, so Ethernet padding after a short
    // datagram is left out.
    if(udp_length < kUdp || kEth + ihl + udp_length > length) return nullptr;
    *size = udp_length - kUdp;
    return udp + kUdp;
}

/* Reads a DNS name at `at` (following at most a few compression pointers) as dotted lower case. */
bool read_name(const uint8_t* msg, size_t size, size_t at, std::string* name, size_t* end) {
    name->clear();
    bool jumped = false;
    // Only pointers count as hops, so a name with many labels still passes while pointers that
    // form a loop end in false.
    for(int hops = 0; hops < 8;) {
        if(at >= size) return false;
        uint8_t len = msg[at];
        if(len == 0) {
            if(!jumped) *end = at + 1;
            return true;
        }
        if((len & 0xC0) == 0xC0) {
            if(at + 1 >= size) return false;
            // `end` is where the record goes on after the name: two bytes past the first pointer,
            // wherever the pointers lead.
            if(!jumped) *end = at + 2;
            jumped = true;
            // A 14-bit offset from the start of the message: C0 0C leads to byte 12, just after
            // the DNS header.
            at = size_t((len & 0x3F) << 8 | msg[at + 1]);
            hops++;
            continue;
        }
        if(len > 63 || at + 1 + len > size || name->size() + len + 1 > kMaxDnsName) return false;
        if(!name->empty()) *name += '.';
        for(size_t i = 0; i < len; i++) *name += char(std::tolower(msg[at + 1 + i]));
        at += 1 + len;
    }
    return false;
}

} // namespace

// `type` is 1 for a Discover and 3 for a Request; `requested` and `server` are used only for the
// Request.
Frame dhcp_client_frame(const uint8_t mac[6], uint32_t xid, uint8_t type, in_addr requested, in_addr server) {
    Frame m(240, 0);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    m[4] = uint8_t(xid >> 24);
    m[5] = uint8_t(xid >> 16);
    m[6] = uint8_t(xid >> 8);
    m[7] = uint8_t(xid);
    m[10] = 0x80; /* answers by broadcast: no address yet */
    std::memcpy(&m[28], mac, 6);
    const uint8_t magic[4] = {99, 130, 83, 99};
    std::memcpy(&m[236], magic, 4);
    const uint8_t head[] = {53, 1, type};
    m.insert(m.end(), head, head + sizeof(head));
    if(type == 3) {
        const uint8_t* r = reinterpret_cast<const uint8_t*>(&requested.s_addr);
        const uint8_t* s = reinterpret_cast<const uint8_t*>(&server.s_addr);
        const uint8_t options[] = {50, 4, r[0], r[1], r[2], r[3], 54, 4, s[0], s[1], s[2], s[3]};
        m.insert(m.end(), options, options + sizeof(options));
    }
    const uint8_t tail[] = {55, 3, 1, 3, 6, 255};
    m.insert(m.end(), tail, tail + sizeof(tail));
    // Zero padding after the end option. The longest message before it is 261 bytes, so this never
    // cuts anything.
    m.resize(300, 0);
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    in_addr any{0}, all{htonl(INADDR_BROADCAST)};
    return udp_frame(broadcast, mac, any, all, 68, 67, m);
}

// On false, `reply` may already be partly filled, as a bad option is found only after the fields
// before it were stored.
bool dhcp_reply_parse(const uint8_t* frame, size_t length, uint32_t xid, DhcpReply* reply) {
    size_t size = 0;
    const uint8_t* m = udp_payload(frame, length, 68, &size);
    if(m == nullptr || size < 240 || m[0] != 2) return false;
    if((uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7]) != xid) return false;
    *reply = DhcpReply{};
    std::memcpy(&reply->yiaddr, m + 16, 4);
    for(size_t at = 240; at < size;) {
        uint8_t code = m[at];
        if(code == 255) break;
        if(code == 0) {
            at++;
            continue;
        }
        // The first test keeps the length byte inside the message before the second one reads it.
        if(at + 2 > size || at + 2 + m[at + 1] > size) return false;
        const uint8_t len = m[at + 1];
        const uint8_t* v = m + at + 2;
        if(code == 53 && len == 1) reply->type = v[0];
        if(code == 54 && len == 4) std::memcpy(&reply->server, v, 4);
        if(code == 51 && len == 4) reply->lease_time_s = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
        at += 2 + size_t(len);
    }
    // A reply without a message type option is refused.
    return reply->type != 0;
}

Frame mdns_query_frame(const uint8_t mac[6], in_addr source, const std::string& name, uint16_t id) {
    Frame q(12, 0);
    be16(q, 0, id);
    be16(q, 4, 1); /* one question */
    size_t start = 0;
    // Each label goes out behind its length: "zoltbar.local" becomes 7 zoltbar 5 local, then the
    // closing 0. Empty labels are skipped, so a trailing dot does no harm.
    while(start <= name.size()) {
        size_t dot = name.find('.', start);
        if(dot == std::string::npos) dot = name.size();
        const size_t len = dot - start;
        if(len > 0 && len <= 63) {
            q.push_back(uint8_t(len));
            q.insert(q.end(), name.begin() + long(start), name.begin() + long(dot));
        }
        start = dot + 1;
    }
    q.push_back(0);
    const uint8_t tail[] = {0, 1, 0, 1}; /* A, IN */
    q.insert(q.end(), tail, tail + sizeof(tail));
    const uint8_t group_mac[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
    in_addr group{};
    inet_pton(AF_INET, "224.0.0.251", &group);
    // Sent from port 5353 as well, the port mdns_answer_parse expects answers on.
    return udp_frame(group_mac, mac, source, group, 5353, 5353, q);
}

bool mdns_answer_parse(const uint8_t* frame, size_t length, const std::string& name, in_addr* address) {
    size_t size = 0;
    const uint8_t* m = udp_payload(frame, length, 5353, &size);
    // The top flag bit marks a response; queries are passed over.
    if(m == nullptr || size < 12 || !(m[2] & 0x80)) return false;
    const size_t questions = rd16(m + 4);
    // Answer, authority and additional records are searched alike, as they share one layout.
    const size_t records = size_t(rd16(m + 6)) + rd16(m + 8) + rd16(m + 10);
    size_t at = 12;
    std::string found;
    for(size_t i = 0; i < questions; i++) {
        size_t end = 0;
        if(!read_name(m, size, at, &found, &end) || end + 4 > size) return false;
        at = end + 4;
    }
    std::string wanted;
    // read_name gives lower case, so the wanted name must match it. The cast keeps negative chars
    // out of tolower.
    for(char c : name) wanted += char(std::tolower(static_cast<unsigned char>(c)));
    for(size_t i = 0; i < records; i++) {
        size_t end = 0;
        // Ten fixed bytes follow the name: type, class, TTL and data length. With a pointer as
        // name at 31, `end` is 33, the address is at 43 and the next record at 47.
        if(!read_name(m, size, at, &found, &end) || end + 10 > size) return false;
        const uint16_t type = rd16(m + end);
        const uint16_t rdlength = rd16(m + end + 8);
        if(end + 10 + rdlength > size) return false;
        if(type == 1 && rdlength == 4 && found == wanted) {
            std::memcpy(address, m + end + 10, 4);
            return true;
        }
        at = end + 10 + rdlength;
    }
    return false;
}

bool frame_is_udp_to(const uint8_t* frame, size_t length, uint16_t port) {
    size_t size = 0;
    return udp_payload(frame, length, port, &size) != nullptr;
}

} // namespace sim_usb_host
