/* Keys, the five-position switch and the encoder, reported as 4-byte messages on Input. */
#include "coprocessor/coprocessor_i.h"
#include "kernel/kernel.h"

namespace coprocessor {

namespace {

// Turns button, switch and encoder calls into 4-byte messages and keeps a numbered log of them.
// The calls take core().lock and go through report_locked, which logs the report first and sends
// it only if the link is framed and the device has opened Input. The switch position is also
// stored, so input_on_device_ready can report it once the device listens.
enum : uint8_t { DeviceButton = 0, DeviceSwitch = 1, DeviceEncoder = 2 };
enum : uint8_t { ActionPress = 0, ActionRelease = 1 };

constexpr size_t kReportsKept = 256;

void keep_report_locked(Core& c, uint8_t device, uint8_t low, uint8_t high, bool delivered) {
    SimCoprocessorInputReport report{};
    // Undelivered reports take a number too, and numbering goes on when old reports are dropped,
    // so a reader can see gaps.
    report.number = c.input_reports_next++;
    report.tick = kernel_is_initialised() ? kernel_tick() : 0;
    report.device = SimCoprocessorInputDevice(device);
    if(device == DeviceEncoder) {
        // Joins the halves that sim_coprocessor_encoder split: a delta of -2 travels as FE FF and
        // is read back as 0xFFFE, which is -2.
        report.value = int16_t(uint16_t(low | (high << 8)));
    } else {
        report.value = low;
        report.pressed = device == DeviceButton && high == ActionPress;
    }
    report.delivered = delivered;
    if(c.input_reports.size() == kReportsKept) c.input_reports.pop_front();
    c.input_reports.push_back(report);
}

/* Reports reach only a device that listens; earlier ones are lost, as key presses during the
 * device's start-up are. */
void report_locked(uint8_t device, uint8_t low, uint8_t high) {
    Core& c = core();
    bool listening = c.status.phase == SimCoprocessorPhaseFramed && (c.status.device_ready_mask & (1u << ChannelInput));
    keep_report_locked(c, device, low, high, listening);
    if(!listening) return;
    const uint8_t message[4] = {device, 0, low, high};
    send_frame_locked(ChannelInput, message);
}

} // namespace

/* The device has just opened Input: tell it where the switch stands. */
void input_on_device_ready() {
    // The caller must hold core().lock, as it is not taken here. A negative position is not
    // reported.
    Core& c = core();
    if(c.switch_position >= 0) report_locked(DeviceSwitch, uint8_t(c.switch_position), 0);
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_button(SimCoprocessorButton button, bool pressed) {
    std::lock_guard guard(core().lock);
    report_locked(DeviceButton, uint8_t(button), pressed ? ActionPress : ActionRelease);
}

void sim_coprocessor_switch(int position) {
    if(position < 0 || position > 4) return;
    std::lock_guard guard(core().lock);
    core().switch_position = position;
    report_locked(DeviceSwitch, uint8_t(position), 0);
}

int sim_coprocessor_switch_position(void) {
    std::lock_guard guard(core().lock);
    return core().switch_position;
}

void sim_coprocessor_encoder(int16_t delta) {
    std::lock_guard guard(core().lock);
    uint16_t raw = uint16_t(delta);
    report_locked(DeviceEncoder, uint8_t(raw), uint8_t(raw >> 8));
}

// Passing the value left in next as from in the following call gives just the newer reports. At
// most 256 are kept, so a slow reader misses the oldest.
std::vector<SimCoprocessorInputReport> sim_coprocessor_input_reports(uint64_t from, uint64_t* next) {
    std::lock_guard guard(core().lock);
    const auto& kept = core().input_reports;
    *next = core().input_reports_next;
    std::vector<SimCoprocessorInputReport> out;
    for(const auto& report : kept) {
        if(report.number >= from) out.push_back(report);
    }
    return out;
}
