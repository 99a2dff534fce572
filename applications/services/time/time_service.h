/* The time service: keeps the real-time clock (in UTC) set from an SNTP server and turns it into
 * local time with the configured zone; holds the time settings (server, zone, sync intervals,
 * 12/24-hour format).
 *
 * It synchronises after the boot delay, again after the background interval, sooner (the retry
 * interval) after a failure, whenever Wi-Fi connects, and at once when settings that enable it
 * are set.
 *
 * time_get_settings, time_set_settings and time_get_local_time are carried out on the service
 * thread while the caller waits, so none may be called from that thread (a subscriber of the
 * settings state runs there). The service thread never waits for the GUI lock, so a widget
 * callback may call them with that lock held. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "datetime/datetime.h"
#include "mivo/core/state.h"
#include "utz/utz.h"

#define TIME_RECORD "time"
#define TIME_SETTINGS_PATH "/data/settings.json"
#define TIME_SETTINGS_VERSION 1
/* The maker's time server, as the access point of the simulated world names it. */
#define TIME_DEFAULT_SERVER_ADDRESS "udp://time.zoltbar.example:123"
#define TIME_DEFAULT_ZONE "Universal"
#define TIME_SERVER_ADDRESS_SIZE 64

/* Limits of the intervals, in seconds. */
#define TIME_BOOT_DELAY_DEFAULT 300
#define TIME_BOOT_DELAY_MIN 60
#define TIME_BOOT_DELAY_MAX 600
#define TIME_BACKGROUND_SYNC_INTERVAL_DEFAULT 10800
#define TIME_BACKGROUND_SYNC_INTERVAL_MIN 7200
#define TIME_BACKGROUND_SYNC_INTERVAL_MAX 172800
#define TIME_RETRY_SYNC_INTERVAL_DEFAULT 600
#define TIME_RETRY_SYNC_INTERVAL_MIN 300
#define TIME_RETRY_SYNC_INTERVAL_MAX 3600

/* How long one synchronisation may take, and how often its thread looks at the exchange. */
#define TIME_UPDATE_TIMEOUT_MS 30000
#define TIME_UPDATE_POLL_MS 1000

typedef enum : uint32_t {
    TimeSettingTimeFormat24h = 0,
    TimeSettingTimeFormat12h = 1,
} TimeSettingTimeFormat;

/* The value of the settings state. */
typedef struct {
    bool is_enabled;
    char server_address[TIME_SERVER_ADDRESS_SIZE];
    utz_zone_t timezone;
    int32_t boot_delay;
    int32_t background_sync_interval;
    int32_t retry_sync_interval;
    TimeSettingTimeFormat time_format;
} TimeSettings;

typedef enum : uint8_t {
    TimeStatusBoot = 0,
    TimeStatusInSync = 1,
    TimeStatusRetry = 2,
} TimeStatus;

typedef struct Time Time;

/* Service entry; never returns. */
int32_t time_srv(void* context);

/* A copy of the current settings. */
void time_get_settings(Time* time, TimeSettings* out);
/* Checks and saves `settings`, then takes them, publishes them on the settings state and, when
 * enabled, starts a synchronisation at once (else stops the sync timer). False, with nothing
 * changed, when a value is out of its range (time_settings_valid) or the file cannot be saved. */
bool time_set_settings(Time* time, const TimeSettings* settings);
/* The RTC's UTC date-time with the zone's offset at that moment (daylight rules applied). */
LocalTime time_get_local_time(Time* time);
/* The state of TimeSettings; its subscribers run on the service thread. */
MivoState* time_get_settings_state(Time* time);
/* The RTC as Unix milliseconds; needs no service thread. */
uint64_t time_get_timestamp_ms(void);

/* The settings' rules: a terminated server address, a zone of the zone table, intervals within
 * their limits, a known time format. */
bool time_settings_valid(const TimeSettings* settings);
/* The defaults of every setting. */
void time_settings_default(TimeSettings* settings);
/* `utc` with `zone`'s offset at that moment added. */
LocalTime time_local_time_of(const utz_zone_t* zone, const DateTime* utc);
