/*
 * The power service: the battery charger, the USB supply with its Power Delivery sink, and the
 * battery's state of charge.
 *
 * Once a second it reads the charger, keeps a PowerInfo snapshot, derives the battery state
 * (Normal, Low, Critical) and publishes PowerEvents on its channel. It carries out power-off,
 * ship mode and the reboot modes. Requests are posted to the service's queue; those that return
 * something wait until the service thread has handled them, so none of them may be called from
 * the power thread itself (a subscriber of the channel). A NULL record or result pointer is a
 * crash.
 */
#pragma once

#include <cstdint>

#include "mivo/core/pubsub.h"
#include "power_usb_pd.h"

#define RECORD_POWER "power"

typedef struct {
    bool is_charging;          /* trickle, pre-charge, fast, taper or top-off */
    bool is_full_charged;      /* charge done */
    bool charge_enabled;
    uint8_t charge;            /* %, filtered */
    int32_t current_battery;   /* mA, positive while charging */
    uint32_t current_usb;      /* mA */
    float voltage_battery;     /* mV, filtered */
    float voltage_usb;         /* mV */
    float temperature_charger; /* degrees Celsius */
    float temperature_battery; /* the thermistor's reading in % of its reference (see below) */
    uint32_t charge_ilim_usb;  /* mA, input current limit in force */
    uint32_t charge_ilim_battery; /* mA, charge current limit */
    struct {
        uint8_t charger_status[5]; /* the charger's status registers, raw */
        uint8_t charger_fault[2];  /* its fault registers, raw */
    } debug;
    /* False when the charger did not answer at start: the readings above then stay at 0. */
    bool charger_present;
} PowerInfo;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum : uint8_t {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

/* "U5" is this processor, "917" the network co-processor. */
typedef enum : uint8_t {
    PowerRebootHardware = 0,   /* the charger power-cycles the board */
    PowerRebootNormal = 1,     /* co-processor reset, then system reset */
    PowerRebootNormalU5 = 2,   /* system reset */
    PowerRebootNormal917 = 3,  /* co-processor reset; this processor runs on */
    PowerRebootDfuU5 = 4,      /* into this processor's built-in bootloader */
    PowerRebootDfu917 = 5,     /* co-processor into its bootloader; this processor runs on */
} PowerRebootMode;

typedef struct Power Power;

/* Service entry (thread "PowerSrv"); never returns. */
int32_t power_srv_app(void* context);

/* Asks for power-off (ship mode) and returns true; false, and nothing happens, while USB is
 * connected. Does not wait. */
bool power_off(Power* power);
/* Carries out a reboot mode; returns only for the modes that keep this processor running. */
void power_reboot(Power* power, PowerRebootMode mode);
void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
/* The charger reports a battery. */
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
/* pre: ma <= 1500. */
void power_set_charge_current(Power* power, uint32_t ma);
void power_get_pd_info(Power* power, PowerPdInfo* info);
/* Asks the Power Delivery sink for `mv` at the best current, once the battery is ready and the
 * sink was started; otherwise nothing. */
void power_set_pd_mode(Power* power, uint32_t mv);
/* Loads a battery calibration file and uses it when it loads; the path is copied. Does not
 * wait. pre: path not NULL. */
void power_load_bat_cal(Power* power, const char* path);
/* A contract or Type-C current level in force (from the Power Delivery sink). Does not wait. */
void power_on_usb_pd_update(Power* power, uint32_t mv, uint32_t ma);

/* The channel of PowerEvents; subscribers run on the power thread. */
MivoPubSub* power_get_pubsub(Power* power);

/* The battery temperature of a thermistor reading (% of its reference). False when the reading
 * is outside what a connected thermistor gives (open or shorted): the temperature is unknown. */
bool power_get_temperature_battery_celsius(float percent, float* celsius);
