/* The power test's readings: the charge state, the thermistor's zone and the labels' texts. */
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bq25798.h"
#include "mivo/core/log.h"
#include "power_test_i.h"

namespace {

Bq25798ChargerStatus charger_status(const PowerInfo& info) {
    Bq25798ChargerStatus status;
    static_assert(sizeof(status) == sizeof(info.debug.charger_status));
    memcpy(&status, info.debug.charger_status, sizeof(status));
    return status;
}

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

void log_status_flags(const Bq25798ChargerStatus& status) {
    if(status.treg_stat) MIVO_LOG_I(POWER_TEST_TAG, "r");
    if(status.prechg_timer_stat) MIVO_LOG_I(POWER_TEST_TAG, "p");
    if(status.trichg_timer_stat) MIVO_LOG_I(POWER_TEST_TAG, "t");
    if(status.chg_timer_stat) MIVO_LOG_I(POWER_TEST_TAG, "c");
}

} // namespace

const char* power_test_charge_state_text(const PowerInfo& info) {
    if(!info.is_charging) return "Idle";
    switch(charger_status(info).chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
        return "Tr chrg";
    case Bq25798ChargerStatusChargeStatPre:
        return "Prechrg";
    case Bq25798ChargerStatusChargeStatFast:
        return "Fast chrg";
    case Bq25798ChargerStatusChargeStatTaper:
        return "Tap chrg";
    case Bq25798ChargerStatusChargeStatTopOff:
        return "TopOff chrg";
    default:
        return info.is_full_charged ? "Chrgd" : "Chrg";
    }
}

const char* power_test_zone_text(const PowerInfo& info) {
    Bq25798ChargerStatus status = charger_status(info);
    const char* zone = "";
    if(status.ts_hot_stat) zone = "H";
    if(status.ts_warm_stat) zone = "W";
    if(status.ts_cool_stat) zone = "C";
    if(status.ts_cold_stat) zone = "-";
    return zone;
}

PowerTestTexts power_test_texts(const PowerInfo& info) {
    log_status_flags(charger_status(info));
    const char* state = power_test_charge_state_text(info);
    const char* zone = power_test_zone_text(info);
    /* A thermistor that is open or shorted gives no temperature: shown as such, never as 0. */
    float celsius = NAN;
    if(!power_get_temperature_battery_celsius(info.temperature_battery, &celsius)) celsius = NAN;
    double battery_v = info.voltage_battery / 1000.0;
    double usb_v = info.voltage_usb / 1000.0;
    PowerTestTexts texts;
    texts.front = format("%s %u%% %s%s\nB%.2fV U%.2fV %.2fC", state, unsigned(info.charge), zone, "", battery_v,
        usb_v, double(celsius));
    texts.back = format("%s %u%% %s%s\n\nBAT: %.2fV %.2fA %.2fC\n\nUSB: %.2fV %.2fA", state, unsigned(info.charge),
        zone, "", battery_v, info.current_battery / 1000.0, double(celsius), usb_v, info.current_usb / 1000.0);
    return texts;
}
