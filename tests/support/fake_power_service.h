/* A test record of the power service, behind the record name "power": the functions of power.h
 * that the services above it call (information, USB, battery presence, power-off, reboot and
 * the event channel), answered at once from values the test sets, and the storage service's
 * coupling to its channel. For tests of what follows the power service without the charger.
 *
 * create() makes the record (in a body); the setters and getters may be called from anywhere;
 * publish() runs the channel's subscribers on the calling thread (a body). */
#pragma once

#include <cstdint>
#include <functional>

#include "power.h"

namespace fake_power_service {

void create(void);

void set_usb_connected(bool connected);
void set_battery_ready(bool ready);
void set_info(const PowerInfo& info);

/* Runs `hook` once, on the caller's thread, right after the next power_is_usb_connected has
 * taken its answer: a change that happens just after a reader looked. */
void on_next_usb_read(std::function<void()> hook);

/* Publishes one event on the channel, as the power thread would. */
void publish(PowerEventType type);

/* power_off calls that were refused (USB connected) and that were granted. */
uint32_t power_off_refused(void);
uint32_t power_off_granted(void);
/* power_reboot calls, and the mode of the last one. */
uint32_t reboots(void);
PowerRebootMode last_reboot_mode(void);

} // namespace fake_power_service
