/* Local time from the RTC's UTC and a zone's rules; the RTC as a Unix timestamp. */
#include "mivo_hal_rtc.h"
#include "time_service.h"

LocalTime time_local_time_of(const utz_zone_t* zone, const DateTime* utc) {
    LocalTime local = {};
    local.dt = *utc;
    utz_get_current_offset(zone, utc, &local.offset);
    utz_udatetime_add(&local.dt, &local.offset);
    return local;
}

uint64_t time_get_timestamp_ms(void) {
    return mivo_hal_rtc_get_timestamp_ms();
}
