/*
 * Starts the RTC and writes the host's current time to it, all in one body, with the part below a
 * second left zero.
 */
#include "device_clock.h"

#include <ctime>

#include "datetime/datetime.h"
#include "mivo_hal_rtc.h"
#include "mivo_test.h"

namespace device_clock {

void set_to_host_time(void) {
    const time_t now = time(nullptr);
    DateTimeMs value = {};
    value.dt = datetime_timestamp_to_datetime(static_cast<uint64_t>(now));
    EXPECT_TRUE(mivo_test::run([&] {
        mivo_hal_rtc_init_early();
        mivo_hal_rtc_init();
        mivo_hal_rtc_set_datetime(&value);
    }));
}

} // namespace device_clock
