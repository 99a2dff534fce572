/* The updater's clock for the auto-update window: the board's real-time clock, read as the
 * local time of day. */
#include "datetime/datetime.h"
#include "mivo_hal_rtc.h"
#include "updater_i.h"

int32_t updater_local_minutes(void) {
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    return static_cast<int32_t>(now.dt.time.hour) * 60 + now.dt.time.minute;
}
