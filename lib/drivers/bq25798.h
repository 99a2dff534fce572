/*
 * The battery charger (I2C1, address byte 0xD6). Every call works on an I2C handle the caller
 * has acquired and returns the bus result; transfers have 50 ms deadlines.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo_hal_i2c.h"

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoStatDisabled = 0,
    Bq25798ChargerStatusIcoStatOptimization = 1,
    Bq25798ChargerStatusIcoStatMaximum = 2,
} Bq25798ChargerStatusIcoStat;

/* Registers 0x1B-0x1F, bit for bit. */
typedef struct __attribute__((packed)) {
    uint8_t vbus_present : 1, ac1_present : 1, ac2_present : 1, power_good : 1, : 1, wd : 1,
        vindpm_votg : 1, iindpm_iotg : 1;
    uint8_t bc1_2_done_stat : 1, vbus_stat : 4, chg_stat : 3;
    uint8_t vbat_present_stat : 1, dpdm_stat : 1, treg_stat : 1, : 3, ico_stat : 2;
    uint8_t : 1, prechg_timer_stat : 1, trichg_timer_stat : 1, chg_timer_stat : 1, vsys_stat : 1,
        adc_done_stat : 1, acrb1_stat : 1, acrb2_stat : 1;
    uint8_t ts_hot_stat : 1, ts_warm_stat : 1, ts_cool_stat : 1, ts_cold_stat : 1,
        vbat_otg_low_stat : 1, : 3;
} Bq25798ChargerStatus;

/* Registers 0x20-0x21. */
typedef struct __attribute__((packed)) {
    uint8_t vac1_ovp : 1, vac2_ovp : 1, conv_ocp : 1, ibat_ocp : 1, ibus_ocp : 1, vbat_ovp : 1,
        vbus_ovp : 1, ibat_reg : 1;
    uint8_t : 2, therm_shut : 1, : 1, otg_uvp : 1, otg_ovp : 1, vsys_ovp : 1, vsys_short : 1;
} Bq25798ChargerFault;

/* Registers 0x22-0x25 as one word, the first register in the low byte. */
typedef enum : uint32_t {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;       /* mV */
    int16_t bat_i;        /* mA, negative = discharge */
    uint16_t usb_v;       /* mV */
    uint16_t usb_i;       /* mA */
    uint16_t sys_v;       /* mV */
    float temp_bat_pct;   /* battery thermistor, percent of the regulation voltage */
    float temp_charger;   /* die temperature, degrees Celsius */
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   /* ship mode */
    Bq25798PowerReset = 3, /* system power reset */
} Bq25798PowerSwitch;

bool bq25798_read_mem(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len);
bool bq25798_read_reg_8(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data);
bool bq25798_write_reg_8(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t data);
/* Most significant byte first. */
bool bq25798_write_reg_16(MivoHalI2cBusHandle* handle, uint8_t reg, uint16_t data);

/* True when the part information reads and names a BQ25798. */
bool bq25798_init(MivoHalI2cBusHandle* handle);
/* Every register back to its default. */
bool bq25798_reset(MivoHalI2cBusHandle* handle);
/* The board's configuration: watchdog off, interrupts but VBUS masked, ADC continuous, JEITA and
 * thermistor settings, 500 mA input limit. Stops at the first failed write. */
bool bq25798_set_cfg(MivoHalI2cBusHandle* handle);
/* pre: ma <= 3300. */
bool bq25798_set_input_current_limit(MivoHalI2cBusHandle* handle, uint16_t ma);
/* pre: ma <= 5000. */
bool bq25798_set_charge_current_limit(MivoHalI2cBusHandle* handle, uint16_t ma);
/* pre: mv <= 4200. */
bool bq25798_set_charge_voltage_limit(MivoHalI2cBusHandle* handle, uint16_t mv);
bool bq25798_charge_enable(MivoHalI2cBusHandle* handle, bool enable);
bool bq25798_is_charge_enabled(MivoHalI2cBusHandle* handle);
bool bq25798_adc_enable(MivoHalI2cBusHandle* handle, bool enable);
bool bq25798_get_charger_status(MivoHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(MivoHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/* Reading clears the flags in the chip. */
bool bq25798_get_charger_irq_flags(MivoHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(MivoHalI2cBusHandle* handle, Bq25798AdcValues* values);
/* pre: mode <= Bq25798PowerReset. */
bool bq25798_power_switch(MivoHalI2cBusHandle* handle, Bq25798PowerSwitch mode);
