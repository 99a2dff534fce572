/* The user-data area: kept on disk, answered on the channel CryptoBackup, late and spaced frames
 * sent by a sender thread of its own on the device's clock. */
#include "coprocessor/crypto_backup.h"

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "board/board.h"
#include "coprocessor_i.h"
#include "kernel/kernel.h"

namespace coprocessor {

namespace {

constexpr size_t kEventSize = 524;
constexpr size_t kChunk = 512;
enum : uint32_t { kRead = 0, kWrite = 1, kNwpInit = 2, kNwpDeinit = 3, kWipe = 4, kAsk = 5, kNack = 6 };

struct Pending {
    KernelTick due;
    std::vector<uint8_t> payload;
};

std::optional<std::vector<uint8_t>> g_area;
SimUserDataOptions g_options;
SimUserDataCounters g_counters{};
bool g_nwp_mode = false;
std::deque<Pending> g_pending; /* in due order */
std::thread g_sender;
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_sender_done{false};
/* Wakes the sender on the real clock: a new frame to send, or the stop. */
std::condition_variable g_sender_wake;
/* On the real clock the sender sleeps until its first frame falls due; this bounds the sleep
 * while no kernel runs, whose clock then stands at 0. */
constexpr auto kIdleLook = std::chrono::milliseconds(100);

std::filesystem::path area_path() {
    return std::filesystem::path(sim_board_state_dir()) / "coprocessor_user_data.bin";
}

void save(const std::vector<uint8_t>& area) {
    std::ofstream out(area_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(area.data()), std::streamsize(area.size()));
}

/* Made once per state directory: bytes that differ from place to place, so a copy that lost or
 * moved a chunk shows. */
std::vector<uint8_t>& area() {
    if(g_area) return *g_area;
    std::vector<uint8_t> bytes(SIM_USER_DATA_SIZE);
    std::ifstream in(area_path(), std::ios::binary);
    if(in && in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())) &&
        in.gcount() == std::streamsize(bytes.size())) {
        g_area = std::move(bytes);
        return *g_area;
    }
    uint32_t x = 0x2545F491u;
    for(uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    save(bytes);
    g_area = std::move(bytes);
    return *g_area;
}

KernelTick now() {
    return kernel_is_initialised() ? kernel_tick() : 0;
}

uint32_t get_u32(std::span<const uint8_t> p, size_t at) {
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

std::vector<uint8_t> event(uint32_t cmd, uint32_t address, const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> e(kEventSize, 0);
    const uint32_t words[3] = {cmd, address, size};
    for(int w = 0; w < 3; w++) {
        for(int i = 0; i < 4; i++) e[size_t(w * 4 + i)] = uint8_t(words[w] >> (8 * i));
    }
    if(size) memcpy(e.data() + 12, data, size);
    return e;
}

/* Now, or at `due` through the sender. */
void send_at(KernelTick due, std::vector<uint8_t> payload) {
    if(due <= now() && g_pending.empty()) {
        send_frame_locked(ChannelCryptoBackup, payload);
        return;
    }
    g_pending.push_back(Pending{due, std::move(payload)});
    if(kernel_is_initialised()) kernel_outside_wake_all();
    g_sender_wake.notify_all();
}

/* What the request does; false: refused (Nack). */
bool apply(uint32_t cmd, uint32_t address, uint32_t size, std::span<const uint8_t> payload) {
    std::vector<uint8_t>& a = area();
    switch(cmd) {
    case kNwpInit: g_nwp_mode = true; return true;
    case kNwpDeinit: g_nwp_mode = false; return true;
    case kRead: return g_nwp_mode;
    case kWipe:
        if(!g_nwp_mode) return false;
        std::fill(a.begin(), a.end(), 0xFF);
        save(a);
        g_counters.wipes++;
        return true;
    case kWrite:
        if(!g_nwp_mode || size > kChunk || address > SIM_USER_DATA_SIZE || size > SIM_USER_DATA_SIZE - address) {
            return false;
        }
        memcpy(a.data() + address, payload.data() + 12, size);
        save(a);
        g_counters.writes++;
        return true;
    default: return false;
    }
}

void sender() {
    pthread_setname_np(pthread_self(), "cop-backup");
    Core& c = core();
    while(!g_stopping.load()) {
        if(kernel_is_running() && kernel_clock_mode() == KernelClockStepped) {
            KernelTick next = kernel_tick() + 1000;
            uint32_t mark;
            {
                std::lock_guard guard(c.lock);
                if(!g_pending.empty()) next = std::min(next, std::max(g_pending.front().due, kernel_tick() + 1));
                /* A reply queued after this look wakes the wait, also before it has begun. */
                mark = kernel_outside_wake_mark();
            }
            kernel_outside_wait_until_marked(next, mark);
        } else {
            /* The real clock's ticks are the host's milliseconds: sleep until the first frame
             * is due, or until a frame or the stop comes. */
            std::unique_lock guard(c.lock);
            if(g_pending.empty()) {
                g_sender_wake.wait(guard, [] { return g_stopping.load() || !g_pending.empty(); });
            } else if(g_pending.front().due > now()) {
                auto left = std::chrono::milliseconds(g_pending.front().due - now());
                g_sender_wake.wait_for(guard, kernel_is_running() ? left : std::min(left, kIdleLook),
                    [] { return g_stopping.load(); });
            }
        }
        if(g_stopping.load()) break;
        std::lock_guard guard(c.lock);
        while(!g_pending.empty() && g_pending.front().due <= now()) {
            if(c.status.phase == SimCoprocessorPhaseFramed) send_frame_locked(ChannelCryptoBackup, g_pending.front().payload);
            g_pending.pop_front();
        }
    }
    if(kernel_is_initialised()) kernel_outside_done();
    g_sender_done.store(true);
}

} // namespace

void user_data_on_frame(std::span<const uint8_t> payload) {
    g_counters.requests++;
    if(payload.size() != kEventSize || get_u32(payload, 0) > kWipe) {
        g_counters.malformed++;
        return;
    }
    const uint32_t cmd = get_u32(payload, 0);
    if(g_options.silent_cmd == int(cmd)) return;
    const bool ok = g_options.nack_cmd != int(cmd) && apply(cmd, get_u32(payload, 4), get_u32(payload, 8), payload);
    KernelTick due = now() + g_options.reply_delay_ms;
    send_at(due, event(ok ? kAsk : kNack, 0, nullptr, 0));
    if(!ok || cmd != kRead) return;
    const std::vector<uint8_t>& a = area();
    for(uint32_t at = 0; at < SIM_USER_DATA_SIZE; at += kChunk) {
        due += g_options.read_spacing_ms;
        std::vector<uint8_t> frame = event(kRead, at, a.data() + at, kChunk);
        for(int i = 0; i < 4; i++) frame[size_t(8 + i)] = uint8_t(g_options.read_data_size >> (8 * i));
        send_at(due, std::move(frame));
    }
}

void user_data_reset() {
    g_nwp_mode = false;
    g_pending.clear();
}

void user_data_start() {
    g_stopping.store(false);
    g_sender_done.store(false);
    g_sender = std::thread(sender);
}

void user_data_stop() {
    g_stopping.store(true);
    while(!g_sender_done.load()) {
        if(kernel_is_initialised()) kernel_outside_wake_all();
        g_sender_wake.notify_all();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_sender.join();
    std::lock_guard guard(core().lock);
    user_data_reset();
    g_options = SimUserDataOptions{};
    g_counters = {};
    /* The next start may use another state directory. */
    g_area.reset();
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_user_data_set_options(const SimUserDataOptions& options) {
    std::lock_guard guard(core().lock);
    g_options = options;
}

std::vector<uint8_t> sim_coprocessor_user_data(void) {
    std::lock_guard guard(core().lock);
    return area();
}

void sim_coprocessor_user_data_set(const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(core().lock);
    std::vector<uint8_t>& a = area();
    a = bytes;
    a.resize(SIM_USER_DATA_SIZE, 0);
    save(a);
}

SimUserDataCounters sim_coprocessor_user_data_counters(void) {
    std::lock_guard guard(core().lock);
    return g_counters;
}
