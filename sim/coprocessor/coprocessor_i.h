/* Inside the simulated co-processor: its state and the channel parts' entry points. */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "coprocessor/flash.h"
#include "coprocessor/link.h"
#include "coprocessor/wire.h"
#include "kernel/kernel.h"

namespace coprocessor {

/* The channels this co-processor serves so far, announced after every boot. */
constexpr std::array<uint8_t, 10> kServedChannels = {ChannelInput, ChannelWifiControl, ChannelWifiData,
    ChannelStatusLights, ChannelCli, ChannelBle, ChannelSlInfo, ChannelTlsCrypto, ChannelMatter, ChannelCryptoBackup};

/* A packet-error-rate test firmware run from the shell ("ble_per_test" or "wifi_rf_test"): while
 * it runs, the shell's lines are its commands and it prints its counters on its own. */
struct PerTestState {
    std::string firmware; /* empty: none runs */
    bool transmitting = false;
    bool receiving = false;
    KernelTick next_report = 0;
    uint32_t reports = 0;
};

struct ShellState {
    bool session = false;
    std::string line;
    std::vector<std::string> history;
    PerTestState per;
};

struct Core {
    std::mutex lock; /* everything below */
    SimCoprocessorConfig config;
    std::string revision;
    std::array<bool, SimCoprocessorFaultCount> faults{};
    SimCoprocessorStatus status{};
    SimCoprocessorLights lights{};
    int switch_position = -1;
    uint32_t session = 0; /* counts boots: work of an older boot is dropped */

    /* Handshake progress of this boot. */
    size_t handshake_index = 0;
    bool handshake_mismatch = false;

    /* Framed reception. */
    Frame rx_frame{};
    size_t rx_fill = 0;

    std::deque<SimCoprocessorFrame> received;
    /* The input reports made, kept for outside watchers. */
    std::deque<SimCoprocessorInputReport> input_reports;
    uint64_t input_reports_next = 0;

    ShellState shell;
    Link link;
};

Core& core();

/* Sends one frame now (queued on the link). pre: the lock is held and the link is framed. */
void send_frame_locked(uint8_t channel, std::span<const uint8_t> payload);

/* ---- Channel parts: called with the lock held ---- */
void input_on_device_ready();
void lights_reset();
void lights_on_frame(std::span<const uint8_t> payload);
void shell_reset();
void shell_on_frame(std::span<const uint8_t> payload);
void shell_write_locked(const std::string& text);
/* The packet-error-rate test firmware (per_test.cpp). `word` starts one: its first output, or
 * nothing when `word` names none. */
std::optional<std::string> per_test_start_locked(ShellState& shell, const std::string& word);
/* One command line while a test firmware runs; sets `ended` when it leaves the shell. */
std::string per_test_line_locked(ShellState& shell, const std::string& line, bool* ended);
/* When its next counter lines are due (kNoReport: none), and printing the ones due at `now`. */
constexpr KernelTick kNoReport = ~KernelTick(0);
KernelTick per_test_next_report_locked();
void per_test_tick_locked(KernelTick now);
/* The timer thread looks again at when it must wake (a report fell due sooner). */
void timer_reschedule_locked();
void info_send_list();
void wifi_load_config(); /* takes the lock itself */
void wifi_reset();
void wifi_clear();
void wifi_on_control(std::span<const uint8_t> payload);
void wifi_on_data(std::span<const uint8_t> payload);
std::vector<std::pair<std::string, std::string>> info_items();
void keystore_on_frame(std::span<const uint8_t> payload);
void keystore_reset(); /* takes its own locks */
void ble_load_config(); /* takes the lock itself */
void ble_reset();
void ble_clear();
void ble_on_frame(std::span<const uint8_t> payload);
void matter_reset(); /* a boot of the co-processor: the node starts again, its fabrics kept */
void matter_clear(); /* the simulator's stop: nothing of this run stays but the flash */
void matter_power_on(); /* the simulator's start: the fabrics its flash holds */
void matter_on_frame(std::span<const uint8_t> payload);
void user_data_on_frame(std::span<const uint8_t> payload);
void user_data_reset(); /* a boot: out of the NWP mode, nothing left to send */
void user_data_start(); /* the simulator's start and stop: the sender thread */
void user_data_stop();
/* The chip's flash: read anew at the simulator's start (with the factory's security setting
 * applied), and changed and written through at once, as the chip's own writes are. */
void flash_power_on();
void flash_change(const std::function<void(SimCoprocessorFlash&)>& change);

} // namespace coprocessor
