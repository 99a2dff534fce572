/*
 * The co-processor's own small shell, reached through the Cli channel: one session at a time,
 * opened by the device's Spawn and ended by either side's Disconnect. Input is echoed as a
 * terminal would show it; a line runs on carriage return or line feed.
 */
#include <algorithm>

#include "coprocessor/coprocessor_i.h"
#include "version_build.h"

namespace coprocessor {

namespace {

constexpr uint8_t kTypeSpawn = 0;
constexpr uint8_t kTypeDisconnect = 1;
constexpr uint8_t kTypeData = 2;
// The largest length the six low bits of the status byte can hold (0x3F).
constexpr size_t kDataMax = 63;
constexpr size_t kLineMax = 128;
constexpr const char* kPrompt = "nwp> ";

// Type in the top two bits, length in the low six: a data frame of 5 bytes gives 2 << 6 | 5 =
// 0x85.
uint8_t status_byte(uint8_t type, size_t length) {
    return uint8_t(type << 6 | (length & 0x3F));
}

void send_disconnect_locked() {
    const uint8_t message[1] = {status_byte(kTypeDisconnect, 0)};
    send_frame_locked(ChannelCli, message);
}

std::string run_line(const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    // Skips the one blank after the word. The size check matters when there is no argument: substr
    // past the end of the string would throw.
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if(word.empty()) return "";
    if(word == "help") return "help version info echo exit ble_per_test wifi_rf_test\r\n";
    if(word == "version") return std::string("nwp firmware 2.0.0-sim+") + VERSION_BUILD_GIT_HASH + "\r\n";
    if(word == "echo") return rest + "\r\n";
    if(word == "info") {
        std::string out;
        for(const auto& [key, value] : info_items()) out += key + ": " + value + "\r\n";
        return out;
    }
    return "unknown command: " + word + "\r\n";
}

void on_data_locked(ShellState& shell, std::span<const uint8_t> data) {
    std::string echo;
    for(uint8_t byte : data) {
        if(byte == '\r' || byte == '\n') {
            echo += "\r\n";
            // Copied and cleared before the line runs, so the next byte of the same frame starts a
            // new line.
            std::string line = shell.line;
            shell.line.clear();
            if(line.empty()) {
                /* The test firmware prints no prompt. */
                if(shell.per.firmware.empty()) echo += kPrompt;
                continue;
            }
            // Recorded before the line is interpreted, so unknown commands and lines meant for the
            // test firmware appear in the history too; empty lines do not.
            shell.history.push_back(line);
            if(!shell.per.firmware.empty()) {
                /* The test firmware has the shell: its own lines, no prompt. */
                bool ended = false;
                echo += per_test_line_locked(shell, line, &ended);
                if(ended) {
                    // Pending output goes out before the Disconnect, so the device sees the
                    // farewell while its session is still open. Bytes left in this frame are
                    // dropped.
                    shell_write_locked(echo);
                    shell.session = false;
                    send_disconnect_locked();
                    return;
                }
                continue;
            }
            // The whole line is compared with the test names, so one followed by an argument does
            // not match and ends as an unknown command in run_line.
            if(auto started = per_test_start_locked(shell, line)) {
                echo += *started;
                continue;
            }
            if(line == "exit") {
                shell_write_locked(echo + "bye\r\n");
                shell.session = false;
                send_disconnect_locked();
                return;
            }
            echo += run_line(line) + kPrompt;
        } else if(byte == 0x08 || byte == 0x7F) {
            // With an empty line nothing is echoed, which keeps the prompt from being erased.
            if(!shell.line.empty()) {
                shell.line.pop_back();
                echo += "\b \b";
            }
        } else if(byte >= 0x20 && byte < 0x7F && shell.line.size() < kLineMax) {
            // Beyond 128 characters input is neither stored nor echoed, so the screen still shows
            // exactly what will run.
            shell.line += char(byte);
            echo += char(byte);
        }
    }
    shell_write_locked(echo);
}

} // namespace

// Ends the session without telling the device; the history is kept.
void shell_reset() {
    ShellState& shell = core().shell;
    shell.session = false;
    shell.line.clear();
    shell.per = PerTestState{};
}

void shell_write_locked(const std::string& text) {
    // Splits by bytes: 150 bytes leave as 63, 63 and 24. Empty text sends no frame.
    for(size_t at = 0; at < text.size(); at += kDataMax) {
        size_t n = std::min(kDataMax, text.size() - at);
        std::vector<uint8_t> message(1 + n);
        message[0] = status_byte(kTypeData, n);
        std::copy_n(text.begin() + at, n, message.begin() + 1);
        send_frame_locked(ChannelCli, message);
    }
}

void shell_on_frame(std::span<const uint8_t> payload) {
    ShellState& shell = core().shell;
    if(payload.empty()) return;
    uint8_t type = payload[0] >> 6;
    size_t length = payload[0] & 0x3F;
    // The length in the status byte must match the frame exactly; otherwise the frame is ignored
    // without an answer.
    if(payload.size() != 1 + length) return;
    if(type == kTypeSpawn && length == 0) {
        // A Spawn during an open session starts afresh, dropping the half-typed line and any
        // running test.
        shell.session = true;
        shell.line.clear();
        shell.per = PerTestState{};
        shell_write_locked(std::string("co-processor shell\r\n") + kPrompt);
    } else if(type == kTypeDisconnect && length == 0) {
        shell.session = false;
        shell.line.clear();
        shell.per = PerTestState{};
    } else if(type == kTypeData && length > 0 && shell.session) {
        on_data_locked(shell, payload.subspan(1));
    }
}

} // namespace coprocessor

using namespace coprocessor;

bool sim_coprocessor_shell_session(void) {
    std::lock_guard guard(core().lock);
    return core().shell.session;
}

std::vector<std::string> sim_coprocessor_shell_history(void) {
    std::lock_guard guard(core().lock);
    return core().shell.history;
}

bool sim_coprocessor_shell_output(const std::string& text) {
    std::lock_guard guard(core().lock);
    if(core().status.phase != SimCoprocessorPhaseFramed) return false;
    shell_write_locked(text);
    return true;
}
