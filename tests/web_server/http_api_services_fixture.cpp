/*
 * Starts the real time service and updater once for the whole program and hands out their records
 * to the tests. `SetUp` builds on the base fixture, whose power record it fills, then puts each
 * service's inputs in place before its thread starts: settings file, clock and Wi-Fi state for the
 * time service, co-processor information and battery charge for the updater. The two pointers stay
 * null until then.
 */
#include "http_api_services_fixture.h"

#include "fake_power_service.h"
#include "fake_sl_info.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_rtc.h"
#include "storage.h"
#include "time_wifi_link.h"
#include "wifi.h"

/* The clock follows this state instead of the Wi-Fi service's: it stays disconnected. */
MivoState* time_wifi_link_state(void* wifi_record) {
    return static_cast<MivoState*>(wifi_record);
}

namespace web_test {

namespace {

Time* g_time = nullptr;
Updater* g_updater = nullptr;

} // namespace

Time* HttpApiServicesTest::time_service() {
    return g_time;
}

Updater* HttpApiServicesTest::updater() {
    return g_updater;
}

void HttpApiServicesTest::SetUp() {
    HttpApiTest::SetUp();
    if(g_time != nullptr) return;
    mivo_test::LastingSetUp lasting;
    ASSERT_TRUE(run([] {
        /* No synchronisation of its own: the tests set the clock. */
        auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/time");
        mivo_record_close(RECORD_STORAGE);
        ASSERT_TRUE(write_card_file("/ext/apps_data/time/settings.json",
            "{\"version\": 1, \"values\": {\"is_enabled\": false, \"timezone\": \"Universal\"}}"));
        mivo_hal_rtc_init_early();
        mivo_hal_rtc_init();
        MivoState* wifi_state = mivo_state_alloc(sizeof(WifiInfo));
        // The record must hold a MivoState itself, because `time_wifi_link_state` casts it back to
        // one.
        mivo_record_create("wifi", wifi_state);
        MivoThread* thread = mivo_thread_alloc_service("TimeSrv", 2048, time_srv, nullptr);
        mivo_thread_set_appid(thread, "time");
        mivo_thread_start(thread);
        g_time = static_cast<Time*>(mivo_record_open(TIME_RECORD));

        fake_sl_info::create();
        fake_sl_info::set_ready(true);
        PowerInfo info{};
        info.charge = 80;
        fake_power_service::set_info(info);
        thread = mivo_thread_alloc_ex("UpdaterSvc", 4096, updater_srv, nullptr);
        mivo_thread_set_appid(thread, "updater");
        mivo_thread_start(thread);
        g_updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    }));
}

bool wait_until(const std::function<bool()>& done, uint32_t limit_ms) {
    // Counts the 10 ms steps, not real time: a limit of 25 sleeps three times, 30 ms in all.
    // `done` is asked again at the end, so a change during the last step still counts, and it must
    // bear being called after it was true.
    for(uint32_t waited = 0; !done() && waited < limit_ms; waited += 10) mivo_delay_ms(10);
    return done();
}

} // namespace web_test
