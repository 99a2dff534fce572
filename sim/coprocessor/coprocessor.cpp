/* The co-processor's life: reset line and strap, presence, handshake, frames, heartbeats. */
#include "coprocessor/coprocessor.h"

#include <pthread.h>
#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "board/gpio.h"
#include "coprocessor/bootloader_i.h"
#include "coprocessor/coprocessor_i.h"
#include "kernel/kernel.h"
#include "version_build.h"

namespace coprocessor {

namespace {

constexpr uint32_t kPortA = 0;
constexpr uint32_t kPortC = 2;
constexpr uint32_t kResetPin = 4; /* PA4, active low */
constexpr uint32_t kStrapPin = 7; /* PC7, low across a reset = bootloader */

/* After the last handshake answer the co-processor's firmware starts its channel tasks; the
 * device meanwhile switches its port from byte-wise reading to frame reception. */
constexpr KernelTick kSettleTicks = 20;
constexpr KernelTick kHeartbeatTicks = 5000;
constexpr uint8_t kStrayByte = 0xA5;
constexpr size_t kReceivedKept = 64;

Core g_core;

/* The timer thread: the settling pause, then heartbeats, for the boot it was started for. */
std::thread g_timer;
std::condition_variable g_timer_wake;
bool g_timer_sleeping_on_clock = false;
bool g_stopping = false;
bool g_settle_due = false;
/* A hold on the stepped clock for the timer thread, taken by whoever gives it timed work and
 * taken over by the timer thread as it takes that work up (it lets go at its next wait on the
 * clock): a host thread wakes late on a loaded machine, and the clock must not pass the work
 * meanwhile. */
struct TimerHold {
    bool held = false;
    void take() {
        if(held || !kernel_is_initialised()) return;
        kernel_world_busy_begin();
        held = true;
    }
    void hand_to_timer() {
        if(!held) return;
        held = false;
        kernel_outside_adopt_busy();
    }
    void drop() {
        if(!held) return;
        held = false;
        kernel_world_busy_end();
    }
};
/* From the end of a handshake until the timer takes the settling up: it counts from the
 * handshake. */
TimerHold g_settle_hold;
/* A timed step fell due sooner than the timer thread's current wait. */
bool g_reschedule = false;
/* From a reschedule until the timer sleeps on the clock with the new due time. */
TimerHold g_reschedule_hold;
bool g_running = false;
std::atomic<bool> g_timer_done{false};
int g_reset_watch = -1;

KernelTick now() {
    return kernel_is_initialised() ? kernel_tick() : 0;
}

void set_phase_locked(Core& c, SimCoprocessorPhase phase) {
    c.status.phase = phase;
    c.status.phase_tick = now();
}

std::string other_revision(const std::string& own) {
    std::string other = own;
    for(char& c : other) c = (c == 'f') ? '0' : 'f';
    return other;
}

void enter_reset_locked(Core& c) {
    c.session++;
    set_phase_locked(c, SimCoprocessorPhaseReset);
    c.link.drop_queued();
    c.link.cts_release();
    g_settle_due = false;
    g_settle_hold.drop();
    bootloader_leave();
    user_data_reset();
}

void boot_locked(Core& c) {
    c.session++;
    c.status.boots++;
    c.status.device_ready_mask = 0;
    c.handshake_index = 0;
    c.handshake_mismatch = false;
    c.rx_fill = 0;
    lights_reset();
    shell_reset();
    wifi_reset();
    ble_reset();
    matter_reset();
    if(!sim_gpio_level(kPortC, kStrapPin)) {
        set_phase_locked(c, SimCoprocessorPhaseBootloader);
        c.link.cts_release();
        bootloader_enter();
        return;
    }
    set_phase_locked(c, SimCoprocessorPhaseHandshake);
    if(c.faults[SimCoprocessorFaultAbsent]) {
        c.link.cts_release();
    } else {
        c.link.cts_ready(true);
    }
}

void on_reset_line(uint32_t, uint32_t, bool level, uint64_t, void*) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    if(!g_running) return;
    bool in_reset = c.status.phase == SimCoprocessorPhaseReset;
    if(!level && !in_reset) enter_reset_locked(c);
    if(level && in_reset) boot_locked(c);
}

void handshake_byte_locked(Core& c, uint8_t byte) {
    const std::string& own = c.revision;
    if(own.empty()) return;
    uint8_t answer = uint8_t(own[c.handshake_index]);
    if(byte != answer) c.handshake_mismatch = true;
    c.handshake_index++;
    std::vector<uint8_t> reply{answer};
    if(c.handshake_index < own.size()) {
        c.link.send(std::move(reply));
        return;
    }
    if(c.handshake_mismatch) {
        c.handshake_index = 0;
        c.handshake_mismatch = false;
        c.link.send(std::move(reply));
        return;
    }
    if(c.faults[SimCoprocessorFaultStrayByte]) reply.push_back(kStrayByte);
    c.link.send(std::move(reply));
    set_phase_locked(c, SimCoprocessorPhaseSettling);
    c.rx_fill = 0;
    g_settle_due = true;
    g_settle_hold.take();
    g_timer_wake.notify_all();
    if(g_timer_sleeping_on_clock) kernel_outside_wake_all();
}

/* What the co-processor does once the device has opened a channel. */
void device_ready_locked(uint8_t channel) {
    if(channel == ChannelInput) input_on_device_ready();
    if(channel == ChannelSlInfo) info_send_list();
}

void meta_frame_locked(Core& c, std::span<const uint8_t> payload) {
    if(payload.size() != 2) return;
    if(payload[0] == MetaHeartbeat) {
        c.status.heartbeats_received++;
    } else if(payload[0] == MetaChannelReady && payload[1] < kChannelCount) {
        uint16_t bit = uint16_t(1u << payload[1]);
        bool first = !(c.status.device_ready_mask & bit);
        c.status.device_ready_mask |= bit;
        /* While settling the co-processor does not send yet: it catches up on entering framed. */
        if(first && c.status.phase == SimCoprocessorPhaseFramed) device_ready_locked(payload[1]);
    }
}

void frame_locked(Core& c) {
    FrameView view{};
    if(!frame_parse(c.rx_frame, &view)) {
        c.status.bad_frames++;
        return;
    }
    c.status.frames_received++;
    c.status.last_frame_tick = now();
    if(view.channel < kChannelCount) {
        if(c.received.size() == kReceivedKept) c.received.pop_front();
        c.received.push_back(SimCoprocessorFrame{view.channel, {view.payload.begin(), view.payload.end()}});
    }
    switch(view.channel) {
    case kMetaChannel: meta_frame_locked(c, view.payload); break;
    case ChannelStatusLights: lights_on_frame(view.payload); break;
    case ChannelCli: shell_on_frame(view.payload); break;
    case ChannelWifiControl: wifi_on_control(view.payload); break;
    case ChannelWifiData: wifi_on_data(view.payload); break;
    case ChannelTlsCrypto: keystore_on_frame(view.payload); break;
    case ChannelBle: ble_on_frame(view.payload); break;
    case ChannelMatter: matter_on_frame(view.payload); break;
    case ChannelCryptoBackup: user_data_on_frame(view.payload); break;
    default: break; /* a channel this co-processor does not serve yet */
    }
}

void on_bytes(const uint8_t* data, size_t size) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    for(size_t i = 0; i < size; i++) {
        switch(c.status.phase) {
        case SimCoprocessorPhaseHandshake: handshake_byte_locked(c, data[i]); break;
        case SimCoprocessorPhaseSettling: /* the device may send frames at once */
        case SimCoprocessorPhaseFramed:
            c.rx_frame[c.rx_fill++] = data[i];
            if(c.rx_fill == kFrameSize) {
                c.rx_fill = 0;
                frame_locked(c);
            }
            break;
        default: break; /* in reset or in the bootloader: nobody listens */
        }
    }
}

void enter_framed_locked(Core& c) {
    set_phase_locked(c, SimCoprocessorPhaseFramed);
    if(c.faults[SimCoprocessorFaultHoldCts]) c.link.cts_ready(false);
    for(uint8_t channel : kServedChannels) {
        const uint8_t meta[2] = {MetaChannelReady, channel};
        send_frame_locked(kMetaChannel, meta);
    }
    for(uint8_t channel = 0; channel < kChannelCount; channel++) {
        if(c.status.device_ready_mask & (1u << channel)) device_ready_locked(channel);
    }
}

/* Waits on the kernel's clock without the lock until `until`, or until a new boot's settling is
 * due; false when stopping. */
bool clock_wait(std::unique_lock<std::mutex>& guard, KernelTick until) {
    /* A wake-up given before the wait began would be lost. */
    if(g_reschedule) return true;
    for(;;) {
        g_timer_sleeping_on_clock = true;
        /* Taken under the lock: a reschedule after it ends the wait, also one that comes
         * before the wait has begun. */
        const uint32_t mark = kernel_outside_wake_mark();
        guard.unlock();
        bool reached = kernel_outside_wait_until_marked(until, mark);
        guard.lock();
        g_timer_sleeping_on_clock = false;
        g_reschedule_hold.hand_to_timer();
        if(g_stopping || !kernel_is_running()) return false;
        if(reached || g_settle_due || g_reschedule) return true;
    }
}

void timer_loop() {
    pthread_setname_np(pthread_self(), "cop-timer");
    Core& c = core();
    std::unique_lock guard(c.lock);
    while(!g_stopping) {
        g_timer_wake.wait(guard, [] { return g_stopping || g_settle_due; });
        if(g_stopping) break;
        g_settle_due = false;
        g_reschedule = false;
        /* Let go as the wait on the clock below begins. */
        g_settle_hold.hand_to_timer();
        uint32_t session = c.session;
        if(!clock_wait(guard, kernel_tick() + kSettleTicks)) break;
        if(session != c.session || c.status.phase != SimCoprocessorPhaseSettling) {
            /* Reset while settling: the clock is let go before waiting for the next boot. */
            guard.unlock();
            kernel_outside_done();
            guard.lock();
            continue;
        }
        enter_framed_locked(c);
        KernelTick next_heartbeat = kernel_tick() + kHeartbeatTicks;
        for(;;) {
            g_reschedule = false;
            /* Heartbeats, and the shell's test firmware's counter lines. */
            const KernelTick until = std::min(next_heartbeat, per_test_next_report_locked());
            if(!clock_wait(guard, until)) break;
            if(session != c.session || g_settle_due) break;
            const KernelTick tick = kernel_tick();
            if(tick >= next_heartbeat) {
                next_heartbeat = tick + kHeartbeatTicks;
                if(!c.faults[SimCoprocessorFaultSilent]) {
                    const uint8_t meta[2] = {MetaHeartbeat, 0};
                    send_frame_locked(kMetaChannel, meta);
                }
            }
            per_test_tick_locked(tick);
        }
        guard.unlock();
        kernel_outside_done();
        guard.lock();
    }
    guard.unlock();
    kernel_outside_done();
    g_timer_done.store(true);
}

} // namespace

Core& core() {
    return g_core;
}

void timer_reschedule_locked() {
    g_reschedule = true;
    if(!g_timer_sleeping_on_clock) return;
    g_reschedule_hold.take();
    kernel_outside_wake_all();
}

void send_frame_locked(uint8_t channel, std::span<const uint8_t> payload) {
    Core& c = core();
    Frame frame = frame_build(channel, payload);
    if(c.faults[SimCoprocessorFaultCorruptNextFrame]) {
        c.faults[SimCoprocessorFaultCorruptNextFrame] = false;
        frame[kCheckOffset] ^= 0xFF;
    }
    c.status.frames_sent++;
    c.link.send(std::vector<uint8_t>(frame.begin(), frame.end()));
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_start(const SimCoprocessorConfig& config) {
    Core& c = core();
    {
        std::lock_guard guard(c.lock);
        if(g_running) {
            fprintf(stderr, "sim_coprocessor: started twice\n");
            return;
        }
        c.config = config;
        std::string own = config.revision.empty() ? std::string(VERSION_BUILD_GIT_HASH) : config.revision;
        c.revision = c.faults[SimCoprocessorFaultWrongRevision] ? other_revision(own) : own;
        c.status = SimCoprocessorStatus{};
        c.received.clear();
        c.shell.history.clear();
        c.switch_position = config.switch_position;
        g_stopping = false;
        g_settle_due = false;
        g_running = true;
    }
    /* The co-processor's own pull-ups: the line and the strap read high unless driven. */
    sim_gpio_set_board_pull(kPortA, kResetPin, SimGpioPullUp);
    sim_gpio_set_board_pull(kPortC, kStrapPin, SimGpioPullUp);
    flash_power_on();
    wifi_load_config();
    ble_load_config();
    {
        std::lock_guard guard(c.lock);
        matter_power_on();
    }
    c.link.set_line_timing(config.line_timing);
    c.link.open(on_bytes);
    bootloader_start();
    user_data_start();
    g_reset_watch = sim_gpio_watch(kPortA, kResetPin, on_reset_line, nullptr);
    g_timer_done.store(false);
    g_timer = std::thread(timer_loop);
    std::lock_guard guard(c.lock);
    /* Power-on: the reset line comes up with the supply. */
    set_phase_locked(c, SimCoprocessorPhaseReset);
    if(sim_gpio_level(kPortA, kResetPin)) boot_locked(c);
}

void sim_coprocessor_stop(void) {
    Core& c = core();
    {
        std::lock_guard guard(c.lock);
        if(!g_running) return;
        g_running = false;
        g_stopping = true;
        g_timer_wake.notify_all();
    }
    sim_gpio_unwatch(g_reset_watch);
    /* The timer thread may sleep on the stepped clock: wake it until it has ended. */
    while(!g_timer_done.load()) {
        if(kernel_is_initialised()) kernel_outside_wake_all();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_timer.join();
    {
        std::lock_guard guard(c.lock);
        g_settle_hold.drop();
        g_reschedule_hold.drop();
    }
    c.link.close();
    bootloader_stop();
    user_data_stop();
    std::lock_guard guard(c.lock);
    c.session++;
    set_phase_locked(c, SimCoprocessorPhaseOff);
    c.faults = {};
    wifi_clear();
    keystore_reset();
    ble_clear();
    matter_clear();
}

bool sim_coprocessor_running(void) {
    std::lock_guard guard(core().lock);
    return g_running;
}

void sim_coprocessor_set_fault(SimCoprocessorFault fault, bool on) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    if(fault >= SimCoprocessorFaultCount) return;
    c.faults[fault] = on;
    if(fault == SimCoprocessorFaultHoldCts && c.status.phase == SimCoprocessorPhaseFramed) {
        c.link.cts_ready(!on);
    }
    if(fault == SimCoprocessorFaultWrongRevision) {
        std::string own = c.config.revision.empty() ? std::string(VERSION_BUILD_GIT_HASH) : c.config.revision;
        c.revision = on ? other_revision(own) : own;
    }
}

bool sim_coprocessor_fault(SimCoprocessorFault fault) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    return fault < SimCoprocessorFaultCount && c.faults[fault];
}

void sim_coprocessor_clear_faults(void) {
    for(int f = 0; f < SimCoprocessorFaultCount; f++) sim_coprocessor_set_fault(SimCoprocessorFault(f), false);
}

SimCoprocessorStatus sim_coprocessor_status(void) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    return c.status;
}

bool sim_coprocessor_send_raw(uint8_t channel, const void* data, size_t size) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    if(c.status.phase != SimCoprocessorPhaseFramed) return false;
    send_frame_locked(channel, std::span(static_cast<const uint8_t*>(data), size));
    return true;
}

bool sim_coprocessor_send_bytes(const void* data, size_t size) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    if(c.status.phase != SimCoprocessorPhaseFramed || size == 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    c.link.send(std::vector<uint8_t>(bytes, bytes + size));
    return true;
}

std::vector<SimCoprocessorFrame> sim_coprocessor_received(void) {
    Core& c = core();
    std::lock_guard guard(c.lock);
    return {c.received.begin(), c.received.end()};
}
