/*
 * Runs libslirp on a thread of its own and connects it to the device by frames. input() filters a
 * frame on the caller's thread, queues it and wakes the network's thread through an eventfd. That
 * thread loops over the queue, the due timers and a poll of slirp's sockets; sink hosts and UDP
 * services are answered before slirp gets a frame. Whatever goes back passes through
 * send_to_device(). Three locks divide the state: `lock_` for slirp, `queue_lock_` for the queue
 * and `stats_lock_` for the counters. Each queued frame holds one kernel busy count, which must be
 * given back exactly once.
 */
#include "slirp_net/slirp_net.h"

#include <pthread.h>
#include <libslirp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kernel/kernel.h"

namespace sim {

namespace {

/* How long the network's thread sleeps at most between two looks at the clock in stepped time:
 * slirp's timers are counted on the kernel's clock, which then moves without telling anyone. On
 * the real clock (ticks are the host's milliseconds) it sleeps until the first timer is due. */
constexpr int kPollLimitMs = 5;

SlirpNet* self(void* opaque) {
    return static_cast<SlirpNet*>(opaque);
}

// Reports the full length, so slirp takes the frame as sent whatever the device does with it.
ssize_t cb_send_packet(const void* buf, size_t len, void* opaque) {
    self(opaque)->send_to_device(static_cast<const uint8_t*>(buf), len);
    return static_cast<ssize_t>(len);
}

void cb_guest_error(const char* msg, void*) {
    std::fprintf(stderr, "slirp: the device sent what the network refuses: %s\n", msg);
}

// Ticks are milliseconds here, so 5 ticks give 5,000,000 ns. Widening comes before the
// multiplication, as a 32-bit product would overflow after 2147 ticks.
int64_t cb_clock_get_ns(void*) {
    return int64_t(kernel_tick()) * 1000000;
}

// The handle returned is the Timer itself; slirp passes it back to cb_timer_mod and cb_timer_free.
void* cb_timer_new_opaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
    void* handle = nullptr;
    self(opaque)->timer_new(cb_opaque, int(id), &handle);
    return handle;
}

void cb_timer_free(void* timer, void* opaque) {
    self(opaque)->timer_free(timer);
}

void cb_timer_mod(void* timer, int64_t expire_ms, void* opaque) {
    self(opaque)->timer_mod(timer, expire_ms);
}

void cb_register_poll_fd(int fd, void* opaque) {
    self(opaque)->register_fd(fd);
}

void cb_unregister_poll_fd(int fd, void* opaque) {
    self(opaque)->unregister_fd(fd);
}

void cb_notify(void* opaque) {
    self(opaque)->notify();
}

int cb_add_poll(int fd, int events, void* opaque) {
    return self(opaque)->add_poll(fd, events);
}

int cb_get_revents(int index, void* opaque) {
    return self(opaque)->get_revents(index);
}

// timer_new_opaque stands in for timer_new: it brings a timer id, which run_timers() needs for
// slirp_handle_timer. slirp keeps a pointer to this table, so it must outlive every instance.
const SlirpCb kCallbacks = {
    .send_packet = cb_send_packet,
    .guest_error = cb_guest_error,
    .clock_get_ns = cb_clock_get_ns,
    .timer_new = nullptr,
    .timer_free = cb_timer_free,
    .timer_mod = cb_timer_mod,
    .register_poll_fd = cb_register_poll_fd,
    .unregister_poll_fd = cb_unregister_poll_fd,
    .notify = cb_notify,
    .init_completed = nullptr,
    .timer_new_opaque = cb_timer_new_opaque,
};

} // namespace

// The order matters: the eventfd exists before slirp_new, whose callbacks may already call
// notify(), and the thread starts last because run() uses both.
SlirpNet::SlirpNet(const SlirpNetConfig& config, FrameOut to_device) : config_(config), to_device_(std::move(to_device)) {
    SlirpConfig cfg = {};
    cfg.version = 4;
    /* Restricted: slirp makes no outside connection for the device; only forwards reach it. */
    cfg.restricted = config.host_loopback ? 0 : 1;
    cfg.in_enabled = true;
    cfg.vnetwork = config.network;
    cfg.vnetmask = config.netmask;
    cfg.vhost = config.host;
    cfg.in6_enabled = false;
    cfg.vdhcp_start = config.dhcp_start;
    cfg.vnameserver = config.name_server;
    cfg.if_mtu = config.mtu;
    cfg.if_mru = config.mtu;
    // Follows the same switch as `restricted` above. The destination filter in input() applies
    // with either setting.
    cfg.disable_host_loopback = !config.host_loopback;
    cfg.enable_emu = false;
    cfg.disable_dns = config.name_server.s_addr == 0;
    cfg.disable_dhcp = !config.dhcp;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    slirp_ = slirp_new(&cfg, &kCallbacks, this);
    thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake-up, so the woken thread sees it and leaves its loop. Only after
// the join may slirp be torn down, since run() uses it until then.
SlirpNet::~SlirpNet() {
    stop_ = true;
    notify();
    thread_.join();
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Cleanup can still call timer_free, so the timers have to be alive here; those left over
        // are deleted afterwards.
        slirp_cleanup(slirp_);
        slirp_ = nullptr;
    }
    for(Timer* timer : timers_) delete timer;
    /* Frames never taken no longer hold the clock. */
    std::lock_guard<std::mutex> guard(queue_lock_);
    for(size_t i = 0; i < queue_.size(); i++) kernel_world_busy_end();
    queue_.clear();
    close(wake_fd_);
}

void SlirpNet::input(const uint8_t* frame, size_t length) {
    if(!slirp_net_frame_allowed(config_, frame, length)) {
        std::lock_guard<std::mutex> guard(stats_lock_);
        stats_.frames_dropped++;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(queue_lock_);
        // Taken before the frame can be seen in the queue, so that the matching end in
        // take_input() cannot come first. The frame is copied; the caller's buffer is free on
        // return.
        kernel_world_busy_begin();
        queue_.emplace_back(frame, frame + length);
    }
    notify();
}

bool SlirpNet::forward_tcp(uint16_t host_port, in_addr device, uint16_t device_port) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    // The 0 selects TCP. The notify() below ends a poll in progress, so the new listening socket
    // joins the next set of descriptors.
    bool ok = slirp_add_hostfwd(slirp_, 0, loopback, host_port, device, device_port) == 0;
    notify();
    return ok;
}

void SlirpNet::remove_forward_tcp(uint16_t host_port) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    slirp_remove_hostfwd(slirp_, 0, loopback, host_port);
    notify();
}

SlirpNetStats SlirpNet::stats() const {
    std::lock_guard<std::mutex> guard(stats_lock_);
    return stats_;
}

// The counter's lock is released before the callback, which may thus ask for stats(). When slirp
// is the sender, the callback runs with `lock_` held; for local answers it does not.
void SlirpNet::send_to_device(const uint8_t* frame, size_t length) {
    {
        std::lock_guard<std::mutex> guard(stats_lock_);
        stats_.frames_out++;
    }
    to_device_(frame, length);
}

// Starts unarmed (-1). The list owns the Timer until timer_free() or the destructor deletes it.
void SlirpNet::timer_new(void* cb_opaque, int id, void** handle) {
    Timer* timer = new Timer{cb_opaque, id, -1};
    timers_.push_back(timer);
    *handle = timer;
}

// `expire_ms` is a point in time on the clock of cb_clock_get_ns, not a delay. The wake-up makes
// run() work out its sleep again, which may now be too long.
void SlirpNet::timer_mod(void* handle, int64_t expire_ms) {
    static_cast<Timer*>(handle)->expire_ms = expire_ms;
    notify();
}

void SlirpNet::timer_free(void* handle) {
    Timer* timer = static_cast<Timer*>(handle);
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    delete timer;
}

// Nothing to remember: run() has slirp list its descriptors afresh before each poll.
void SlirpNet::register_fd(int) {}

void SlirpNet::unregister_fd(int) {}

// Several calls before the thread looks add up to one wake-up. A failed write needs no handling:
// the eventfd refuses only when its count is full, and then a wake-up is already pending.
void SlirpNet::notify() {
    uint64_t one = 1;
    ssize_t written = write(wake_fd_, &one, sizeof(one));
    (void)written;
}

// The index returned is what slirp later hands to get_revents(). Slot 0 belongs to the wake-up
// descriptor, so slirp's first one gets 1.
int SlirpNet::add_poll(int fd, int events) {
    ::pollfd entry = {fd, 0, 0};
    if(events & SLIRP_POLL_IN) entry.events |= POLLIN;
    if(events & SLIRP_POLL_OUT) entry.events |= POLLOUT;
    if(events & SLIRP_POLL_PRI) entry.events |= POLLPRI;
    pollfds_.push_back(entry);
    return int(pollfds_.size() - 1);
}

int SlirpNet::get_revents(int index) {
    if(index < 0 || size_t(index) >= pollfds_.size()) return 0;
    short revents = pollfds_[size_t(index)].revents;
    int events = 0;
    if(revents & POLLIN) events |= SLIRP_POLL_IN;
    if(revents & POLLOUT) events |= SLIRP_POLL_OUT;
    if(revents & POLLPRI) events |= SLIRP_POLL_PRI;
    if(revents & POLLERR) events |= SLIRP_POLL_ERR;
    if(revents & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
}

bool SlirpNet::take_for_sink_host(const std::vector<uint8_t>& frame) {
    /* A locally administered address of the network's own making, the host's number last. */
    for(const auto& sink : config_.sink_hosts) {
        const uint8_t mac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, uint8_t(ntohl(sink.address.s_addr))};
        if(auto reply = slirp_net_arp_reply(sink.address, mac, frame.data(), frame.size())) {
            send_to_device(reply->data(), reply->size());
            return true;
        }
        // ARP had its turn above; from here an IPv4 frame for this address is finished with, taken
        // or dropped, and true keeps it from slirp.
        if(!slirp_net_frame_to(sink.address, frame.data(), frame.size())) continue;
        const auto datagram = slirp_net_datagram_to(sink.address, frame.data(), frame.size());
        const bool taken = datagram && datagram->port == sink.port;
        {
            std::lock_guard<std::mutex> guard(stats_lock_);
            (taken ? stats_.sink_datagrams : stats_.frames_dropped)++;
        }
        // The payload points into `frame`: `take` has to copy what it wants to keep.
        if(taken) sink.take(datagram->payload.data(), datagram->payload.size());
        return true;
    }
    return false;
}

void SlirpNet::take_input() {
    std::deque<std::vector<uint8_t>> frames;
    {
        std::lock_guard<std::mutex> guard(queue_lock_);
        // Swapping empties the queue in one step, so input() is not held up while frames are
        // handled. Frames that arrive meanwhile wait for the next pass.
        frames.swap(queue_);
    }
    for(const auto& frame : frames) {
        {
            std::lock_guard<std::mutex> guard(stats_lock_);
            stats_.frames_in++;
        }
        if(take_for_sink_host(frame)) {
            kernel_world_busy_end();
            continue;
        }
        auto datagram = slirp_net_datagram_to(config_.host, frame.data(), frame.size());
        if(!datagram && config_.name_server.s_addr != 0) {
            /* The name server answers only on its port. */
            datagram = slirp_net_datagram_to(config_.name_server, frame.data(), frame.size());
            if(datagram && datagram->port != 53) datagram.reset();
        }
        // A datagram for a port without a service goes on to slirp. One with a service ends here
        // even when the service gives no answer.
        const auto service = datagram ? config_.udp_services.find(datagram->port) : config_.udp_services.end();
        if(service != config_.udp_services.end()) {
            if(auto answer = service->second(datagram->payload.data(), datagram->payload.size())) {
                {
                    std::lock_guard<std::mutex> guard(stats_lock_);
                    stats_.local_answers++;
                }
                const std::vector<uint8_t> reply = slirp_net_datagram_reply(frame.data(), *answer);
                send_to_device(reply.data(), reply.size());
            }
            kernel_world_busy_end();
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            slirp_input(slirp_, frame.data(), int(frame.size()));
        }
        /* Taken and answered: time may move on. */
        kernel_world_busy_end();
    }
}

void SlirpNet::run_timers() {
    // Read once for the whole pass: a handler that re-arms its timer for a later tick does not
    // fire again until the next pass.
    int64_t now_ms = int64_t(kernel_tick());
    std::lock_guard<std::recursive_mutex> guard(lock_);
    /* A handler may re-arm or free timers: look again from the start after each one. */
    for(bool fired = true; fired;) {
        fired = false;
        for(Timer* timer : timers_) {
            if(timer->expire_ms >= 0 && timer->expire_ms <= now_ms) {
                // Disarmed before the handler runs; doing it afterwards would wipe out a new time
                // the handler has set.
                timer->expire_ms = -1;
                slirp_handle_timer(slirp_, SlirpTimerId(timer->id), timer->cb_opaque);
                fired = true;
                // The handler may have changed the list, which makes this loop's iterator invalid.
                break;
            }
        }
    }
}

/* The time to the first armed timer, at most slirp's own longest sleep (a second). */
uint32_t SlirpNet::next_timer_in_ms() {
    constexpr int64_t kLongest = 1000;
    int64_t now_ms = int64_t(kernel_tick());
    int64_t wait = kLongest;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for(const Timer* timer : timers_) {
        // An overdue timer counts as 0, not as a negative wait: at 1000, one due at 950 gives 0
        // and one due at 1300 gives 300.
        if(timer->expire_ms >= 0) wait = std::min(wait, std::max<int64_t>(timer->expire_ms - now_ms, 0));
    }
    return uint32_t(wait);
}

void SlirpNet::run() {
    pthread_setname_np(pthread_self(), "slirp");
    while(!stop_) {
        take_input();
        run_timers();
        const bool real_clock = kernel_is_running() && kernel_clock_mode() == KernelClockReal;
        uint32_t timeout = real_clock ? next_timer_in_ms() : kPollLimitMs;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // The set stays as it is until slirp_pollfds_poll below, because slirp's indexes refer
            // to it. slirp may also shorten `timeout` while filling it.
            pollfds_.clear();
            pollfds_.push_back({wake_fd_, POLLIN, 0});
            slirp_pollfds_fill(slirp_, &timeout, cb_add_poll, this);
        }
        int wait = int(real_clock ? timeout : std::min<uint32_t>(timeout, kPollLimitMs));
        // Polls without `lock_`, so forward_tcp() and remove_forward_tcp() can get in while the
        // thread sleeps.
        int ready = poll(pollfds_.data(), nfds_t(pollfds_.size()), wait);
        // One read sets the eventfd back to 0; left unread, it would make each following poll
        // return at once.
        if(pollfds_[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t got = read(wake_fd_, &count, sizeof(count));
            (void)got;
        }
        std::lock_guard<std::recursive_mutex> guard(lock_);
        slirp_pollfds_poll(slirp_, ready < 0 ? 1 : 0, cb_get_revents, this);
    }
}

} // namespace sim
