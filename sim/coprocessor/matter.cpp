/* The Matter node and its controller. Frames are 538 bytes: type, padding, payload by type. */
#include "coprocessor/matter.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "coprocessor/coprocessor_i.h"

namespace coprocessor {

namespace {

// Acts as the Matter node and its controller on one shared record, g_node. A frame from the device
// enters at matter_on_frame, which checks size, type and value before any handler runs; replies
// leave through answer_locked, which sends them or stores them in g_node.held. The sim_ functions
// take the core lock, change the same record and report through the same path. Only the fabric
// count is also written to flash, so it can be read back by matter_power_on after matter_clear has
// wiped the record.
constexpr size_t kFrameBytes = 538;
constexpr size_t kCdSizeOffset = 536;
constexpr size_t kCdMax = 512;
// Byte 2 carries the success flag, so the QR text fills bytes 3 to 258 and the manual code starts
// right behind it: 3 + 256 = 259. Changing one field size moves the next offset.
constexpr size_t kQrOffset = 3;
constexpr size_t kQrField = 256;
constexpr size_t kManualOffset = 259;
constexpr size_t kManualField = 27;

enum : uint8_t {
    TypeInitialization = 0,
    TypeBackendReady = 1,
    TypeSwitchState = 2,
    TypeSwitchStartupMode = 3,
    TypeReset = 4,
    TypeCommission = 5,
    TypePairingCodes = 6,
    TypeCommissionStatus = 7,
    TypeFabricCountUpdate = 8,
};

// Zero is left out on purpose: a switch_state of 0 means nothing has set the switch yet, and
// on_initialization tests for it.
enum : uint8_t { SwitchOff = 1, SwitchOn = 2 };
enum : uint8_t { StatusStarted = 1, StatusComplete = 2, StatusFailed = 3 };

struct Node {
    SimMatterStatus status{};
    std::array<bool, SimMatterFaultCount> faults{};
    // Complete frames in the order they were produced; the release sends them from the front, so
    // new ones must go to the back.
    std::vector<std::vector<uint8_t>> held;
    uint32_t windows = 0; /* windows opened since start: each gets its own passcode */
};

Node g_node;

std::vector<uint8_t> frame_of(uint8_t type) {
    std::vector<uint8_t> frame(kFrameBytes, 0);
    frame[0] = type;
    return frame;
}

// Takes the frame by value so that it can be moved into the held list. Replies that must obey the
// late-answer fault go through here; the release calls send_frame_locked directly, or the frames
// would be held again.
void answer_locked(std::vector<uint8_t> frame) {
    if(g_node.faults[SimMatterFaultLateAnswer]) {
        g_node.held.push_back(std::move(frame));
        g_node.status.held++;
        return;
    }
    send_frame_locked(ChannelMatter, frame);
}

void report_locked(uint8_t type, uint8_t value) {
    std::vector<uint8_t> frame = frame_of(type);
    frame[2] = value;
    answer_locked(std::move(frame));
}

/* An 11-digit manual code and a QR text for a passcode of this window. */
void make_codes_locked() {
    // For the first window windows is 1, giving 20202021 + 7919 = 20209940. The last seven digits,
    // padded with zeros, follow the fixed four: 34970209940, which is 11 digits.
    uint32_t passcode = 20202021u + g_node.windows * 7919u;
    char manual[16];
    snprintf(manual, sizeof(manual), "3497%07u", unsigned(passcode % 10000000u));
    g_node.status.manual_code = manual;
    char qr[64];
    snprintf(qr, sizeof(qr), "MT:ZB%08u.%04u", unsigned(passcode), unsigned(g_node.windows % 10000u));
    g_node.status.qr_code = qr;
}

void on_initialization(std::span<const uint8_t> p) {
    // The size is sent low byte first: bytes 0x2C, 0x01 mean 300. Zero and anything above 512 are
    // refused before any status field changes.
    uint16_t cd_size = uint16_t(p[kCdSizeOffset] | (p[kCdSizeOffset + 1] << 8));
    if(cd_size == 0 || cd_size > kCdMax) {
        g_node.status.malformed++;
        return;
    }
    // Copies at most 19 bytes into a zeroed buffer of 20, so the text ends properly even when the
    // device fills the field without a terminator.
    char version[20] = {};
    std::memcpy(version, &p[3], sizeof(version) - 1);
    g_node.status.hw_version = p[2];
    g_node.status.hw_version_str = version;
    g_node.status.cd_size = cd_size;
    g_node.status.backend_ready = true;
    // Only a switch that was never set becomes off; a second Initialization keeps the state the
    // node already has.
    if(g_node.status.switch_state == 0) g_node.status.switch_state = SwitchOff;
    answer_locked(frame_of(TypeBackendReady));
    report_locked(TypeSwitchState, g_node.status.switch_state);
    report_locked(TypeFabricCountUpdate, g_node.status.fabric_count);
}

void on_commission() {
    // Counted before the codes are made, because make_codes_locked derives the passcode from this
    // number; reopening a window therefore makes the previous code useless.
    g_node.windows++;
    make_codes_locked();
    g_node.status.window_open = true;
    std::vector<uint8_t> frame = frame_of(TypePairingCodes);
    frame[2] = g_node.faults[SimMatterFaultUnprovisioned] ? 0 : 1;
    // The frame starts zeroed and the copy stops one byte short of the field, so a terminator
    // remains after the text.
    std::memcpy(&frame[kQrOffset], g_node.status.qr_code.data(), std::min(g_node.status.qr_code.size(), kQrField - 1));
    std::memcpy(&frame[kManualOffset], g_node.status.manual_code.data(),
        std::min(g_node.status.manual_code.size(), kManualField - 1));
    // The codes are still filled in, but with the window shut a later commission attempt ends in
    // SimMatterCommissionNoWindow.
    if(g_node.faults[SimMatterFaultUnprovisioned]) g_node.status.window_open = false;
    answer_locked(std::move(frame));
}

bool framed_locked() {
    return core().status.phase == SimCoprocessorPhaseFramed;
}

} // namespace

// Drops what belongs to one boot. Fabric count, switch state, faults and the window counter stay,
// so codes made after a reset differ from the earlier ones.
void matter_reset() {
    g_node.status.backend_ready = false;
    g_node.status.window_open = false;
    g_node.held.clear();
}

void matter_clear() {
    g_node = Node{};
}

// Must run after matter_clear, which sets the count to zero along with everything else.
void matter_power_on() {
    g_node.status.fabric_count = sim_coprocessor_flash().matter_fabrics;
}

namespace {

/* The fabric table is in the chip's flash: a pairing outlives every reset. */
void keep_fabrics_locked() {
    const uint8_t count = g_node.status.fabric_count;
    flash_change([count](SimCoprocessorFlash& f) { f.matter_fabrics = count; });
}

} // namespace

void matter_on_frame(std::span<const uint8_t> payload) {
    if(payload.size() != kFrameBytes) {
        g_node.status.malformed++;
        return;
    }
    const uint8_t type = payload[0];
    const uint8_t value = payload[2];
    // Only types the device may send pass, and the two switch types also need a valid value: state
    // 1 or 2, startup mode 0 to 3. A state of 0 is malformed, so the device cannot put the switch
    // back to unknown.
    bool known = type == TypeInitialization || type == TypeCommission || type == TypeReset ||
                 (type == TypeSwitchState && (value == SwitchOff || value == SwitchOn)) ||
                 (type == TypeSwitchStartupMode && value <= 3);
    if(!known) {
        g_node.status.malformed++;
        return;
    }
    g_node.status.frames++;
    // The check comes after the count but before the switch, so a silent node still counts the
    // frame yet changes no state.
    if(g_node.faults[SimMatterFaultSilent]) return;
    switch(type) {
    case TypeInitialization: on_initialization(payload); break;
    case TypeSwitchState: g_node.status.switch_state = value; break;
    case TypeSwitchStartupMode: g_node.status.startup_mode = value; break;
    case TypeCommission: on_commission(); break;
    case TypeReset:
        g_node.status.resets++;
        g_node.status.fabric_count = 0;
        g_node.status.window_open = false;
        g_node.status.switch_state = SwitchOff;
        keep_fabrics_locked();
        break;
    default: break;
    }
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_matter_set_fault(SimMatterFault fault, bool on) {
    std::lock_guard guard(core().lock);
    if(fault < SimMatterFaultCount) g_node.faults[fault] = on;
}

bool sim_coprocessor_matter_fault(SimMatterFault fault) {
    std::lock_guard guard(core().lock);
    return fault < SimMatterFaultCount && g_node.faults[fault];
}

void sim_coprocessor_matter_release_held(void) {
    std::lock_guard guard(core().lock);
    // The list is taken out before the phase check: if the link is not framed, the held frames are
    // discarded and do not turn up after a later reconnect.
    std::vector<std::vector<uint8_t>> held = std::move(g_node.held);
    g_node.held.clear();
    if(!framed_locked()) return;
    for(const auto& frame : held) send_frame_locked(ChannelMatter, frame);
}

SimMatterStatus sim_coprocessor_matter_status(void) {
    std::lock_guard guard(core().lock);
    return g_node.status;
}

SimMatterCommissionResult sim_coprocessor_matter_commission(const std::string& manual_code) {
    std::lock_guard guard(core().lock);
    if(!framed_locked()) return SimMatterCommissionNotFramed;
    if(!g_node.status.window_open) return SimMatterCommissionNoWindow;
    std::string digits;
    // Keeps digits only, so a code typed with separators, such as 3497-020-9940, matches
    // 34970209940.
    for(char c : manual_code) {
        if(c >= '0' && c <= '9') digits += c;
    }
    if(digits != g_node.status.manual_code) return SimMatterCommissionWrongCode;
    report_locked(TypeCommissionStatus, StatusStarted);
    // A failed attempt returns before the window is closed, so the same code can be tried again.
    if(g_node.faults[SimMatterFaultCommissioningFails]) {
        report_locked(TypeCommissionStatus, StatusFailed);
        return SimMatterCommissionFailed;
    }
    g_node.status.window_open = false;
    g_node.status.fabric_count++;
    keep_fabrics_locked();
    // Both frames are built before the path is chosen, so the slow and the normal path deliver the
    // same content in the same order: result first, then the count.
    std::vector<uint8_t> complete = frame_of(TypeCommissionStatus);
    complete[2] = StatusComplete;
    std::vector<uint8_t> fabrics = frame_of(TypeFabricCountUpdate);
    fabrics[2] = g_node.status.fabric_count;
    if(g_node.faults[SimMatterFaultSlowCommissioning]) {
        /* A controller that takes its time: the result waits for the release. */
        g_node.held.push_back(std::move(complete));
        g_node.held.push_back(std::move(fabrics));
        g_node.status.held += 2;
        return SimMatterCommissionOk;
    }
    answer_locked(std::move(complete));
    answer_locked(std::move(fabrics));
    return SimMatterCommissionOk;
}

bool sim_coprocessor_matter_controller_switch(bool on) {
    std::lock_guard guard(core().lock);
    // A controller can only reach a commissioned node, hence the fabric check, which the node's
    // own button in sim_coprocessor_matter_report_switch does not need.
    if(!framed_locked() || g_node.status.fabric_count == 0) return false;
    g_node.status.switch_state = on ? SwitchOn : SwitchOff;
    report_locked(TypeSwitchState, g_node.status.switch_state);
    return true;
}

bool sim_coprocessor_matter_report_switch(bool on) {
    std::lock_guard guard(core().lock);
    if(!framed_locked()) return false;
    g_node.status.switch_state = on ? SwitchOn : SwitchOff;
    report_locked(TypeSwitchState, g_node.status.switch_state);
    return true;
}
