/*
 * The battery charger on I2C1 (7-bit address 0x6B), at register level: its register file with
 * the chip's defaults, a register pointer that advances over multi-byte transfers, reset through
 * REG_RST, flag registers that clear when read, and the open-drain interrupt pin (PC6) pulsed
 * low for a flag whose mask bit is clear. The electrical side (cable, battery, charge state) is
 * set by the panel or a test and appears in the status and ADC registers.
 *
 * The battery switch acts on the board: ship mode and shutdown power it off (the process ends
 * with the power-off code) once no cable is connected, a system power reset resets it.
 *
 * Not modelled: charging itself (the charge state is what was set), the watchdog, OTG, MPPT, ICO.
 */
#pragma once

#include <cstdint>

constexpr uint8_t SimBq25798Address = 0x6B;
constexpr uint8_t SimBq25798RegisterCount = 0x49;

typedef struct {
    bool vbus_present;
    bool power_good;
    uint8_t vbus_stat;   /* 4-bit VBUS_STAT code */
    uint8_t chg_stat;    /* 3-bit CHG_STAT code */
    bool vbat_present;
    uint16_t vbus_mv, ibus_ma, vbat_mv, vsys_mv;
    int16_t ibat_ma;     /* negative: discharging */
    float ts_percent;    /* thermistor, percent of REGN */
    float die_celsius;
} SimBq25798State;

/* On the bus from the first call of any of these. */
void sim_bq25798_set_state(const SimBq25798State* state);
/* Registers as the chip holds them (tests). */
uint8_t sim_bq25798_register(uint8_t reg);
void sim_bq25798_set_register(uint8_t reg, uint8_t value);
/* Raises flag bits (registers 0x22-0x25 as one little-endian word), pulsing the pin when any is
 * unmasked. */
void sim_bq25798_raise_flags(uint32_t flags);
/* On the bus (once; later calls do nothing). */
void sim_bq25798_attach(void);
/* Power-on defaults, device on the bus. */
void sim_bq25798_reset(void);
