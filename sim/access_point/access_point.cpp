/* The access point: the radio's frames to a user-mode network and back. */
#include "access_point/access_point.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "access_point/access_point_route.h"
#include "access_point/dns_answer.h"
#include "access_point/sntp_answer.h"
#include "board/board.h"
#include "coprocessor/wifi.h"
#include "kernel/kernel.h"
#include "slirp_net/slirp_net.h"
#include "tap_link/tap_link.h"

namespace {

constexpr uint16_t kDeviceShellPort = 23;
constexpr uint16_t kDeviceHttpPort = 80;
/* The device's Wi-Fi MTU: the largest frame one intercom message carries. */
constexpr size_t kMtu = 1005;

constexpr uint16_t kNamePort = 53;
constexpr uint16_t kTimePort = 123;

std::mutex g_lock;
/* The time server's clock: Unix milliseconds at kernel tick 0, so it runs with the kernel's
 * clock (stepped or real). */
std::atomic<int64_t> g_time_base_ms{0};
std::atomic<bool> g_time_silent{false};
std::atomic<uint64_t> g_time_requests{0};
std::atomic<uint64_t> g_sink_datagrams{0};
std::atomic<uint64_t> g_sink_bytes{0};
std::atomic<uint32_t> g_sink_last_size{0};
std::atomic<uint64_t> g_sink_mismatches{0};
std::vector<sim::DnsName> g_names;
std::unique_ptr<sim::SlirpNet> g_net;
/* The machine's TAP interface on the network, when asked for. */
std::unique_ptr<sim::TapLink> g_tap;
/* Frames the machine sent as one of the access point's own addresses, not let through. */
std::atomic<uint64_t> g_machine_refused{0};
std::atomic<bool> g_present{false};

in_addr ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

int64_t host_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<sim::DnsName> load_names() {
    const in_addr self = ip(kAccessPointAddress);
    std::ifstream file(sim_board_state_path(kAccessPointNamesFile));
    if(file) {
        std::stringstream text;
        text << file.rdbuf();
        return sim::dns_names_parse(text.str(), self);
    }
    std::vector<sim::DnsName> names;
    for(const char* name : kAccessPointDefaultNames) names.push_back({name, self});
    return names;
}

/* The measuring host counts; it keeps nothing of what it took. */
void sink_take(const uint8_t* payload, size_t length) {
    g_sink_datagrams++;
    g_sink_bytes += length;
    g_sink_last_size = uint32_t(length);
    for(size_t i = 0; i < length; i++) {
        if(payload[i] != uint8_t(i % 255)) {
            g_sink_mismatches++;
            break;
        }
    }
}

/* The addresses the access point answers for itself, never the machine's. */
const in_addr kOwn[] = {ip(kAccessPointAddress), ip(kAccessPointNameServer), ip(kAccessPointSinkAddress)};

/* A frame from the device: to the user-mode network, and to the machine's TAP interface where
 * the split says. */
void from_device(sim::SlirpNet* net, sim::TapLink* tap, const uint8_t* frame, size_t length) {
    if(!g_present.load()) return;
    if(!tap) {
        net->input(frame, length);
        return;
    }
    const std::vector<in_addr> machine = tap->addresses();
    const sim::AccessPointRoute route = sim::access_point_route(frame, length, kOwn, machine);
    if(route.to_network) net->input(frame, length);
    if(route.to_machine) tap->input(frame, length);
}

/* A frame the machine sent on the TAP interface, for the device. */
void from_machine(const uint8_t* frame, size_t length) {
    if(!sim::access_point_machine_frame_allowed(frame, length, kOwn)) {
        g_machine_refused++;
        return;
    }
    if(g_present.load()) sim_coprocessor_wifi_deliver(frame, length);
}

} // namespace

void sim_access_point_start(bool forward_ports) {
    sim_access_point_start(forward_ports ? SimAccessPointForwards{} : SimAccessPointForwards{0, 0});
}

void sim_access_point_start(const SimAccessPointForwards& forwards) {
    std::string error;
    sim_access_point_start(forwards, "", &error);
}

bool sim_access_point_start(const SimAccessPointForwards& forwards, const std::string& tap, std::string* error) {
    std::lock_guard guard(g_lock);
    if(g_net) return true;
    if(!tap.empty()) {
        g_tap = sim::TapLink::open(tap, from_machine, error);
        if(!g_tap) return false;
    }
    g_machine_refused = 0;
    sim::SlirpNetConfig config;
    config.network = ip("10.0.2.0");
    config.netmask = ip("255.255.255.0");
    config.host = ip(kAccessPointAddress);
    config.dhcp = true;
    config.dhcp_start = ip(kAccessPointFirstLease);
    config.host_loopback = true;
    config.mtu = kMtu;
    /* The lease names a name server of its own address: slirp sends every connection to its name
     * server's address on to this machine's resolver, so it cannot be the access point's own
     * address, where the device reaches this machine's loopback (a broker, a download server).
     * The access point answers the names there itself (its own names only). */
    config.name_server = ip(kAccessPointNameServer);
    g_names = load_names();
    config.udp_services[kNamePort] = [names = g_names](const uint8_t* query, size_t length) {
        return sim::dns_answer(query, length, names);
    };
    g_time_base_ms = host_now_ms() - int64_t(kernel_tick());
    config.udp_services[kTimePort] = [](const uint8_t* request, size_t length) -> std::optional<std::vector<uint8_t>> {
        g_time_requests++;
        if(g_time_silent.load()) return std::nullopt;
        return sim::sntp_answer(request, length, g_time_base_ms.load() + int64_t(kernel_tick()));
    };
    config.sink_hosts.push_back({ip(kAccessPointSinkAddress), kAccessPointSinkPort, sink_take});
    g_sink_datagrams = 0;
    g_sink_bytes = 0;
    g_sink_last_size = 0;
    g_sink_mismatches = 0;
    g_net = std::make_unique<sim::SlirpNet>(config, [](const uint8_t* frame, size_t length) {
        if(g_present.load()) sim_coprocessor_wifi_deliver(frame, length);
    });
    const struct {
        uint16_t host_port;
        uint16_t device_port;
        const char* option;
    } wanted[] = {{forwards.shell_port, kDeviceShellPort, "--wifi-cli-port"},
        {forwards.http_port, kDeviceHttpPort, "--wifi-http-port"}};
    for(const auto& forward : wanted) {
        if(forward.host_port == 0) continue;
        if(!g_net->forward_tcp(forward.host_port, ip(kAccessPointFirstLease), forward.device_port)) {
            std::fprintf(stderr, "zoltbar-sim: %s %u: cannot listen on 127.0.0.1:%u; port %u of the Wi-Fi address is not forwarded\n",
                forward.option, forward.host_port, forward.host_port, forward.device_port);
        }
    }
    g_present = true;
    if(g_tap) g_tap->set_forwarding(true);
    sim::SlirpNet* net = g_net.get();
    sim::TapLink* link = g_tap.get();
    sim_coprocessor_wifi_set_bridge(
        [net, link](const uint8_t* frame, size_t length) { from_device(net, link, frame, length); });
    return true;
}

void sim_access_point_stop(void) {
    sim_coprocessor_wifi_set_bridge(nullptr);
    std::unique_ptr<sim::TapLink> tap;
    {
        std::lock_guard guard(g_lock);
        g_present = false;
        g_net.reset();
        tap = std::move(g_tap);
    }
    /* Its thread hands frames to the device: it ends outside the lock. */
    tap.reset();
}

void sim_access_point_set_present(bool present) {
    {
        /* Taken away, the machine's frames stop too. */
        std::lock_guard guard(g_lock);
        if(g_tap) g_tap->set_forwarding(present);
    }
    if(g_present.exchange(present) == present) return;
    if(present) {
        sim_coprocessor_wifi_regain_link();
    } else {
        sim_coprocessor_wifi_lose_link();
    }
}

void sim_access_point_set_time(int64_t unix_ms) {
    g_time_base_ms = unix_ms - int64_t(kernel_tick());
}

int64_t sim_access_point_time(void) {
    return g_time_base_ms.load() + int64_t(kernel_tick());
}

void sim_access_point_set_time_silent(bool silent) {
    g_time_silent = silent;
}

std::vector<std::string> sim_access_point_names(void) {
    std::lock_guard guard(g_lock);
    std::vector<std::string> names;
    for(const sim::DnsName& name : g_names) names.push_back(name.name);
    return names;
}

SimAccessPointStatus sim_access_point_status(void) {
    std::lock_guard guard(g_lock);
    SimAccessPointStatus status = {};
    status.present = g_present.load();
    status.time_requests = g_time_requests.load();
    status.time_silent = g_time_silent.load();
    status.sink_datagrams = g_sink_datagrams.load();
    status.sink_bytes = g_sink_bytes.load();
    status.sink_last_size = g_sink_last_size.load();
    status.sink_pattern_mismatches = g_sink_mismatches.load();
    if(g_net) {
        const sim::SlirpNetStats stats = g_net->stats();
        status.frames_from_device = stats.frames_in;
        status.frames_to_device = stats.frames_out;
        status.frames_dropped = stats.frames_dropped;
        status.local_answers = stats.local_answers;
    }
    if(g_tap) {
        const sim::TapLinkStats tap = g_tap->stats();
        std::snprintf(status.tap, sizeof(status.tap), "%s", g_tap->name().c_str());
        status.frames_to_machine = tap.frames_to_host;
        status.frames_from_machine = tap.frames_to_device - g_machine_refused.load();
        status.frames_from_device += tap.frames_to_host;
        status.frames_to_device += status.frames_from_machine;
        status.frames_dropped += tap.frames_dropped + g_machine_refused.load();
    }
    return status;
}
