/* The settings app "Matter settings" (app id "matter_settings", "Smart home"): pairs the device
 * with a smart-home controller through Matter, shows the commissioning result once, and forgets
 * all pairings. */
#pragma once

#include <cstdint>

#define MATTER_SETTINGS_APP_NAME "Matter settings"
#define MATTER_SETTINGS_APP_ID "matter_settings"
/* The record, kept for the uptime, of the moment up to which the user has seen the result. */
#define MATTER_SETTINGS_STATUS_ACK_RECORD "matter_settings_status_ack"

/* Makes that record (zero: nothing seen yet) unless it exists; the first run of the app does. */
void matter_settings_status_ack_ensure(void);

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t matter_settings_entry(void* arg);
