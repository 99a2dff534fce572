/* Frames the computer on the cable makes and reads itself: its DHCP client's messages and its
 * multicast DNS query and answers. Pure, for tests. */
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_usb_host {

using Frame = std::vector<uint8_t>;

/* A DHCP Discover (type 1) or Request (type 3, with `requested` and `server`) from `mac`,
 * broadcast from 0.0.0.0:68 to 255.255.255.255:67. */
Frame dhcp_client_frame(const uint8_t mac[6], uint32_t xid, uint8_t type, in_addr requested, in_addr server);

struct DhcpReply {
    uint8_t type = 0; /* 2 Offer, 5 Ack, 6 Nak */
    in_addr yiaddr{};
    in_addr server{};
    uint32_t lease_time_s = 0;
};
/* True when `frame` is a DHCP reply to `xid` (UDP to port 68). */
bool dhcp_reply_parse(const uint8_t* frame, size_t length, uint32_t xid, DhcpReply* reply);

/* A multicast DNS query (type A) for `name` from `mac` at `source`, port 5353 to 224.0.0.251. */
Frame mdns_query_frame(const uint8_t mac[6], in_addr source, const std::string& name, uint16_t id);
/* True when `frame` is an mDNS answer carrying an A record for `name`. */
bool mdns_answer_parse(const uint8_t* frame, size_t length, const std::string& name, in_addr* address);

/* True for UDP frames the computer handles itself (DHCP client port 68, mDNS port 5353). */
bool frame_is_udp_to(const uint8_t* frame, size_t length, uint16_t port);

} // namespace sim_usb_host
