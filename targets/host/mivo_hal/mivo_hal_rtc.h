/* The real-time clock: calendar time with milliseconds, kept through resets on the backup
 * domain. Not from interrupts. */
#pragma once

#include <cstdint>

#include "datetime/datetime.h"

/* Backup register 0 holds this once the clock has been set. */
#define MIVO_HAL_RTC_MARKER 4337u

void mivo_hal_rtc_init_early(void);
void mivo_hal_rtc_deinit_early(void);
/* Prescalers for 1 Hz; a clock never set starts at 2026-01-01 00:00:00.000. */
void mivo_hal_rtc_init(void);

void mivo_hal_rtc_get_datetime(DateTimeMs* datetime);
void mivo_hal_rtc_set_datetime(const DateTimeMs* datetime);
uint64_t mivo_hal_rtc_get_timestamp(void);
uint64_t mivo_hal_rtc_get_timestamp_ms(void);
