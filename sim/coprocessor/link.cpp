#include "coprocessor/link.h"

#include <pthread.h>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/gpio.h"
#include "board/usart.h"
#include "kernel/kernel.h"

namespace coprocessor {

namespace {

constexpr uint32_t kPortB = 1;
constexpr uint32_t kDeviceRtsPin = 3; /* PB3: the device's RTS, our CTS input */
constexpr uint32_t kDeviceCtsPin = 4; /* PB4: the device's CTS, our RTS output */
constexpr size_t kReadChunk = 4096;
constexpr size_t kPacedChunk = 1024;
/* Bytes the device may send ahead of the wire before CTS holds it: two frames cover the
 * host's wake-up latency. */
constexpr size_t kPacedAhead = 2 * kPacedChunk;

/* The clock is held only while a kernel exists to hold it for. */
void world_busy_begin() {
    if(kernel_is_initialised()) kernel_world_busy_begin();
}
void world_busy_end() {
    if(kernel_is_initialised()) kernel_world_busy_end();
}

} // namespace

void Link::open(BytesHandler on_bytes) {
    on_bytes_ = std::move(on_bytes);
    fd_ = sim_usart_peer_socket(SimUsart1);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    closing_ = false;
    receiver_done_.store(false);
    rts_watch_ = sim_gpio_watch(kPortB, kDeviceRtsPin, on_rts_change, this);
    /* Held for the receiver until it first sleeps on the clock (receive_loop). */
    const bool hold = kernel_is_initialised();
    if(hold) kernel_world_busy_begin();
    receiver_ = std::thread([this, hold] {
        if(hold) kernel_outside_adopt_busy();
        receive_loop();
    });
    sender_ = std::thread([this] { send_loop(); });
}

void Link::close() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
        changed_.notify_all();
    }
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
    /* In stepped time the receiver sleeps on the clock: wake it until it has seen the request. */
    while(!receiver_done_.load()) {
        if(kernel_is_initialised()) kernel_outside_wake_all();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    receiver_.join();
    sender_.join();
    sim_gpio_unwatch(rts_watch_);
    drop_queued();
    ::close(wake_fd_);
    wake_fd_ = -1;
    cts_release();
}

void Link::send(std::vector<uint8_t> bytes) {
    if(bytes.empty()) return;
    world_busy_begin();
    std::lock_guard guard(lock_);
    queue_.push_back(Block{std::move(bytes), true});
    changed_.notify_all();
}

void Link::drop_queued() {
    std::lock_guard guard(lock_);
    for(const Block& block : queue_) {
        if(block.holds_clock) world_busy_end();
    }
    queue_.clear();
}

void Link::apply_cts() {
    if(cts_ == Cts::Released) {
        sim_gpio_release(kPortB, kDeviceCtsPin);
    } else {
        sim_gpio_drive(kPortB, kDeviceCtsPin, cts_ == Cts::NotReady || pacing_hold_);
    }
}

void Link::cts_ready(bool ready) {
    std::lock_guard guard(cts_lock_);
    cts_ = ready ? Cts::Ready : Cts::NotReady;
    apply_cts();
}

void Link::cts_release() {
    std::lock_guard guard(cts_lock_);
    cts_ = Cts::Released;
    pacing_hold_ = false;
    apply_cts();
}

void Link::pacing_hold(bool hold) {
    std::lock_guard guard(cts_lock_);
    if(pacing_hold_ == hold) return;
    pacing_hold_ = hold;
    apply_cts();
}

void Link::set_line_timing(bool on) {
    std::lock_guard guard(lock_);
    line_timing_ = on;
    rx_line_free_ = tx_line_free_ = std::chrono::steady_clock::now();
}

bool Link::device_rts_high() const {
    return sim_gpio_level(kPortB, kDeviceRtsPin);
}

/* Runs in the thread that moved the pin, while the device's port still holds the clock: the
 * blocks waiting for RTS take their hold back here, before time can pass, so they are on the
 * wire before the next deadline however late the sender thread wakes. */
void Link::on_rts_change(uint32_t, uint32_t, bool level, uint64_t, void* context) {
    auto* link = static_cast<Link*>(context);
    std::lock_guard guard(link->lock_);
    if(!level) {
        for(Block& block : link->queue_) {
            if(!block.holds_clock) {
                block.holds_clock = true;
                world_busy_begin();
            }
        }
    }
    link->changed_.notify_all();
}

/* Sleeps until the wire would have carried `bytes` more after the last ones. The wire's schedule
 * runs on while the stream stays busy, so a late wake-up of this host thread is made up by the
 * next blocks (a UART sends back to back); after a real pause it starts afresh. */
void Link::pace(std::chrono::steady_clock::time_point& line_free, size_t bytes) {
    using namespace std::chrono;
    constexpr auto kCatchUp = milliseconds(4);
    auto now = steady_clock::now();
    if(line_free + kCatchUp < now) line_free = now;
    line_free += nanoseconds(uint64_t(bytes) * kBitsPerByte * 1000000000ull / kLinkBaud);
    if(line_free > now) std::this_thread::sleep_until(line_free);
}

/* In stepped time the receiver wakes on every tick, before the clock may pass it: bytes the
 * device sent during a tick are taken at the next one, so they are always handled before any
 * later deadline, as a frame reaches the far end within a millisecond on the wire. In real time it
 * sleeps until bytes arrive. */
bool Link::wait_for_bytes() {
    {
        std::lock_guard guard(lock_);
        if(closing_) return false;
    }
    if(kernel_is_running() && kernel_clock_mode() == KernelClockStepped) {
        kernel_outside_wait_until(kernel_tick() + 1);
        std::lock_guard guard(lock_);
        return !closing_;
    }
    /* The hold of the start, in real time, where the clock does not wait for it. */
    if(kernel_is_initialised()) kernel_outside_done();
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if(poll(fds, 2, kernel_is_running() ? -1 : 1) < 0 && errno != EINTR) return false;
    return !(fds[1].revents & POLLIN);
}

void Link::receive_loop() {
    pthread_setname_np(pthread_self(), "cop-link-rx");
    uint8_t buffer[kReadChunk];
    while(wait_for_bytes()) {
        for(;;) {
            bool timing;
            {
                std::lock_guard guard(lock_);
                timing = line_timing_;
            }
            /* With line timing one frame's worth at a time, at the wire's pace. */
            ssize_t got = recv(fd_, buffer, timing ? kPacedChunk : sizeof(buffer), MSG_DONTWAIT);
            if(got <= 0) break;
            world_busy_begin();
            if(timing) {
                int waiting = 0;
                ioctl(fd_, FIONREAD, &waiting);
                pacing_hold(waiting >= int(kPacedAhead));
                pace(rx_line_free_, size_t(got));
            }
            on_bytes_(buffer, size_t(got));
            world_busy_end();
        }
        pacing_hold(false);
    }
    if(kernel_is_initialised()) kernel_outside_done();
    receiver_done_.store(true);
}

void Link::send_loop() {
    pthread_setname_np(pthread_self(), "cop-link-tx");
    std::unique_lock guard(lock_);
    for(;;) {
        changed_.wait(guard, [this] { return closing_ || !queue_.empty(); });
        if(closing_) return;
        if(device_rts_high()) {
            /* The device cannot take bytes: let time go on until it can. Nothing queued holds
             * the clock meanwhile, also what is queued while it waits (a device that stopped
             * reading for good would otherwise stop the clock at the second block); the fall
             * of RTS gives the holds back. */
            auto holds_clock = [this] {
                for(const Block& block : queue_) {
                    if(block.holds_clock) return true;
                }
                return false;
            };
            for(Block& block : queue_) {
                if(block.holds_clock) {
                    block.holds_clock = false;
                    world_busy_end();
                }
            }
            changed_.wait(guard, [&] { return closing_ || queue_.empty() || !device_rts_high() || holds_clock(); });
            continue;
        }
        Block block = std::move(queue_.front());
        queue_.pop_front();
        if(!block.holds_clock) world_busy_begin();
        bool timing = line_timing_;
        guard.unlock();
        sim_usart_peer_send(SimUsart1, block.bytes.data(), block.bytes.size());
        if(timing) pace(tx_line_free_, block.bytes.size());
        world_busy_end();
        guard.lock();
    }
}

} // namespace coprocessor
