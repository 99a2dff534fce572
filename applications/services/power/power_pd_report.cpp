/* What the power service does with a contract or Type-C level the Power Delivery sink reports. */
#include "mivo/core/log.h"
#include "power_i.h"

namespace {

constexpr uint32_t kFirstContractMv = 5000;
constexpr uint32_t kPreferredMv = 9000;

float volts(uint32_t mv) {
    return float(mv) / 1000.0f;
}

void log_capabilities(const PowerPdInfo& info) {
    MIVO_LOG_I(POWER_TAG, "PD Capabilities: %u (default %.3fA)", unsigned(info.cap_number),
        double(volts(info.passive_mode_current)));
    for(uint8_t i = 0; i < info.cap_number; i++) {
        const PowerUsbPdCap& cap = info.cap[i];
        if(cap.is_fixed) {
            MIVO_LOG_I(POWER_TAG, "[%u] fixed %.3fV %.3fA", unsigned(cap.index), double(volts(cap.voltage_min)),
                double(volts(cap.current_max)));
        } else {
            MIVO_LOG_I(POWER_TAG, "[%u] PPS %.3f-%.3fV %.3fA", unsigned(cap.index), double(volts(cap.voltage_min)),
                double(volts(cap.voltage_max)), double(volts(cap.current_max)));
        }
    }
}

} // namespace

void power_handle_pd_update(Power* power, uint32_t mv, uint32_t ma) {
    MIVO_LOG_I(POWER_TAG, "USB PD Mode: %.3fV %.3fA", double(volts(mv)), double(volts(ma)));
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->pd, &caps);
    PowerPdInfo& info = power->pd_info;
    info.cap_number = caps.cap_number;
    info.cc_line = caps.cc_line;
    info.cap_id = caps.cap_id_current;
    info.voltage_set = mv;
    info.current_max = ma;
    info.passive_mode_current = caps.passive_mode_current;
    for(uint8_t i = 0; i < POWER_USB_PD_MAX_CAPS; i++) info.cap[i] = caps.cap[i];
    log_capabilities(info);
    /* A source that starts over (attach, reset) offers nothing yet: the next first contract is
     * upgraded again, whatever was asked for before. */
    if(caps.cap_number == 0) power->pd_auto_upgrade = true;
    /* The first contract is 5 V; a source with more to offer gets asked for 9 V next. */
    if(mv == kFirstContractMv && caps.cap_number > 1 && power->state.pd_initialized && power->pd_auto_upgrade) {
        power_usb_pd_request_power(power->pd, kPreferredMv, 0);
    }
    power->input_current_limit = ma;
    power_charger_write_input_current_limit(power);
}
