/* The BLE PER test: the shared frame, its settings and the co-processor session. */
#include "ble_per_test.h"

#include <cstdio>

#include "ble_per_test_i.h"
#include "gui.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "per_test_frame.h"
#include "per_test_session.h"
#include "power.h"

namespace {

// Runs a packet error rate test through a co-processor session and shows its counters in a shared
// test frame. The frame calls back into this code to start, stop, exit and format the status text.
// The session is opened at the first start and reused for later ones, and on_exit stops the test
// and closes it. The settings live in the app object: the list rows write them and start_test
// reads them, so a change reaches the co-processor at the next start.
constexpr uint32_t kStopSettleMs = 500;
constexpr uint32_t kExitSettleMs = 500;

struct BlePerTestApp {
    PerTestFrame* frame;
    PerTestSession* session;
    BlePerCliSettings settings;
};

void on_update(void* context) {
    per_test_frame_request_refresh(static_cast<BlePerTestApp*>(context)->frame);
}

// A template without a context: start_test copies it and fills in the app, which on_update needs.
const PerTestSessionConfig kSessionConfig = {
    "BlePerCli", "BLE_CLI_Worker", "BLE_CLI_event_loop", "ble_per_test", on_update, nullptr};

void format_status(void* context, char* text, size_t size) {
    auto* app = static_cast<BlePerTestApp*>(context);
    // Before the first start there is no session, and the text shows zeros.
    const PerTestCounters c = app->session ? per_test_session_counters(app->session) : PerTestCounters{};
    snprintf(text, size, "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld", long(c.values[PerTestCounterTxDones]),
        long(c.values[PerTestCounterRssi]), long(c.values[PerTestCounterCrcFail]), long(c.values[PerTestCounterCrcPass]));
}

bool start_test(void* context) {
    auto* app = static_cast<BlePerTestApp*>(context);
    if(app->session == nullptr) {
        MIVO_LOG_I(BLE_PER_TEST_TAG, "Init test");
        PerTestSessionConfig config = kSessionConfig;
        config.context = app;
        bool started = false;
        // The pointer is kept whatever `started` says, so on_exit can still close a session that
        // was returned without having started.
        app->session = per_test_session_open(&config, &started);
        if(!started) return false;
    } else {
        MIVO_LOG_I(BLE_PER_TEST_TAG, "Start test");
    }
    // Reset before the commands go out, so that packets of the new run are not wiped and those of
    // the last run are not counted.
    per_test_session_reset_counters(app->session);
    const bool sent = per_test_session_send(app->session, ble_per_test_commands(&app->settings).c_str());
    per_test_frame_request_refresh(app->frame);
    return sent;
}

void stop_test(void* context) {
    auto* app = static_cast<BlePerTestApp*>(context);
    if(app->session == nullptr) return;
    per_test_session_send(app->session, "stop\r\n");
    // Blocks the caller for half a second so that the stop can take effect before anything else is
    // sent.
    mivo_delay_ms(kStopSettleMs);
}

// Needs an open session. The shell gets its exit command and time to act on it before the session
// closes under it; the null pointer then tells the other callbacks that there is none.
void end_session(BlePerTestApp* app) {
    per_test_session_send(app->session, "exit\r\n");
    mivo_delay_ms(kExitSettleMs);
    MIVO_LOG_D(BLE_PER_TEST_TAG, "End APP");
    per_test_session_close(app->session);
    app->session = nullptr;
}

void on_exit(void* context, PerTestState state) {
    (void)state;
    auto* app = static_cast<BlePerTestApp*>(context);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Exit test");
    if(app->session != nullptr) {
        // Stop comes before exit, and the two waits make leaving take at least a second.
        stop_test(app);
        end_session(app);
    }
}

} // namespace

int32_t ble_per_test_app(void* arg) {
    (void)arg;
    auto* app = new BlePerTestApp{};
    app->settings = kBlePerDefaultSettings;
    const PerTestFrameConfig config = {
        BLE_PER_TEST_TAG, "BlePerTest", "Init test failed", start_test, stop_test, on_exit, format_status, app};
    app->frame = per_test_frame_alloc(&config);
    auto* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    gui_lock(gui);
    ble_per_test_add_rows(per_test_frame_get_list(app->frame), &app->settings);
    gui_unlock(gui);
    mivo_record_close(GUI_RECORD);

    per_test_frame_run(app->frame);

    // The frame holds the app as its callback context, so it is freed first.
    per_test_frame_free(app->frame);
    delete app;
    /* The radio stays in the test firmware's state: only a restart brings the device back. */
    auto* power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    mivo_record_close(RECORD_POWER);
    return 0;
}
