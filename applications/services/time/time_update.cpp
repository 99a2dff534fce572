/* One synchronisation, on its own thread: an SNTP exchange through the networking library with a
 * time limit, then the RTC set and the outcome handed to the service loop. */
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_rtc.h"
#include "netkit.h"
#include "netkit_sntp.h"
#include "network.h"
#include "time_i.h"

namespace {

/* The clock never goes below the first year the zone rules know. */
constexpr int64_t kEarliestMs = 946684800000LL; /* 2000-01-01 00:00:00 UTC */
constexpr int64_t kLatestMs = 9183110399000LL; /* 2260-12-31 23:59:59 UTC */

struct Run {
    bool closed;
    bool succeeded;
    uint32_t kiss; /* 0, or the service event the server's kiss asks for */
};

void on_event(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    (void)c;
    auto* run = static_cast<Run*>(fn_data);
    if(event == NetkitEventSntpTime) {
        const int64_t unix_ms = *static_cast<const int64_t*>(ev_data);
        if(unix_ms < kEarliestMs || unix_ms > kLatestMs) {
            MIVO_LOG_E(TIME_TAG, "TIME error: %s", "time out of range");
            return;
        }
        time_adjust_rtc(unix_ms);
        run->succeeded = true;
    } else if(event == NetkitEventError) {
        const char* reason = static_cast<const char*>(ev_data);
        MIVO_LOG_E(TIME_TAG, "TIME error: %s", reason);
        if(strcmp(reason, NETKIT_SNTP_KISS_DENY) == 0 || strcmp(reason, NETKIT_SNTP_KISS_RSTR) == 0) {
            run->kiss = TimeEventServerRefused;
        } else if(strcmp(reason, NETKIT_SNTP_KISS_RATE) == 0) {
            run->kiss = TimeEventServerSlowDown;
        }
    } else if(event == NetkitEventClose) {
        run->closed = true;
    }
}

} // namespace

void time_adjust_rtc(int64_t unix_ms) {
    const auto before = static_cast<int64_t>(mivo_hal_rtc_get_timestamp_ms());
    const DateTimeMs exact = datetime_timestamp_ms_to_datetime(static_cast<uint64_t>(unix_ms));
    mivo_hal_rtc_set_datetime(&exact);
    MIVO_LOG_I(TIME_TAG, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu", exact.dt.date.year,
        exact.dt.date.month, exact.dt.date.dayofmonth, exact.dt.time.hour, exact.dt.time.minute, exact.dt.time.second,
        exact.millis);
    const int64_t change = unix_ms - before;
    const auto size = static_cast<unsigned long long>(change < 0 ? -change : change);
    MIVO_LOG_I(TIME_TAG, "RTC time adjusted by %c%llu.%03llu seconds", change < 0 ? '-' : '+', size / 1000, size % 1000);
}

int32_t time_update_thread(void* context) {
    auto* time = static_cast<Time*>(context);
    MIVO_LOG_D(TIME_TAG, "Thread started");
    TimeSettings settings;
    time_get_settings(time, &settings);

    network_init_current_thread(nullptr);
    NetkitManager* mgr = nullptr;
    netkit_manager_init(&mgr);
    Run run = {};
    NetkitConnection* c = netkit_sntp_connect(mgr, settings.server_address, on_event, &run);
    if(c == nullptr) {
        MIVO_LOG_E(TIME_TAG, "TIME error: %s", "bad server address");
    } else {
        const uint32_t start = mivo_get_tick();
        bool timed_out = false;
        while(!run.closed) {
            netkit_poll(mgr, TIME_UPDATE_POLL_MS);
            if(!timed_out && !run.closed && mivo_get_tick() - start >= TIME_UPDATE_TIMEOUT_MS) {
                MIVO_LOG_W(TIME_TAG, "SNTP time update timeout");
                netkit_close(c);
                timed_out = true;
            }
        }
        /* A reply that came in the poll that also timed out still set the clock, but the run
         * counts as timed out. */
        if(timed_out) run.succeeded = false;
    }
    netkit_manager_free(mgr);
    network_deinit_current_thread(nullptr);

    MIVO_LOG_D(TIME_TAG, "Stopping thread...");
    mivo_event_loop_set_custom_event(time->event_loop,
        run.succeeded ? uint32_t(TimeEventUpdateSuccess) : (TimeEventUpdateFailure | run.kiss));
    MIVO_LOG_D(TIME_TAG, "Thread stopped");
    return 0;
}
