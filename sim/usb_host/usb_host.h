/*
 * The computer at the other end of the device's USB cable.
 *
 * While it is plugged in (and the cable carries the bus, and the device has connected its
 * pull-up) it resets the bus and enumerates the device on its control endpoint: device and
 * configuration descriptors, the product and MAC strings (the MAC string is this computer's own
 * address on the link), the BOS descriptor and the Microsoft OS 2.0 set, then it sets
 * configuration 1. It then asks the device's DHCP server for an address with a real DHCP exchange
 * (Discover, Offer, Request, Ack; repeated every 2 s of the device's clock until answered), and
 * once it has one it runs a user-mode network (sim/slirp_net) as that address: 127.0.0.1:cli_port
 * is forwarded to the device's TCP port 23 and 127.0.0.1:http_port to its port 80 (the device's
 * address is the DHCP server's). Every other destination the device sends to is dropped.
 * Unplugging detaches the device and closes the forwards; suspending and resuming drive the bus.
 */
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

struct SimUsbHostConfig {
    uint16_t cli_port = 2323;
    uint16_t http_port = 8080;
    /* Plugged in from the start. */
    bool plugged = true;
};

struct SimUsbHostStatus {
    bool plugged = false;
    bool suspended = false;
    /* "detached", "enumerating", "configured", "leased" */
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
};

void sim_usb_host_start(const SimUsbHostConfig& config);
void sim_usb_host_stop(void);
void sim_usb_host_set_plugged(bool plugged);
void sim_usb_host_set_suspended(bool suspended);
SimUsbHostStatus sim_usb_host_status(void);

/* Asks for `name` (such as "zoltbar.local") with one multicast DNS query on the link and waits up
 * to `limit_ms` of host time for an answer. False without a link or an answer. */
bool sim_usb_host_resolve(const std::string& name, in_addr* address, int limit_ms);
