/* The real time service for tests of what uses it (shell commands, apps): started on a test's card
 * with synchronisation off, so it only keeps the zone and the format and turns the board's RTC
 * into local time. The Wi-Fi service it follows is a stand-in state that never changes.
 *
 * A fixture derives from WithTimeService<its storage-based fixture> and calls start_time() from
 * the test (not from a body) once the card is up; the service lives until the kernel stops. */
#pragma once

#include <string>

#include "time_service.h"

namespace time_host {

/* The settings file with synchronisation off, `zone` and `time_format`. */
std::string settings_file(const std::string& zone, TimeSettingTimeFormat time_format);
/* Starts the service on the settings file already on the card (from a test, not a body). */
Time* start_service(void);

/* Sets the board's RTC (UTC) to "YYYY-MM-DDThh:mm:ss" with 0 ms. */
void set_rtc(const std::string& utc);
/* The board's RTC as "YYYY-MM-DDThh:mm:ss". */
std::string rtc(void);

template <class Fixture>
class WithTimeService : public Fixture {
protected:
    Time* start_time(const std::string& zone = TIME_DEFAULT_ZONE,
        TimeSettingTimeFormat time_format = TimeSettingTimeFormat24h) {
        this->put_host_file("/ext/apps_data/time/settings.json", settings_file(zone, time_format));
        return start_service();
    }
};

} // namespace time_host
