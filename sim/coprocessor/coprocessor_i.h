/* Inside the simulated co-processor: its state and the channel parts' entry points. */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "coprocessor/link.h"
#include "coprocessor/wire.h"

namespace coprocessor {

/* The channels this co-processor serves so far, announced after every boot. */
constexpr std::array<uint8_t, 10> kServedChannels = {ChannelInput, ChannelWifiControl, ChannelWifiData,
    ChannelStatusLights, ChannelCli, ChannelBle, ChannelSlInfo, ChannelTlsCrypto, ChannelMatter, ChannelCryptoBackup};

struct ShellState {
    bool session = false;
    std::string line;
    std::vector<std::string> history;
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
void matter_clear(); /* the simulator's start: a node that was never commissioned */
void matter_on_frame(std::span<const uint8_t> payload);
void user_data_on_frame(std::span<const uint8_t> payload);
void user_data_reset(); /* a boot: out of the NWP mode, nothing left to send */
void user_data_start(); /* the simulator's start and stop: the sender thread */
void user_data_stop();

} // namespace coprocessor
