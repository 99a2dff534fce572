/*
 * Where the access point sends a frame when a TAP interface of this machine is on its network
 * beside the user-mode network: the split between the two, pure, for tests.
 *
 * `own` are the addresses the access point answers for itself (its host, its name server, the
 * measuring host); `machine` the addresses this machine has sent from on the TAP interface. The
 * access point's own addresses are never the machine's, whatever the machine sends from.
 */
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

struct AccessPointRoute {
    bool to_network = false; /* the user-mode network (its own filter drops what leaves it) */
    bool to_machine = false; /* the TAP interface (its own filter passes only what stays here) */
};

/* A frame from the device: to the machine when it is for one of the machine's addresses (IPv4,
 * or ARP asking for or answering it) or for a link-local group; to both when it is an IPv4
 * broadcast or an ARP for nobody known yet (the machine answers for itself if the address is
 * its own); else to the network, which also takes everything for the access point's own
 * addresses. Never to neither. */
AccessPointRoute access_point_route(const uint8_t* frame, size_t length, std::span<const in_addr> own,
    std::span<const in_addr> machine);

/* A frame the machine sends on the TAP interface may reach the device unless it speaks as one
 * of the access point's own addresses (ARP sender or IPv4 source). */
bool access_point_machine_frame_allowed(const uint8_t* frame, size_t length, std::span<const in_addr> own);

} // namespace sim
