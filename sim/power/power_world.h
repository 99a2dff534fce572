/*
 * The board's power path as one simulated world: the battery and the USB supply behind the
 * BQ25798 charger, and the USB-C port with its UCPD1 controller and the source at the far end
 * (power/pd_source.h).
 *
 * Battery: a single lithium-ion cell of a set capacity with an internal resistance of 100 mOhm
 * and an open-circuit voltage that follows its state of charge; the device draws a set current
 * from it while no cable supplies it. Charging follows the charger's registers: trickle below
 * 2.2 V, pre-charge below VBAT_LOWV, fast charge at ICHG up to VREG, taper while the current falls
 * at VREG, termination below ITERM (and a new charge once the cell sags 100 mV below VREG); the
 * input current limit IINDPM holds the cable's current down. The thermistor (10 kOhm, B 3380,
 * behind the board's 5.23 kOhm / 31.6 kOhm divider) follows the battery temperature; outside
 * -10 to 60 degrees, or open, the charger stops charging. Time is the kernel's clock: the cell
 * integrates its current whenever the charger is read or the world is changed.
 *
 * The charger's electrical side (status, faults, ADC results) is written into its register
 * model; the world sits on the charger's bus address in front of that model so that a register
 * reset keeps what the electrical side shows, as the chip does, and so the battery switch
 * (ship mode, shutdown, system power reset) acts on the board: off once no cable is plugged in.
 *
 * The world comes up on first use of any of its functions (the firmware's first use of the
 * UCPD controller included) in its default state: battery present at 60 % of 2000 mAh, 250 mA
 * drawn, 25 degrees, the cable plugged into the default source (power/pd_source.h) on CC1.
 */
#pragma once

#include <cstdint>
#include <vector>

/* Brings the world up (once) without changing it. */
void sim_power_attach(void);
/* Back to the default state (the charger on its bus again); the clock of the cell restarts at
 * the current tick. */
void sim_power_reset(void);

/* ---- The battery ---- */
void sim_power_set_battery_present(bool present);
/* pre: 0 <= percent <= 100. */
void sim_power_set_charge(float percent);
float sim_power_charge(void);
void sim_power_set_capacity(uint32_t mah);
/* The device's own consumption, taken from the battery while no cable supplies it. */
void sim_power_set_load(uint32_t ma);
void sim_power_set_battery_temperature(float celsius);
void sim_power_set_thermistor_open(bool open);
void sim_power_set_die_temperature(float celsius);
/* The charger's two fault registers as they should read. */
void sim_power_set_faults(uint8_t fault0, uint8_t fault1);

/* ---- The USB cable ---- */
/* Plugs into the source of power/pd_source.h (its profile; 0 objects: a plain Type-C or legacy
 * supply) with its Rp on `cc_line` (1 or 2). */
void sim_power_plug_usb(uint8_t cc_line);
void sim_power_unplug_usb(void);
bool sim_power_usb_plugged(void);

/* What the charger shows now. */
typedef struct {
    bool vbus_present;
    bool battery_present;
    uint8_t chg_stat;  /* the charger's CHG_STAT code */
    uint16_t vbat_mv;
    int16_t ibat_ma;   /* positive while charging */
    uint16_t vbus_mv;
    uint16_t ibus_ma;
    float ts_percent;
} SimPowerReadings;
void sim_power_readings(SimPowerReadings* readings);

/* Ship mode or shutdown was asked for while the cable was in: the board goes off on unplug. */
bool sim_power_off_pending(void);

/* ---- The factory's calibration of the cell ----
 * The file the factory leaves on the card's backup partition, as the device's power service reads
 * it: the signature "zlbbcal", version 0, a tolerance in % (u16), the current range in mA (u16),
 * the points per curve (u16) and the number of curves (u16), little-endian, then one row per band
 * of battery current from -range to +range: two u16 points in mV, the differences of the middle
 * points as signed bytes, and two u16 points. For this cell: its voltage under load at 0 to 100 %
 * in 5 % steps, 21 bands of 300 mA over +-3000 mA. A step steeper than a signed byte holds is
 * spread over the next ones. */
std::vector<uint8_t> sim_power_factory_calibration(void);
/* Where it lies on the backup partition. */
constexpr const char SimPowerFactoryCalibrationPath[] = "recovery/resources/power/factory.bat_cal";
