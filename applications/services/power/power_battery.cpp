/*
 * Smooths the voltage and charge readings and derives the battery state and its events from the
 * charge. Nothing is remembered here: the caller passes in the previous value or state and must
 * keep the result for the next call.
 */
#include "power_battery.h"

#include <cmath>

#include "mivo/core/check.h"

namespace {

constexpr float kVoltageKeep = 0.9f;
constexpr float kChargeKeep = 0.95f;

/* Thresholds on the rounded charge; the gaps between them keep the state from flickering. */
constexpr uint8_t kCriticalAtOrBelow = 1;
constexpr uint8_t kLowAtOrBelow = 11;
constexpr uint8_t kNormalAbove = 18;
constexpr uint8_t kLowFromCriticalAtOrAbove = 9;

// This table and the two below are indexed by PowerBatteryState, so their order must follow the
// enum.
constexpr const char* kStateNames[] = {"Normal", "Low", "Critical"};
constexpr PowerEventType kStartEvents[] = {PowerEventBatteryNormalStart, PowerEventBatteryLowStart,
    PowerEventBatteryCriticalStart};
constexpr PowerEventType kStopEvents[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
    PowerEventBatteryCriticalStop};

bool valid(PowerBatteryState state) {
    return state <= PowerBatteryStateCritical;
}

} // namespace

float power_filter_voltage(float stored_mv, float reading_mv) {
    // Takes the first reading whole; averaged from 0, 4000 mV would start as 400.
    if(stored_mv < POWER_VOLTAGE_FILTER_START_MV) return reading_mv;
    return kVoltageKeep * stored_mv + (1 - kVoltageKeep) * reading_mv;
}

float power_filter_charge(float last, float percent, int32_t current_ma) {
    if(last < 0) return percent;
    // The charge may only rise while current flows in and only fall otherwise, zero current
    // included. Discharging, 50 with a reading of 40 gives 49.5.
    bool moves = current_ma > 0 ? percent > last : percent < last;
    return moves ? kChargeKeep * last + (1 - kChargeKeep) * percent : last;
}

uint8_t power_round_charge(float filtered) {
    if(filtered <= 0) return 0;
    return uint8_t(std::lround(filtered));
}

PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge, bool is_charging) {
    mivo_check(valid(state));
    if(is_charging) return PowerBatteryStateNormal;
    switch(state) {
    case PowerBatteryStateNormal:
        if(charge <= kCriticalAtOrBelow) return PowerBatteryStateCritical;
        if(charge <= kLowAtOrBelow) return PowerBatteryStateLow;
        return state;
    case PowerBatteryStateLow:
        if(charge > kNormalAbove) return PowerBatteryStateNormal;
        if(charge <= kCriticalAtOrBelow) return PowerBatteryStateCritical;
        return state;
    case PowerBatteryStateCritical:
        // From Critical, 2 to 8 % changes nothing, 9 to 18 % leads to Low, and 19 % or more to
        // Normal.
        if(charge > kNormalAbove) return PowerBatteryStateNormal;
        if(charge >= kLowFromCriticalAtOrAbove) return PowerBatteryStateLow;
        return state;
    }
    return state;
}

void power_battery_state_events(PowerBatteryState from, PowerBatteryState to, PowerEventType events[2]) {
    mivo_check(valid(from) && valid(to) && from != to && events);
    // The old state's stop comes before the new state's start: Normal to Low gives NormalStop,
    // then LowStart.
    events[0] = kStopEvents[from];
    events[1] = kStartEvents[to];
}

const char* power_battery_state_name(PowerBatteryState state) {
    mivo_check(valid(state));
    return kStateNames[state];
}
