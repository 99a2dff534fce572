/*
 * The computer at the other end of the device's USB cable.
 *
 * While it is plugged in (and the cable carries the bus, and the device has connected its
 * pull-up) it resets the bus and enumerates the device on its control endpoint: device and
 * configuration descriptors, the product and MAC strings (the MAC string is this computer's own
 * address on the link), the BOS descriptor and the Microsoft OS 2.0 set, then it sets
 * configuration 1. A request the device leaves unanswered for 5 s of its own clock (not this
 * machine's: a loaded machine only makes the device slow) ends the enumeration, which starts again
 * with a bus reset. It then asks the device's DHCP server for an address with a real DHCP exchange
 * (Discover, Offer, Request, Ack; repeated every 2 s of the device's clock until answered), and
 * once it has one it runs a user-mode network (sim/slirp_net) as that address: 127.0.0.1:cli_port
 * is forwarded to the device's TCP port 23 and 127.0.0.1:http_port to its port 80 (the device's
 * address is the DHCP server's). Every other destination the device sends to is dropped.
 * Unplugging detaches the device and closes the forwards; suspending and resuming drive the bus.
 *
 * With a TAP interface (root only, sim/tap_link) this computer's network is the machine's own
 * instead: once configured the link is bridged to the interface ("bridged"), this computer asks
 * for no address and forwards no port, and the machine's tools on the interface (a DHCP client,
 * a multicast DNS query, telnet, curl) talk to the device themselves.
 */
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

struct SimUsbHostConfig {
    uint16_t cli_port = 2323;
    uint16_t http_port = 8080;
    /* 127.0.0.1:iperf_port to the device's bandwidth test server (TCP 5001); 0: not forwarded. */
    uint16_t iperf_port = 0;
    /* Plugged in from the start. */
    bool plugged = true;
    /* The TAP interface to bridge the link to; empty: the user-mode network and its forwards. */
    std::string tap;
};

struct SimUsbHostStatus {
    bool plugged = false;
    bool suspended = false;
    /* "detached", "enumerating", "configured", "leased", "bridged" (to the TAP interface) */
    std::string state;
    std::string product;      /* string 2 of the device */
    uint8_t mac[6] = {};      /* this computer's, from string 5 */
    in_addr address{};        /* the lease */
    in_addr device{};         /* the DHCP server's address */
    uint32_t lease_time_s = 0;
    bool cli_forwarded = false;
    bool http_forwarded = false;
    uint16_t http_port = 0;   /* the host port forwarded to the device's port 80, as configured */
    uint64_t dropped = 0;     /* frames for destinations outside the link */
    std::string tap;          /* the TAP interface, when bridged to one */
};

/* False (with `error`) only when the configuration's TAP interface cannot be made; nothing is
 * started then. */
bool sim_usb_host_start(const SimUsbHostConfig& config, std::string* error = nullptr);
void sim_usb_host_stop(void);
void sim_usb_host_set_plugged(bool plugged);
void sim_usb_host_set_suspended(bool suspended);
SimUsbHostStatus sim_usb_host_status(void);

/* Asks for `name` (such as "zoltbar.local") with one multicast DNS query on the link and waits up
 * to `limit_ms` of host time for an answer. False without a link or an answer. */
bool sim_usb_host_resolve(const std::string& name, in_addr* address, int limit_ms);
