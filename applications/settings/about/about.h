/* The settings app "About" (app id "about"): three read-only pages, General (name, serial number,
 * hardware version, MAC addresses, displays), Firmware (version, branch, commit, API version,
 * build date, uptime) and Compliance Info. Field names are grey, values white, through the
 * label's inline colours. */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"
#include "sl_info.h"
#include "version/version.h"

#define ABOUT_APP_NAME "About"
#define ABOUT_APP_ID "about"
#define ABOUT_COMPLIANCE_ADDRESS "https://zoltbar.example/compliance"

/* The General page: `device_name` as it stands ("#" shown as itself), the board's identity, and
 * the co-processor's MAC addresses when its information is there (`sl_info` may be NULL). */
void about_general_text(const char* device_name, SlInfo* sl_info, MivoString* out);
/* The Firmware page, with the uptime of `ticks` at `tick_frequency` per second. */
void about_firmware_text(const Version* version, uint64_t ticks, uint32_t tick_frequency, MivoString* out);
/* "1d 01h 03m". */
void about_uptime_text(uint64_t ticks, uint32_t tick_frequency, MivoString* out);
/* The Compliance page's two texts. */
void about_compliance_info_text(MivoString* out);
void about_compliance_message_text(MivoString* out);

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t about_entry(void* arg);
