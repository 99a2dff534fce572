/* The device's clock set to this machine's. The device judges a server's certificate by its own
 * RTC, and a new device's clock stands at its factory time, long before the certificates this
 * machine makes (sim/pki) begin: a test that reaches a TLS server sets the clock first, as a
 * device in use would have it from a time sync. */
#pragma once

#include <string>

namespace device_clock {

/* In a test program that runs the firmware: starts the RTC when it is not yet and sets it to
 * this machine's UTC time. From a test, not a body (device_clock_support). */
void set_to_host_time(void);

/* In the state directory of a device that is not running and ran once (its backup domain is
 * kept there): the clock it keeps, from now on this machine's. False when the directory holds
 * no running clock (system_test_support). */
bool set_to_host_time(const std::string& state_dir);

} // namespace device_clock
