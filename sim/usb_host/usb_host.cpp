#include "usb_host/usb_host.h"

#include <pthread.h>
#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/usb.h"
#include "kernel/kernel.h"
#include "slirp_net/slirp_net.h"
#include "tap_link/tap_link.h"
#include "usb_host/usb_host_frames.h"

namespace {

using sim_usb_host::Frame;

/* How long a control request may take in host time before the enumeration starts again. */
/* How long a control transfer may go unanswered, on the device's clock: the 5 s a host allows.
 * Counted in the device's time, not this machine's: a device starved of the host's cores is slow,
 * not broken, and in stepped time it answers before its clock moves on. */
constexpr KernelTick kControlLimitTicks = 5000;
/* DHCP retries, on the device's clock. */
constexpr KernelTick kDhcpRetryTicks = 2000;
/* While a control answer or a DHCP answer is awaited, how often the host looks at the device's
 * clock (which in stepped time moves without telling anyone). Otherwise it sleeps until something
 * changes. */
constexpr auto kClockLook = std::chrono::milliseconds(5);
constexpr uint16_t kDevicePortCli = 23;
constexpr uint16_t kDevicePortHttp = 80;
constexpr uint16_t kDevicePortIperf = 5001;
constexpr uint32_t kXid = 0x5A4C4231;

enum class State { Detached, Enumerating, Configured, Leased, Bridged };

struct Host {
    SimUsbHostConfig config;
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
    bool plugged = false;
    bool suspended = false;
    bool suspended_on_bus = false;
    State state = State::Detached;
    /* The control endpoint's last answer. */
    bool control_done = false;
    std::vector<uint8_t> control_data;
    bool control_stalled = false;
    /* Frames from the device, each holding the stepped clock until taken. */
    std::deque<Frame> frames;
    std::string product;
    uint8_t mac[6] = {};
    in_addr address{};
    in_addr device{};
    uint32_t lease_time_s = 0;
    bool cli_forwarded = false;
    bool http_forwarded = false;
    uint64_t dropped_before_link = 0;
    /* mDNS: the name asked for and its answer. */
    std::string resolving;
    bool resolved = false;
    in_addr resolved_address{};
    std::unique_ptr<sim::SlirpNet> net;
    /* The machine's own interface, for the whole run when configured. */
    std::unique_ptr<sim::TapLink> tap;
    bool stopped = true;
};

/* Never destroyed: its thread may still run while the program exits. */
Host& host = *new Host();

void on_connect_changed(bool, void*) {
    /* Under the lock, so the loop cannot miss it between its look and its wait. */
    std::lock_guard<std::mutex> guard(host.lock);
    host.changed.notify_all();
}

void on_control_reply(const uint8_t* data, int length, void*) {
    std::lock_guard<std::mutex> guard(host.lock);
    host.control_stalled = length < 0;
    host.control_data.assign(data, data + (length > 0 ? length : 0));
    host.control_done = true;
    host.changed.notify_all();
}

void on_frame(const uint8_t* frame, size_t length, void*) {
    std::lock_guard<std::mutex> guard(host.lock);
    kernel_world_busy_begin();
    host.frames.emplace_back(frame, frame + length);
    host.changed.notify_all();
}

const SimUsbHostSide kSide = {on_connect_changed, on_control_reply, on_frame, nullptr};

bool link_wanted_locked() {
    return host.running && host.plugged && sim_usb_cable() && sim_usb_soft_connected();
}

/* What the loop acts on beside frames: the link wanted or not, or a suspend to tell the bus. */
bool link_change_locked() {
    const bool wanted = link_wanted_locked();
    if(wanted != (host.state != State::Detached)) return true;
    return host.state != State::Detached && host.state != State::Enumerating && host.suspended != host.suspended_on_bus;
}

/* One control transfer; the reply's data, or false on a stall or time-out. */
bool control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>* data) {
    {
        std::lock_guard<std::mutex> guard(host.lock);
        host.control_done = false;
    }
    const uint8_t setup[8] = {type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
        uint8_t(length), uint8_t(length >> 8)};
    sim_usb_host_setup(setup);
    const KernelTick deadline = kernel_tick() + kControlLimitTicks;
    std::unique_lock<std::mutex> guard(host.lock);
    while(!host.control_done && host.running && int32_t(kernel_tick() - deadline) < 0) {
        /* The stepped clock moves without telling anyone: look at it now and then. */
        host.changed.wait_for(guard, kClockLook);
    }
    if(!host.control_done || host.control_stalled) return false;
    if(data) *data = host.control_data;
    return true;
}

std::string utf16_text(const std::vector<uint8_t>& descriptor) {
    std::string text;
    for(size_t i = 2; i + 1 < descriptor.size(); i += 2) text += char(descriptor[i]);
    return text;
}

bool parse_mac(const std::string& text, uint8_t mac[6]) {
    if(text.size() != 12) return false;
    for(int i = 0; i < 6; i++) {
        unsigned value = 0;
        if(std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
        mac[i] = uint8_t(value);
    }
    return true;
}

/* The enumeration, as a host does it; false when the device does not answer as it should. */
bool enumerate() {
    std::vector<uint8_t> data;
    if(!control(0x80, 6, 0x0100, 0, 64, &data) || data.size() != 18) return false;
    if(!control(0x00, 5, 1, 0, 0, nullptr)) return false;
    if(!control(0x80, 6, 0x0200, 0, 9, &data) || data.size() != 9) return false;
    const uint16_t total = uint16_t(data[2] | data[3] << 8);
    if(!control(0x80, 6, 0x0200, 0, total, &data) || data.size() != total) return false;
    std::vector<uint8_t> product, mac_text;
    if(!control(0x80, 6, 0x0302, 0x0409, 255, &product)) return false;
    if(!control(0x80, 6, 0x0305, 0x0409, 255, &mac_text)) return false;
    uint8_t mac[6];
    if(!parse_mac(utf16_text(mac_text), mac)) return false;
    /* What an operating system asks next: the capabilities and the driver hint. */
    control(0x80, 6, 0x0F00, 0, 64, &data);
    control(0xC0, 2, 0, 7, 178, &data);
    if(!control(0x00, 9, 1, 0, 0, nullptr)) return false;
    std::lock_guard<std::mutex> guard(host.lock);
    host.product = utf16_text(product);
    std::memcpy(host.mac, mac, 6);
    return true;
}

/* Frames from slirp carry slirp's own hardware address: the device must see this computer's. */
void to_device(const uint8_t* frame, size_t length) {
    Frame copy(frame, frame + length);
    if(copy.size() >= 14) {
        std::lock_guard<std::mutex> guard(host.lock);
        if(copy[6] == 0x52 && copy[7] == 0x55) {
            uint8_t slirp_mac[6];
            std::memcpy(slirp_mac, &copy[6], 6);
            std::memcpy(&copy[6], host.mac, 6);
            if(copy.size() >= 42 && copy[12] == 0x08 && copy[13] == 0x06 && std::memcmp(&copy[22], slirp_mac, 6) == 0) {
                std::memcpy(&copy[22], host.mac, 6);
            }
        }
    }
    sim_usb_host_send(copy.data(), copy.size());
}

void start_network() {
    sim::SlirpNetConfig config;
    inet_pton(AF_INET, "255.255.255.0", &config.netmask);
    config.host = host.address;
    config.network.s_addr = host.address.s_addr & config.netmask.s_addr;
    host.net = std::make_unique<sim::SlirpNet>(config, to_device);
    host.cli_forwarded = host.net->forward_tcp(host.config.cli_port, host.device, kDevicePortCli);
    host.http_forwarded = host.net->forward_tcp(host.config.http_port, host.device, kDevicePortHttp);
    if(host.config.iperf_port != 0 && !host.net->forward_tcp(host.config.iperf_port, host.device, kDevicePortIperf)) {
        std::fprintf(stderr, "zoltbar-sim: --iperf-port %u: cannot listen on 127.0.0.1:%u; port 5001 is not forwarded\n",
            host.config.iperf_port, host.config.iperf_port);
    }
    if(!host.cli_forwarded) {
        std::fprintf(stderr, "zoltbar-sim: --cli-port %u: cannot listen on 127.0.0.1:%u; the shell on port 23 is not forwarded\n",
            host.config.cli_port, host.config.cli_port);
    }
    if(!host.http_forwarded) {
        std::fprintf(stderr, "zoltbar-sim: --http-port %u: cannot listen on 127.0.0.1:%u; port 80 is not forwarded\n",
            host.config.http_port, host.config.http_port);
    }
}

/* Frames from the device: DHCP and mDNS answers are this computer's own business, the rest goes
 * to its network once it has an address. Called with the lock held. */
void take_frames_locked(std::unique_lock<std::mutex>& guard, sim_usb_host::DhcpReply* dhcp, bool* got_dhcp) {
    while(!host.frames.empty()) {
        Frame frame = std::move(host.frames.front());
        host.frames.pop_front();
        sim_usb_host::DhcpReply reply;
        in_addr answer{};
        if(host.tap) {
            /* Everything is the machine's business; before the bridge, nobody's. */
            if(host.state == State::Bridged) {
                host.tap->input(frame.data(), frame.size());
            } else {
                host.dropped_before_link++;
            }
        } else if(sim_usb_host::dhcp_reply_parse(frame.data(), frame.size(), kXid, &reply)) {
            *dhcp = reply;
            *got_dhcp = true;
        } else if(!host.resolving.empty() &&
                  sim_usb_host::mdns_answer_parse(frame.data(), frame.size(), host.resolving, &answer)) {
            host.resolved = true;
            host.resolved_address = answer;
            host.changed.notify_all();
        } else if(host.net) {
            sim::SlirpNet* net = host.net.get();
            guard.unlock();
            net->input(frame.data(), frame.size());
            guard.lock();
        } else {
            host.dropped_before_link++;
        }
        kernel_world_busy_end();
    }
}

void detach_locked(std::unique_lock<std::mutex>& guard) {
    std::unique_ptr<sim::SlirpNet> net = std::move(host.net);
    const bool was_attached = host.state != State::Detached;
    host.state = State::Detached;
    if(host.tap) host.tap->set_forwarding(false);
    host.address = {};
    host.cli_forwarded = host.http_forwarded = false;
    host.suspended_on_bus = false;
    guard.unlock();
    net.reset();
    if(was_attached) sim_usb_host_bus(SimUsbEventDetach);
    guard.lock();
}

void run() {
    pthread_setname_np(pthread_self(), "usb-host");
    std::unique_lock<std::mutex> guard(host.lock);
    KernelTick next_dhcp = 0;
    uint8_t dhcp_step = 1;
    sim_usb_host::DhcpReply offer;
    while(host.running) {
        sim_usb_host::DhcpReply reply;
        bool got_dhcp = false;
        take_frames_locked(guard, &reply, &got_dhcp);
        const bool wanted = link_wanted_locked();
        if(!wanted && host.state != State::Detached) detach_locked(guard);
        if(wanted && host.state == State::Detached) {
            host.state = State::Enumerating;
            guard.unlock();
            sim_usb_host_bus(SimUsbEventBusReset);
            const bool ok = enumerate();
            guard.lock();
            if(!ok || !link_wanted_locked()) {
                host.state = State::Detached;
                guard.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                guard.lock();
                continue;
            }
            host.state = State::Configured;
            if(host.tap) {
                host.state = State::Bridged;
                host.tap->set_hardware_address(host.mac);
                host.tap->set_forwarding(true);
            }
            dhcp_step = 1;
            next_dhcp = kernel_tick();
        }
        if(host.state == State::Configured || host.state == State::Leased || host.state == State::Bridged) {
            if(host.suspended != host.suspended_on_bus) {
                host.suspended_on_bus = host.suspended;
                guard.unlock();
                sim_usb_host_bus(host.suspended_on_bus ? SimUsbEventSuspend : SimUsbEventResume);
                guard.lock();
            }
        }
        if(host.state == State::Configured && !host.suspended) {
            if(got_dhcp && dhcp_step == 1 && reply.type == 2) {
                offer = reply;
                dhcp_step = 3;
                next_dhcp = kernel_tick();
            } else if(got_dhcp && dhcp_step == 3 && reply.type == 5) {
                host.address = reply.yiaddr;
                host.device = reply.server;
                host.lease_time_s = reply.lease_time_s;
                host.state = State::Leased;
                start_network();
                continue;
            }
            if(host.state == State::Configured && int32_t(kernel_tick() - next_dhcp) >= 0) {
                Frame f = sim_usb_host::dhcp_client_frame(host.mac, kXid, dhcp_step, offer.yiaddr, offer.server);
                next_dhcp = kernel_tick() + kDhcpRetryTicks;
                guard.unlock();
                sim_usb_host_send(f.data(), f.size());
                guard.lock();
                /* An Offer that never turns into an Ack: ask again from the start. */
                if(dhcp_step == 3 && got_dhcp && reply.type == 6) dhcp_step = 1;
            }
        }
        if(host.state == State::Configured && !host.suspended && host.frames.empty()) {
            host.changed.wait_for(guard, kClockLook);
        } else {
            /* Frames, the cable, the device's connect, plug and suspend and the stop all notify. */
            host.changed.wait(guard, [] { return !host.frames.empty() || !host.running || link_change_locked(); });
        }
    }
    detach_locked(guard);
    host.stopped = true;
    host.changed.notify_all();
}

} // namespace

bool sim_usb_host_start(const SimUsbHostConfig& config, std::string* error) {
    std::lock_guard<std::mutex> guard(host.lock);
    if(host.running) return true;
    host.tap.reset();
    if(!config.tap.empty()) {
        std::string why;
        /* Frames from the machine reach the device only while bridged (set_forwarding). */
        host.tap = sim::TapLink::open(config.tap, [](const uint8_t* frame, size_t length) {
            sim_usb_host_send(frame, length);
        }, &why);
        if(!host.tap) {
            if(error) *error = why;
            return false;
        }
    }
    host.config = config;
    host.plugged = config.plugged;
    host.running = true;
    host.stopped = false;
    sim_usb_host_attach(&kSide);
    std::thread(run).detach();
    return true;
}

void sim_usb_host_stop(void) {
    std::unique_lock<std::mutex> guard(host.lock);
    if(!host.running) return;
    host.running = false;
    host.changed.notify_all();
    host.changed.wait(guard, [] { return host.stopped; });
    sim_usb_host_attach(nullptr);
    for(size_t i = 0; i < host.frames.size(); i++) kernel_world_busy_end();
    host.frames.clear();
    std::unique_ptr<sim::TapLink> tap = std::move(host.tap);
    guard.unlock();
    tap.reset();
}

void sim_usb_host_set_plugged(bool plugged) {
    std::lock_guard<std::mutex> guard(host.lock);
    host.plugged = plugged;
    if(!plugged) host.suspended = false;
    host.changed.notify_all();
}

void sim_usb_host_set_suspended(bool suspended) {
    std::lock_guard<std::mutex> guard(host.lock);
    host.suspended = suspended;
    host.changed.notify_all();
}

SimUsbHostStatus sim_usb_host_status(void) {
    std::lock_guard<std::mutex> guard(host.lock);
    SimUsbHostStatus status;
    status.plugged = host.plugged;
    status.suspended = host.suspended;
    const char* const names[] = {"detached", "enumerating", "configured", "leased", "bridged"};
    status.state = names[int(host.state)];
    status.product = host.product;
    std::memcpy(status.mac, host.mac, 6);
    status.address = host.address;
    status.device = host.device;
    status.lease_time_s = host.lease_time_s;
    status.cli_forwarded = host.cli_forwarded;
    status.http_forwarded = host.http_forwarded;
    status.http_port = host.config.http_port;
    status.dropped = host.dropped_before_link + (host.net ? host.net->stats().frames_dropped : 0) +
                     (host.tap ? host.tap->stats().frames_dropped : 0);
    if(host.tap) status.tap = host.tap->name();
    return status;
}

bool sim_usb_host_resolve(const std::string& name, in_addr* address, int limit_ms) {
    Frame query;
    {
        std::lock_guard<std::mutex> guard(host.lock);
        if(host.state != State::Leased || host.suspended) return false;
        host.resolving = name;
        host.resolved = false;
        query = sim_usb_host::mdns_query_frame(host.mac, host.address, name, 0);
    }
    sim_usb_host_send(query.data(), query.size());
    std::unique_lock<std::mutex> guard(host.lock);
    const bool ok = host.changed.wait_for(guard, std::chrono::milliseconds(limit_ms), [] { return host.resolved; });
    if(ok) *address = host.resolved_address;
    host.resolving.clear();
    return ok;
}
