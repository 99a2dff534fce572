/*
 * The co-processor's packet-error-rate test firmware, started from its shell: "ble_per_test" for
 * the BLE radio, "wifi_rf_test" for the Wi-Fi radio. It announces itself with a "start_app:" line,
 * takes its settings and start/stop commands as shell lines, and while a test runs prints its
 * counters every kReportTicks of the kernel's clock, each line "<firmware tag> <counter> <n>":
 * transmitting, "tx_dones:" with the packets sent since the last line; receiving, "crc_pass_cnt:"
 * and "crc_fail_cnt:" since the last line and "rssi:" now. The figures are fixed, so a test knows
 * what a run of any length must add up to.
 */
#include <cstdlib>

#include "coprocessor/coprocessor_i.h"

namespace coprocessor {

namespace {

constexpr KernelTick kReportTicks = 500;

struct Firmware {
    const char* command;
    const char* tag;
    /* Settings: each takes one argument. */
    std::vector<std::string> settings;
    bool numeric_settings;
};

const Firmware kBle = {"ble_per_test", "ble_per",
    {"channel", "phy_rate", "payload_len", "payload_type", "mode", "hopping", "tx_power"}, true};
const Firmware kWifi = {"wifi_rf_test", "wifi_rf", {"set_power", "set_rate", "set_channel", "set_mode"}, false};

const Firmware* firmware_of(const std::string& command) {
    if(command == kBle.command) return &kBle;
    if(command == kWifi.command) return &kWifi;
    return nullptr;
}

bool is_number(const std::string& text) {
    if(text.empty()) return false;
    char* end = nullptr;
    strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

std::string counter_line(const Firmware& firmware, const char* counter, long value) {
    return std::string(firmware.tag) + " " + counter + " " + std::to_string(value) + "\r\n";
}

void start_running(PerTestState& per, bool transmit) {
    per.transmitting = transmit;
    per.receiving = !transmit;
    per.next_report = kernel_tick() + kReportTicks;
    timer_reschedule_locked();
}

} // namespace

std::optional<std::string> per_test_start_locked(ShellState& shell, const std::string& word) {
    const Firmware* firmware = firmware_of(word);
    /* A co-processor firmware built without its test firmware knows no such command. */
    if(firmware == nullptr || core().faults[SimCoprocessorFaultPerTestMissing]) return std::nullopt;
    shell.per = PerTestState{};
    shell.per.firmware = firmware->command;
    return counter_line(*firmware, "start_app:", 1);
}

std::string per_test_line_locked(ShellState& shell, const std::string& line, bool* ended) {
    PerTestState& per = shell.per;
    const Firmware& firmware = *firmware_of(per.firmware);
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    *ended = false;
    if(word == "exit") {
        per = PerTestState{};
        *ended = true;
        return "bye\r\n";
    }
    for(const std::string& setting : firmware.settings) {
        if(word != setting) continue;
        if(argument.empty() || (firmware.numeric_settings && !is_number(argument))) {
            return "invalid argument: " + line + "\r\n";
        }
        return "";
    }
    if(&firmware == &kBle) {
        if(word == "tx" || word == "rx") {
            start_running(per, word == "tx");
            return "";
        }
        if(word == "stop") {
            per.transmitting = per.receiving = false;
            return "";
        }
    } else {
        if(word == "tx_start") {
            start_running(per, true);
            return "";
        }
        if(word == "rx" && is_number(argument)) {
            start_running(per, false);
            return "";
        }
        if(word == "tx_stop") {
            per.transmitting = per.receiving = false;
            return "";
        }
    }
    return "invalid command: " + word + "\r\n";
}

KernelTick per_test_next_report_locked() {
    const PerTestState& per = core().shell.per;
    if(!core().shell.session || (!per.transmitting && !per.receiving)) return kNoReport;
    return per.next_report;
}

void per_test_tick_locked(KernelTick now) {
    ShellState& shell = core().shell;
    PerTestState& per = shell.per;
    if(per_test_next_report_locked() == kNoReport || now < per.next_report) return;
    const Firmware& firmware = *firmware_of(per.firmware);
    std::string out;
    if(per.transmitting) {
        out = counter_line(firmware, "tx_dones:", kSimPerTxPerReport);
    } else {
        out = counter_line(firmware, "crc_pass_cnt:", kSimPerCrcPassPerReport) +
              counter_line(firmware, "crc_fail_cnt:", kSimPerCrcFailPerReport) +
              counter_line(firmware, "rssi:", kSimPerRssi);
    }
    per.reports++;
    /* A device that was away long gets one line, not the backlog. */
    per.next_report = now + kReportTicks;
    shell_write_locked(out);
}

} // namespace coprocessor

using namespace coprocessor;

SimCoprocessorPerTest sim_coprocessor_per_test(void) {
    std::lock_guard guard(core().lock);
    const PerTestState& per = core().shell.per;
    return {per.firmware, per.transmitting, per.receiving, per.reports};
}
