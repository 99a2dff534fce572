/*
 * The backup domain (its registers are in registers/rtc_registers.h): the RTC on its 32.768 kHz
 * crystal, the tamper block's 32 backup registers and the clock controller's backup-domain
 * register (clock source, crystal, RTC enable, reset).
 *
 * Kept in the state file "rtc.bin", so the calendar runs on through resets and while the
 * simulator is not running (it then follows the host's wall clock). While the simulator runs,
 * the calendar follows the kernel's clock, stepped time included. A new board has an
 * unconfigured backup domain: no RTC clock source, calendar at its reset value.
 *
 * Not modelled: wake-up timer, alarms, time stamps, daylight-saving bits, bypass of the shadow
 * registers. A sub-second shift takes effect at once (the registers never show one pending).
 */
#pragma once

#include <cstdint>

#include "registers/rtc_registers.h"

/* The calendar as seconds since 1970 and 1/256 s, for tests and the panel. */
int64_t sim_rtc_now_256ths(void);

/* Test back door for a board that is not running: the backup domain kept in the state file at
 * `path` (laid by an earlier run) has its calendar at `unix_seconds` from now on, the weekday
 * register matching the day. False when the file holds no running clock. */
bool sim_rtc_set_kept_calendar(const char* path, int64_t unix_seconds);
