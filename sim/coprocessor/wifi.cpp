/* The Wi-Fi radio of the simulated co-processor: requests on WifiControl, frames on WifiData. */
#include "coprocessor/wifi.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "coprocessor/coprocessor_i.h"

namespace coprocessor {

namespace {

// Simulates a Wi-Fi station with one shared record, g_radio. wifi_on_control handles one request
// at a time, builds a fixed-size response and passes it to send_response_locked, where faults may
// alter or hold it. A successful Connect stores an index into the network list; that index and the
// link state decide whether Ethernet frames pass, out through wifi_on_data to the bridge and in
// through sim_coprocessor_wifi_deliver. Link changes made by the sim_ functions are told to the
// device by send_backend_info_locked.
constexpr size_t kRequestSize = 100;
constexpr size_t kResponseSize = 1016;
constexpr size_t kAnswerPayloadOffset = 4;
constexpr size_t kScanRecordSize = 36;
constexpr size_t kScanRecordsMax = 28;
// Sits directly behind a full list: 4 + 28 * 36 = 1012. Raising the number of records or their
// size would overwrite the count.
constexpr size_t kScanCountOffset = 1012;
// More than the 28 records a response can hold, so the device is told of entries that are not
// there.
constexpr uint8_t kScanOverflowCount = 40;
constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseField = 64;

// The order matters: wifi_on_control accepts values up to Disconnect, which keeps BackendInfo, a
// message only the radio sends, from being taken as a request.
enum RequestType : uint8_t { Init = 0, Scan = 1, Connect = 2, Disconnect = 3, BackendInfo = 4 };
enum Status : uint8_t { Ok = 0, Error = 1, AccessPointNotFound = 6, AuthenticationFailed = 7 };
enum BackendState : uint8_t { BackendDisconnected = 0, BackendConnected = 1, BackendReconnecting = 2 };

constexpr std::array<uint8_t, 6> kMac = {0x02, 0x5a, 0x42, 0x00, 0x00, 0x01};

// The position is the security value used in requests and scan records, so entries must not be
// reordered.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};

struct Radio {
    std::vector<SimWifiNetwork> networks;
    std::array<bool, SimWifiFaultCount> faults{};
    SimWifiStatus status{};
    // -1 means not associated. Code that indexes networks with it checks for a negative value
    // first.
    int associated = -1; /* index into networks */
    BackendState link = BackendDisconnected;
    std::vector<std::vector<uint8_t>> held;
    std::function<void(const uint8_t*, size_t)> bridge;
};

Radio g_radio;

std::vector<SimWifiNetwork> default_networks() {
    SimWifiNetwork net;
    net.ssid = kSimWifiDefaultSsid;
    net.passphrase = kSimWifiDefaultPassphrase;
    return {net};
}

// Stops at the first zero byte or at the end of the field, so a field filled completely needs no
// terminator.
std::string field_text(const uint8_t* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

/* The BSSID of network i: a locally administered address of its own. */
std::array<uint8_t, 6> bssid_of(size_t index) {
    return {0x02, 0x00, 0x5e, 0x10, 0x00, uint8_t(index + 1)};
}

void send_response_locked(std::vector<uint8_t> response) {
    Radio& r = g_radio;
    // The faults apply in this order and can combine: type raised by one, then one byte cut off
    // (1015 instead of 1016), then holding. A held response is therefore already altered when it
    // is released.
    if(r.faults[SimWifiFaultWrongType]) response[0] = uint8_t(response[0] + 1);
    if(r.faults[SimWifiFaultWrongLength]) response.pop_back();
    if(r.faults[SimWifiFaultLateAnswer] && response[0] != BackendInfo) {
        r.held.push_back(std::move(response));
        r.status.held = uint32_t(r.held.size());
        return;
    }
    if(core().status.phase != SimCoprocessorPhaseFramed) return;
    send_frame_locked(ChannelWifiControl, response);
}

std::vector<uint8_t> response_for(uint8_t type, uint8_t status) {
    std::vector<uint8_t> response(kResponseSize, 0);
    response[0] = type;
    response[1] = status;
    return response;
}

void send_backend_info_locked() {
    Radio& r = g_radio;
    if(r.associated < 0) return;
    std::vector<uint8_t> report = response_for(BackendInfo, Ok);
    const SimWifiNetwork& net = r.networks[size_t(r.associated)];
    const auto bssid = bssid_of(size_t(r.associated));
    // Layout from here: link state at 4, BSSID at 5 to 10, signal as a 32-bit integer at 12 to 15,
    // channel at 16 and 17 with the low byte first. Byte 11 stays zero.
    report[4] = r.link;
    std::copy(bssid.begin(), bssid.end(), report.begin() + 5);
    const int32_t rssi = net.rssi;
    std::memcpy(&report[12], &rssi, sizeof(rssi));
    report[16] = uint8_t(net.channel & 0xff);
    report[17] = uint8_t(net.channel >> 8);
    /* Reports are never held back: the radio sends them as things happen. */
    if(core().status.phase == SimCoprocessorPhaseFramed) send_frame_locked(ChannelWifiControl, report);
}

void on_connect_locked(std::span<const uint8_t> request, std::vector<uint8_t>& response) {
    Radio& r = g_radio;
    // The request is the type byte, 34 bytes of SSID, 64 of passphrase and one of security: 1 + 34
    // + 64 + 1 = 100, the size wifi_on_control has already checked.
    const std::string ssid = field_text(&request[1], kSsidField);
    const std::string passphrase = field_text(&request[1 + kSsidField], kPassphraseField);
    const uint8_t security = request[1 + kSsidField + kPassphraseField];
    auto it = std::find_if(r.networks.begin(), r.networks.end(),
        [&](const SimWifiNetwork& net) { return net.ssid == ssid; });
    if(it == r.networks.end()) {
        response[1] = AccessPointNotFound;
        return;
    }
    // On an open network (security 0) the passphrase is ignored, but the security type must still
    // match.
    const bool needs_key = it->security != 0;
    if(r.faults[SimWifiFaultAuthFailure] || security != it->security || (needs_key && passphrase != it->passphrase)) {
        response[1] = AuthenticationFailed;
        return;
    }
    // Reached only when every check has passed; the failures above change nothing but the response
    // status.
    r.associated = int(it - r.networks.begin());
    r.link = BackendConnected;
    r.status.associated = true;
    r.status.ssid = ssid;
}

void disassociate_locked() {
    Radio& r = g_radio;
    r.associated = -1;
    r.link = BackendDisconnected;
    r.status.associated = false;
    r.status.ssid.clear();
}

bool is_dhcp_from_device(std::span<const uint8_t> frame) {
    /* Ethernet II, IPv4, UDP to port 67. */
    if(frame.size() < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00) return false;
    // The header length is counted in 32-bit words: a low nibble of 5 gives 20 bytes. With options
    // the UDP header moves back, so the size is checked again before the port is read.
    const size_t ihl = size_t(frame[14] & 0x0f) * 4;
    if(frame[14 + 9] != 17 || frame.size() < 14 + ihl + 8) return false;
    const size_t udp = 14 + ihl;
    return frame[udp + 2] == 0 && frame[udp + 3] == 67;
}

uint8_t security_from_text(const std::string& text) {
    for(size_t i = 0; i < std::size(kSecurityNames); i++) {
        if(text == kSecurityNames[i]) return uint8_t(i);
    }
    // Unknown text counts as wpa2, the entry at index 2.
    return 2;
}

} // namespace

void wifi_load_config() {
    std::vector<SimWifiNetwork> networks;
    std::ifstream file(sim_board_state_path(kSimWifiConfigFile));
    std::string line;
    // A file that cannot be opened skips the loop, and the empty list then leads to the default
    // network.
    while(file && std::getline(file, line)) {
        if(line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while(std::getline(stream, field, '\t')) fields.push_back(field);
        // Names of 34 bytes or more are skipped, since the field needs room for a terminator; the
        // longest accepted has 33.
        if(fields.empty() || fields[0].empty() || fields[0].size() >= kSsidField) continue;
        SimWifiNetwork net;
        net.ssid = fields[0];
        if(fields.size() > 1) net.security = security_from_text(fields[1]);
        if(fields.size() > 2) net.passphrase = fields[2].substr(0, kPassphraseField - 1);
        // Numbers are forced into range: -200 becomes -127. Text that is no number reads as 0,
        // giving signal 0 here and channel 1 below.
        if(fields.size() > 3) net.rssi = int8_t(std::clamp(std::atoi(fields[3].c_str()), -127, 0));
        if(fields.size() > 4) net.channel = uint16_t(std::clamp(std::atoi(fields[4].c_str()), 1, 165));
        networks.push_back(net);
    }
    // The file is read before the lock is taken, so slow disk access does not hold up the rest of
    // the co-processor.
    std::lock_guard guard(core().lock);
    g_radio.networks = networks.empty() ? default_networks() : networks;
}

void wifi_clear() {
    /* Stopped: the next start is a new radio, without faults, nothing counted, no bridge. */
    g_radio.faults = {};
    g_radio.status = SimWifiStatus{};
    g_radio.associated = -1;
    g_radio.held.clear();
}

// Drops the association and held answers without a report to the device. Networks, faults, the
// bridge and the other counters stay.
void wifi_reset() {
    disassociate_locked();
    g_radio.held.clear();
    g_radio.status.held = 0;
}

void wifi_on_control(std::span<const uint8_t> request) {
    Radio& r = g_radio;
    if(request.size() != kRequestSize || request[0] > Disconnect) {
        r.status.malformed++;
        return;
    }
    r.status.requests++;
    // Returns before the request is carried out: an unanswered Connect is counted but does not
    // associate.
    if(r.faults[SimWifiFaultNoAnswer]) return;
    std::vector<uint8_t> response = response_for(request[0], Ok);
    bool report_after = false;
    switch(request[0]) {
    case Init: std::copy(kMac.begin(), kMac.end(), response.begin() + kAnswerPayloadOffset); break;
    case Scan: {
        // Networks beyond the 28th are left out, and the count reported below is the shortened
        // one.
        const size_t count = std::min(r.networks.size(), kScanRecordsMax);
        for(size_t i = 0; i < count; i++) {
            uint8_t* record = &response[kAnswerPayloadOffset + i * kScanRecordSize];
            std::memcpy(record, r.networks[i].ssid.data(), std::min(r.networks[i].ssid.size(), kSsidField - 1));
            record[kSsidField] = r.networks[i].security;
            // The signed signal is stored as one byte: -60 becomes 196 (0xC4).
            record[kSsidField + 1] = uint8_t(r.networks[i].rssi);
        }
        response[kScanCountOffset] = r.faults[SimWifiFaultScanOverflow] ? kScanOverflowCount : uint8_t(count);
        break;
    }
    case Connect:
        on_connect_locked(request, response);
        // The report waits until the response has been passed on, so without the late-answer fault
        // the device sees the Connect result before the link state. A failed Connect sends no
        // report.
        report_after = response[1] == Ok;
        break;
    case Disconnect: disassociate_locked(); break;
    }
    send_response_locked(std::move(response));
    if(report_after) send_backend_info_locked();
}

void wifi_on_data(std::span<const uint8_t> frame) {
    Radio& r = g_radio;
    // While the link is reconnecting the association still exists, so the link state needs its own
    // check.
    if(r.associated < 0 || r.link != BackendConnected || !r.bridge) return;
    // Dropped before the count, so frames_to_bridge shows only what the bridge received.
    if(r.faults[SimWifiFaultSilentDhcp] && is_dhcp_from_device(frame)) return;
    r.status.frames_to_bridge++;
    r.bridge(frame.data(), frame.size());
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_wifi_set_networks(const std::vector<SimWifiNetwork>& networks) {
    std::lock_guard guard(core().lock);
    g_radio.networks = networks;
    // An index past the end of the new list would make the next report read outside it.
    if(g_radio.associated >= int(networks.size())) disassociate_locked();
}

std::vector<SimWifiNetwork> sim_coprocessor_wifi_networks(void) {
    std::lock_guard guard(core().lock);
    return g_radio.networks;
}

void sim_coprocessor_wifi_set_fault(SimWifiFault fault, bool on) {
    if(fault >= SimWifiFaultCount) return;
    std::lock_guard guard(core().lock);
    g_radio.faults[fault] = on;
}

bool sim_coprocessor_wifi_fault(SimWifiFault fault) {
    std::lock_guard guard(core().lock);
    return fault < SimWifiFaultCount && g_radio.faults[fault];
}

void sim_coprocessor_wifi_release_held(void) {
    std::lock_guard guard(core().lock);
    // Taken out before the phase check, so answers are discarded, not kept, when the link is not
    // framed. They are sent directly, since send_response_locked would apply the faults a second
    // time.
    auto held = std::move(g_radio.held);
    g_radio.held.clear();
    g_radio.status.held = 0;
    if(core().status.phase != SimCoprocessorPhaseFramed) return;
    for(const auto& response : held) send_frame_locked(ChannelWifiControl, response);
}

SimWifiStatus sim_coprocessor_wifi_status(void) {
    std::lock_guard guard(core().lock);
    return g_radio.status;
}

void sim_coprocessor_wifi_lose_link(void) {
    std::lock_guard guard(core().lock);
    if(g_radio.associated < 0) return;
    // The association is kept, so the report can still name the network and
    // sim_coprocessor_wifi_regain_link can restore it; data stops in both directions meanwhile.
    g_radio.link = BackendReconnecting;
    send_backend_info_locked();
}

void sim_coprocessor_wifi_regain_link(void) {
    std::lock_guard guard(core().lock);
    if(g_radio.associated < 0) return;
    g_radio.link = BackendConnected;
    send_backend_info_locked();
}

void sim_coprocessor_wifi_drop_link(void) {
    std::lock_guard guard(core().lock);
    if(g_radio.associated < 0) return;
    g_radio.link = BackendDisconnected;
    // The report must come before the association is dropped: send_backend_info_locked sends
    // nothing once the index is -1.
    send_backend_info_locked();
    disassociate_locked();
}

void sim_coprocessor_wifi_set_signal(int8_t rssi) {
    std::lock_guard guard(core().lock);
    if(g_radio.associated < 0) return;
    // Written to the network entry itself, so later scans show the new signal as well.
    g_radio.networks[size_t(g_radio.associated)].rssi = rssi;
    send_backend_info_locked();
}

void sim_coprocessor_wifi_set_bridge(std::function<void(const uint8_t* frame, size_t size)> sink) {
    std::lock_guard guard(core().lock);
    g_radio.bridge = std::move(sink);
}

bool sim_coprocessor_wifi_deliver(const uint8_t* frame, size_t size) {
    std::lock_guard guard(core().lock);
    // Refuses empty frames and those larger than one payload; nothing is split or queued, so on
    // false the caller still has to deal with the frame.
    if(g_radio.associated < 0 || g_radio.link != BackendConnected || size == 0 || size > kPayloadMax) return false;
    if(core().status.phase != SimCoprocessorPhaseFramed) return false;
    g_radio.status.frames_to_device++;
    send_frame_locked(ChannelWifiData, std::span(frame, size));
    return true;
}
