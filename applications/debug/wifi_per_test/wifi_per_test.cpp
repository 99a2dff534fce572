/* The Wi-Fi PER test: the shared frame, its settings and one co-processor session per test. */
#include "wifi_per_test.h"

#include <cstdio>

#include "gui.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "per_test_frame.h"
#include "per_test_session.h"
#include "wifi_per_test_i.h"

namespace {

constexpr uint32_t kStopSettleMs = 1000;
constexpr uint32_t kExitSettleMs = 500;

struct WifiPerTestApp {
    PerTestFrame* frame;
    PerTestSession* session;
    WifiPerCliSettings settings;
};

void on_update(void* context) {
    per_test_frame_request_refresh(static_cast<WifiPerTestApp*>(context)->frame);
}

void format_status(void* context, char* text, size_t size) {
    auto* app = static_cast<WifiPerTestApp*>(context);
    const PerTestCounters c = app->session ? per_test_session_counters(app->session) : PerTestCounters{};
    snprintf(text, size, "Rssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld", long(c.values[PerTestCounterRssi]),
        long(c.values[PerTestCounterCrcFail]), long(c.values[PerTestCounterCrcPass]));
}

bool start_test(void* context) {
    auto* app = static_cast<WifiPerTestApp*>(context);
    /* One session at a time. */
    if(app->session != nullptr) return false;
    const PerTestSessionConfig config = {
        "WifiPerCli", "WiFi_CLI_Worker", "WiFi_CLI_event_loop", "wifi_rf_test", on_update, app};
    bool started = false;
    app->session = per_test_session_open(&config, &started);
    per_test_frame_request_refresh(app->frame);
    if(!started) return false;
    const bool sent = per_test_session_send(app->session, wifi_per_test_commands(&app->settings).c_str());
    per_test_frame_request_refresh(app->frame);
    return sent;
}

/* Stopping always ends the session. */
void stop_test(void* context) {
    auto* app = static_cast<WifiPerTestApp*>(context);
    if(app->session == nullptr) return;
    per_test_session_send(app->session, "tx_stop\r\n");
    mivo_delay_ms(kStopSettleMs);
    per_test_session_send(app->session, "exit\r\n");
    mivo_delay_ms(kExitSettleMs);
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "End APP");
    per_test_session_close(app->session);
    app->session = nullptr;
}

void on_exit(void* context, PerTestState state) {
    if(state == PerTestStateStop) return;
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Stop test");
    stop_test(context);
}

} // namespace

int32_t wifi_per_test_app(void* arg) {
    (void)arg;
    auto* app = new WifiPerTestApp{};
    app->settings = kWifiPerDefaultSettings;
    const PerTestFrameConfig config = {
        WIFI_PER_TEST_TAG, "WifiPerTest", "Start test failed", start_test, stop_test, on_exit, format_status, app};
    app->frame = per_test_frame_alloc(&config);
    auto* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    gui_lock(gui);
    wifi_per_test_add_rows(per_test_frame_get_list(app->frame), &app->settings);
    gui_unlock(gui);
    mivo_record_close(GUI_RECORD);

    per_test_frame_run(app->frame);

    per_test_frame_free(app->frame);
    /* A session still open (the app was stopped from outside in the middle of a test). */
    if(app->session != nullptr) stop_test(app);
    delete app;
    return 0;
}
