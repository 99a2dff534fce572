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
