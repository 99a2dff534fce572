/* The access point: the radio's frames to a user-mode network and back. */
#include "access_point/access_point.h"

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "coprocessor/wifi.h"
#include "slirp_net/slirp_net.h"

namespace {

constexpr uint16_t kDeviceShellPort = 23;
constexpr uint16_t kDeviceHttpPort = 80;
/* The device's Wi-Fi MTU: the largest frame one intercom message carries. */
constexpr size_t kMtu = 1005;

std::mutex g_lock;
std::unique_ptr<sim::SlirpNet> g_net;
std::atomic<bool> g_present{false};
bool g_forwarding = false;

in_addr ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

} // namespace

void sim_access_point_start(bool forward_ports) {
    std::lock_guard guard(g_lock);
    if(g_net) return;
    sim::SlirpNetConfig config;
    config.network = ip("10.0.2.0");
    config.netmask = ip("255.255.255.0");
    config.host = ip(kAccessPointAddress);
    config.dhcp = true;
    config.dhcp_start = ip(kAccessPointFirstLease);
    config.host_loopback = true;
    config.mtu = kMtu;
    g_net = std::make_unique<sim::SlirpNet>(config, [](const uint8_t* frame, size_t length) {
        if(g_present.load()) sim_coprocessor_wifi_deliver(frame, length);
    });
    g_forwarding = forward_ports;
    if(forward_ports) {
        g_net->forward_tcp(kAccessPointShellPort, ip(kAccessPointFirstLease), kDeviceShellPort);
        g_net->forward_tcp(kAccessPointHttpPort, ip(kAccessPointFirstLease), kDeviceHttpPort);
    }
    g_present = true;
    sim::SlirpNet* net = g_net.get();
    sim_coprocessor_wifi_set_bridge([net](const uint8_t* frame, size_t length) {
        if(g_present.load()) net->input(frame, length);
    });
}

void sim_access_point_stop(void) {
    sim_coprocessor_wifi_set_bridge(nullptr);
    std::lock_guard guard(g_lock);
    g_present = false;
    g_net.reset();
}

void sim_access_point_set_present(bool present) {
    if(g_present.exchange(present) == present) return;
    if(present) {
        sim_coprocessor_wifi_regain_link();
    } else {
        sim_coprocessor_wifi_lose_link();
    }
}

SimAccessPointStatus sim_access_point_status(void) {
    std::lock_guard guard(g_lock);
    SimAccessPointStatus status = {};
    status.present = g_present.load();
    if(g_net) {
        const sim::SlirpNetStats stats = g_net->stats();
        status.frames_from_device = stats.frames_in;
        status.frames_to_device = stats.frames_out;
        status.frames_dropped = stats.frames_dropped;
    }
    return status;
}
