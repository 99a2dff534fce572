/* The calendar registers' encoding: BCD fields and the sub-second down-counter. */
#pragma once

#include <cstdint>

#include "datetime/datetime.h"

/* The date-time the registers hold. A sub-second value above the synchronous prescaler means
 * a shift is in progress: the calendar is then one second ahead of the time. */
DateTimeMs hal_rtc_registers_to_datetime(uint32_t tr, uint32_t dr, uint32_t ssr, uint32_t prediv_s);
