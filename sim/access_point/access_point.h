/*
 * The simulated access point behind the co-processor's Wi-Fi radio: a user-mode network on
 * libslirp, 10.0.2.0/24, where the access point itself (and this machine's loopback) is
 * 10.0.2.2 and its DHCP server leases from 10.0.2.15 on. Nothing the device sends leaves this
 * machine: frames for any other destination are dropped.
 *
 * Host ports on 127.0.0.1 forwarded to the device's Wi-Fi address (10.0.2.15, the first lease):
 * by default kAccessPointShellPort to port 23 and kAccessPointHttpPort to port 80.
 *
 * Taken away, the radio reports the link lost (the device shows Reconnecting) and frames stop;
 * brought back, the radio reports it again (Connected).
 *
 * Its DHCP lease names the access point as the name server: it answers the names of
 * kAccessPointNamesFile in the state directory (one "name [A.B.C.D]" a line; the address is the
 * access point's own when absent), or kAccessPointDefaultNames when there is no such file, and
 * NXDOMAIN for any other name. Its time server (UDP port 123) answers from a clock that runs with
 * the kernel's, set from this machine's clock at start or by sim_access_point_set_time. Every
 * other datagram for 10.0.2.2 goes to this machine's loopback, as TCP does.
 *
 * A measuring host at kAccessPointSinkAddress (the network's .50) takes the datagrams sent to its
 * port kAccessPointSinkPort and only counts them (the Wi-Fi adaptive test's target); it answers
 * ARP and nothing else.
 *
 * With a TAP interface of this machine (root only, sim/tap_link) the machine is a host of the
 * network too, at the address the user gives the interface (kAccessPointTapHostAddress, say,
 * well above the few the DHCP server leases from kAccessPointFirstLease on): frames the machine sends there go to the device, and of
 * the device's frames those for the machine's addresses (IPv4, and ARP for them), link-local
 * groups and broadcasts go to the machine. The access point's own addresses stay the user-mode
 * network's: ARP for them is never the machine's to answer, and what the machine sends as one of
 * them is dropped. The rest goes to the user-mode network as without the interface, so nothing
 * the device sends leaves this machine.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kAccessPointAddress = "10.0.2.2";
constexpr const char* kAccessPointNameServer = "10.0.2.3";
constexpr const char* kAccessPointFirstLease = "10.0.2.15";
constexpr uint16_t kAccessPointShellPort = 2423;
constexpr uint16_t kAccessPointHttpPort = 8180;
constexpr const char* kAccessPointSinkAddress = "10.0.2.50";
constexpr uint16_t kAccessPointSinkPort = 5000;
/* The address to give the machine's TAP interface, well above the DHCP server's leases. */
constexpr const char* kAccessPointTapHostAddress = "10.0.2.100";
constexpr const char* kAccessPointNamesFile = "access_point_names.txt";
/* The hosts the device's settings name by default: its time server, its MQTT broker, its update
 * server. Kept equal to the firmware's built-in addresses (a test compares them). */
constexpr const char* kAccessPointDefaultNames[] = {
    "time.zoltbar.example",
    "cloud.zoltbar.example",
    "updates.zoltbar.example",
};

typedef struct {
    bool present;
    uint64_t frames_from_device;
    uint64_t frames_to_device;
    /* From the device for destinations outside the access point's network, and from the machine
     * as one of the access point's own addresses. */
    uint64_t frames_dropped;
    uint64_t local_answers; /* name and time queries answered by the access point itself */
    uint64_t time_requests; /* datagrams to its time server, answered or not */
    bool time_silent;
    /* The measuring host: datagrams taken, their bytes, the last one's size, and how many did not
     * carry the adaptive test's pattern (byte i = i mod 255). */
    uint64_t sink_datagrams;
    uint64_t sink_bytes;
    uint32_t sink_last_size;
    uint64_t sink_pattern_mismatches;
    /* The machine's TAP interface ("" without one) and the frames between it and the device
     * (counted in frames_from_device and frames_to_device too). */
    char tap[16];
    uint64_t frames_to_machine;
    uint64_t frames_from_machine;
} SimAccessPointStatus;

/* The host ports on 127.0.0.1 forwarded to the device's Wi-Fi address; 0 forwards nothing. */
struct SimAccessPointForwards {
    uint16_t shell_port = kAccessPointShellPort; /* to the device's port 23 */
    uint16_t http_port = kAccessPointHttpPort;   /* to the device's port 80 */
};

/* Attaches to the co-processor's radio, forwarding the host ports of `forwards`. A port that
 * cannot be listened on is reported on standard error and left out. pre: not started. */
void sim_access_point_start(const SimAccessPointForwards& forwards);
/* ... and with the TAP interface `tap` of this machine on the network when not empty. False, with
 * `error` set and nothing started, when the interface cannot be made. */
bool sim_access_point_start(const SimAccessPointForwards& forwards, const std::string& tap, std::string* error);
/* `forward_ports`: the default ports above, or none (tests that run beside a simulator). */
void sim_access_point_start(bool forward_ports);
void sim_access_point_stop(void);

/* Takes the access point away (the radio loses the link) or brings it back. */
void sim_access_point_set_present(bool present);
SimAccessPointStatus sim_access_point_status(void);

/* The time server's clock: set to `unix_ms` now, it runs on with the kernel's clock. */
void sim_access_point_set_time(int64_t unix_ms);
int64_t sim_access_point_time(void);
/* A silent time server takes requests and never answers. */
void sim_access_point_set_time_silent(bool silent);
/* The names its name server answers, as loaded at start. */
std::vector<std::string> sim_access_point_names(void);
