/*
 * Battery state of charge from the cell's voltage under load.
 *
 * A calibration holds, for each band of battery current (discharge below the middle band,
 * charge above it), the voltage at which the cell holds 0 %, ..., 100 % of its charge. The
 * firmware carries a coarse one; a factory calibration file on the backup volume replaces it
 * when it loads.
 *
 * Calibration file, little-endian: "zlbbcal" (7 bytes), version u8 = 0, tolerance u16 (%),
 * current_range u16 (mA), percent_points u16 (at least 4), current_points u16, then one row of
 * percent_points + 4 bytes per band: points 0 and 1 as u16 mV, the points up to the third-last as
 * signed one-byte steps from the point before, and the last two points as u16 mV.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define POWER_BAT_CAL_FACTORY_PATH "/bkp/recovery/resources/power/factory.bat_cal"

typedef struct {
    const uint8_t* curves;   /* current_points rows */
    uint16_t percent_points; /* points per curve; point i stands for i * 100 / (percent_points - 1) % */
    uint16_t current_points; /* bands, from -current_range to +current_range */
    uint16_t current_range;  /* mA */
    uint16_t tolerance;      /* %, for the log only */
    bool is_in_flash;        /* the built-in calibration: never freed */
} PowerBatCalibration;

/* The built-in calibration: 21 points, 21 bands over +-3000 mA. */
const PowerBatCalibration* power_get_crude_calibration(void);

/* Loads a calibration file (through the storage service; not from the storage thread). NULL,
 * with the reason logged, when the file is missing, damaged or describes impossible sizes.
 * pre: path not NULL. The result is freed with power_free_bat_calibration. */
PowerBatCalibration* power_load_bat_calibration(const char* path);
/* NULL and the built-in calibration are left alone. */
void power_free_bat_calibration(const PowerBatCalibration* calibration);

/* The percentage of charge for a reading of the cell. pre: calibration not NULL. */
uint8_t power_get_battery_charge(const PowerBatCalibration* calibration, int32_t voltage_mv, int32_t current_ma);

/* Bytes of the curves of a calibration of these sizes. */
size_t power_bat_cal_curves_size(uint16_t percent_points, uint16_t current_points);
/* Point `index` of band `band`, in mV. pre: both in range. */
int32_t power_bat_cal_point(const PowerBatCalibration* calibration, uint16_t band, uint16_t index);
