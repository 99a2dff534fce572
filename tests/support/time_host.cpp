#include "time_host.h"

#include <cstdio>

#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"
#include "mivo/core/thread.h"
#include "mivo_hal_rtc.h"
#include "mivo_test.h"
#include "time_wifi_link.h"
#include "wifi.h"

/* The stand-in Wi-Fi record is the state itself. */
MivoState* time_wifi_link_state(void* wifi_record) {
    return static_cast<MivoState*>(wifi_record);
}

namespace time_host {

// The zone is pasted in unescaped, so it must hold no quote or backslash.
std::string settings_file(const std::string& zone, TimeSettingTimeFormat time_format) {
    return "{\"version\": 1, \"values\": {\"is_enabled\": false, \"timezone\": \"" + zone +
            "\", \"time_format\": \"" +
            (time_format == TimeSettingTimeFormat12h ? "12h" : "24h") + "\"}}";
}

Time* start_service(void) {
    Time* time = nullptr;
    mivo_test::LastingSetUp set_up;
    EXPECT_TRUE(mivo_test::run([&] {
        // The zeroed Wi-Fi state and its record exist before the thread starts, so the service can
        // find them from its first step.
        MivoState* wifi = mivo_state_alloc(sizeof(WifiInfo));
        WifiInfo info = {};
        mivo_state_set(wifi, &info);
        mivo_record_create("wifi", wifi);
        MivoThread* thread = mivo_thread_alloc_service("TimeSrv", 2048, time_srv, nullptr);
        mivo_thread_set_appid(thread, "time");
        mivo_thread_start(thread);
        time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
        // Closed straight away: the caller gets the bare pointer, without an open record behind
        // it.
        mivo_record_close(TIME_RECORD);
    }));
    return time;
}

void set_rtc(const std::string& utc) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    EXPECT_EQ(sscanf(utc.c_str(), "%u-%u-%uT%u:%u:%u", &year, &month, &day, &hour, &minute, &second), 6) << utc;
    DateTimeMs value = {};
    utz_date_init(uint16_t(year), uint8_t(month), uint8_t(day), &value.dt.date);
    value.dt.time = {uint8_t(hour), uint8_t(minute), uint8_t(second)};
    EXPECT_TRUE(mivo_test::run([&] { mivo_hal_rtc_set_datetime(&value); }));
}

std::string rtc(void) {
    DateTimeMs value = {};
    EXPECT_TRUE(mivo_test::run([&] { mivo_hal_rtc_get_datetime(&value); }));
    // The usual text takes 19 characters and a terminator; milliseconds are dropped.
    char text[32];
    snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", unsigned(value.dt.date.year),
        unsigned(value.dt.date.month), unsigned(value.dt.date.dayofmonth), unsigned(value.dt.time.hour),
        unsigned(value.dt.time.minute), unsigned(value.dt.time.second));
    return text;
}

} // namespace time_host
