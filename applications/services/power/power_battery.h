/* The battery's figures as the power service derives them once a second: pure functions. */
#pragma once

#include <cstddef>

#include "power.h"

/* Readings below this are no battery voltage yet: the filter takes the next one as it is. */
#define POWER_VOLTAGE_FILTER_START_MV 2500.0f

/* Low-pass filter of the battery voltage. */
float power_filter_voltage(float stored_mv, float reading_mv);

/* The charge filter: `last` below 0 means no value yet. While charging the value only rises,
 * otherwise it only falls, each time by 5 % of the distance to the new percentage. */
float power_filter_charge(float last, float percent, int32_t current_ma);
/* The published charge of a filtered value. */
uint8_t power_round_charge(float filtered);

/* The next battery state for a (rounded) charge. Charging always makes it Normal. */
PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge, bool is_charging);
/* The Stop event of the old state and the Start event of the new one. pre: from != to. */
void power_battery_state_events(PowerBatteryState from, PowerBatteryState to, PowerEventType events[2]);
/* "Normal", "Low", "Critical". */
const char* power_battery_state_name(PowerBatteryState state);
