/*
 * The simulated access point behind the co-processor's Wi-Fi radio: a user-mode network on
 * libslirp, 10.0.2.0/24, where the access point itself (and this machine's loopback) is
 * 10.0.2.2 and its DHCP server leases from 10.0.2.15 on. Nothing the device sends leaves this
 * machine: frames for any other destination are dropped.
 *
 * Host ports on 127.0.0.1 forwarded to the device's Wi-Fi address (10.0.2.15, the first lease):
 * kAccessPointShellPort to port 23, kAccessPointHttpPort to port 80.
 *
 * Taken away, the radio reports the link lost (the device shows Reconnecting) and frames stop;
 * brought back, the radio reports it again (Connected).
 *
 * Not built: a name server (the names of the broker, the update server and the time server do
 * not resolve yet), the TAP option for root.
 */
#pragma once

#include <cstdint>

constexpr const char* kAccessPointAddress = "10.0.2.2";
constexpr const char* kAccessPointFirstLease = "10.0.2.15";
constexpr uint16_t kAccessPointShellPort = 2423;
constexpr uint16_t kAccessPointHttpPort = 8180;

typedef struct {
    bool present;
    uint64_t frames_from_device;
    uint64_t frames_to_device;
    uint64_t frames_dropped; /* for destinations outside the access point's network */
} SimAccessPointStatus;

/* Attaches to the co-processor's radio. `forward_ports`: listen on the host ports above (off in
 * tests that run beside a simulator). pre: not started. */
void sim_access_point_start(bool forward_ports);
void sim_access_point_stop(void);

/* Takes the access point away (the radio loses the link) or brings it back. */
void sim_access_point_set_present(bool present);
SimAccessPointStatus sim_access_point_status(void);
