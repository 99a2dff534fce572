/* The BLE and Wi-Fi packet-error-rate apps, started from the debug list in stepped time, against
 * the simulated co-processor's test firmware through the real intercom link and shell bridge. */
#include <gtest/gtest.h>

#include "ble_per_test.h"
#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "cli_intercom.h"
#include "debug_apps_fixture.h"
#include "fake_power_service.h"
#include "heap_leak_check.h"
#include "intercom.h"
#include "link_fixture.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "power.h"
#include "wifi_per_test.h"

namespace debug_apps_test {

namespace {

// The names in the second column are the ones the tests pass to start_from_list.
constexpr VarloInternalApplication kRows[] = {
    {ble_per_test_app, "Ble PER Test", "ble_per_test", 2048, VarloInternalApplicationFlagDefault},
    {wifi_per_test_app, "WiFi PER Test", "wifi_per_test", 2048, VarloInternalApplicationFlagDefault},
};

} // namespace

// This needs external linkage, hence its place between the two unnamed namespaces. It returns a
// view of a static table, which does not expire.
std::span<const VarloInternalApplication> rows(void) {
    return kRows;
}

namespace {

using History = std::vector<std::string>;

// Adds the co-processor, the intercom and the shell bridge to the debug app fixture. The two
// members record how far SetUp got, and TearDown goes by them.
class RadioTestAppsTest : public DebugAppTest {
protected:
    void SetUp() override {
        DebugAppTest::SetUp();
        // A failed assertion in the base SetUp returns from that function alone, so without this
        // check the link would be started on a fixture that is only half ready.
        if(HasFatalFailure()) return;
        /* The link and the bridge stay for the rest of the boot, as on the device. */
        mivo_test::LastingSetUp lasting;
        link_test::start_link_hardware();
        sim_coprocessor_start({});
        // Set right after the start and before the assertions below, so TearDown stops the
        // co-processor even when SetUp ends early.
        coprocessor_ = true;
        start_service("IntercomSrv", "intercom", 2048, intercom_srv);
        ASSERT_TRUE(link_test::run([this] {
            // Left open on purpose: TearDown passes this pointer on when it releases the link.
            intercom_ = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
            mivo_record_create(CLI_RECORD, cli_registry_alloc());
        }));
        start_service("CliIntercomSrv", "cli_intercom", 2048, cli_intercom_srv);
        ASSERT_TRUE(mivo_test::advance_until(
            [] {
                // Both ends have to be up: the record shows that the bridge service runs on the
                // device, and the bit shows that the co-processor has seen the device's CLI
                // channel become ready.
                return mivo_record_exists(CLI_INTERCOM_RECORD) &&
                       (sim_coprocessor_status().device_ready_mask & (1u << IntercomChannelIdCli)) != 0;
            },
            5000));
    }
    void TearDown() override {
        // An app is still running here when a test ended early. Two presses are needed because the
        // first Back may just stop a running radio test and the second then leaves the app.
        if(app_running()) {
            press(InputKeyBack);
            press(InputKeyBack);
            wait_app_end(10000);
        }
        if(coprocessor_) sim_coprocessor_stop();
        // Follows the app's end and the co-processor's stop, since both use the link. The pointer
        // is still null if SetUp failed before it opened the record.
        link_test::release_link_hardware(intercom_);
        DebugAppTest::TearDown();
    }
    void start_service(const char* name, const char* appid, uint32_t stack, MivoThreadCallback entry) {
        ASSERT_TRUE(link_test::run([&] {
            MivoThread* thread = mivo_thread_alloc_service(name, stack, entry, nullptr);
            // The id is set before the start, so the service carries it from its first step.
            mivo_thread_set_appid(thread, appid);
            mivo_thread_start(thread);
        }));
    }
    /* Steps until the back display's Main layer shows `text`. */
    bool back_shows(const std::string& text, uint32_t max_ms = 3000) {
        // Searches for a part of the text, so the expected string may leave out whatever else the
        // layer shows.
        return mivo_test::advance_until([&] { return texts(GuiDisplayIdBack).find(text) != std::string::npos; }, max_ms);
    }
    // The first row's label stands for the whole list: it is gone while the counters of a running
    // test are shown.
    bool list_shown() { return texts(GuiDisplayIdBack).find("Mode Work") != std::string::npos; }

    Intercom* intercom_ = nullptr;
    bool coprocessor_ = false;
};

// Back works in two stages: the first press ends the transmitter and returns to the list with the
// app still open, and the second leaves the app, which ends the shell session and asks for a
// reboot.
TEST_F(RadioTestAppsTest, BlePerRunsItsTransmitTestStopsOnBackAndRebootsOnLeaving) {
    ASSERT_TRUE(start_from_list("Ble PER Test"));
    EXPECT_EQ(texts(GuiDisplayIdBack, GuiLayerIdTop), "BlePerTest");
    EXPECT_TRUE(list_shown()) << texts(GuiDisplayIdBack);

    press(InputKeyStart, InputTypeLong);
    /* Two reports of the firmware's transmitter, shown as they come. */
    ASSERT_TRUE(back_shows("TxDones " + std::to_string(2 * kSimPerTxPerReport) + "\nRssi 0\nCrcFallCnt 0\nCrcPassCnt 0"))
        << texts(GuiDisplayIdBack);
    EXPECT_FALSE(list_shown());
    EXPECT_TRUE(sim_coprocessor_per_test().transmitting);
    EXPECT_NE(log_text().find("[I][BlePerTest] \x1b[0mInit test"), std::string::npos);

    press(InputKeyBack);
    // Polled, because stopping takes some time after the key press.
    ASSERT_TRUE(mivo_test::advance_until([&] { return list_shown(); }, 2000)) << "Back stops the test first";
    EXPECT_TRUE(app_running());
    EXPECT_FALSE(sim_coprocessor_per_test().transmitting);
    EXPECT_NE(log_text().find("[I][BlePerTest] \x1b[0mStop test"), std::string::npos);

    press(InputKeyBack);
    ASSERT_TRUE(wait_app_end(3000));
    EXPECT_NE(log_text().find("[I][BlePerTest] \x1b[0mExit test"), std::string::npos);
    // The commands before "tx" carry the list's default settings. "stop" is expected twice before
    // "exit", and the whole history is compared, so a change that sends it once fails here.
    const History expected = {"ble_per_test", "channel 0", "phy_rate 1", "payload_len 32", "payload_type 0", "mode 0",
        "hopping 0", "tx_power 127", "tx", "stop", "stop", "exit"};
    EXPECT_EQ(sim_coprocessor_shell_history(), expected);
    EXPECT_FALSE(sim_coprocessor_shell_session());
    // The fake service just counts the request, so the test can go on and look at the shell and
    // the log afterwards.
    EXPECT_EQ(fake_power_service::reboots(), 1u);
    EXPECT_EQ(fake_power_service::last_reboot_mode(), PowerRebootNormal);
}

TEST_F(RadioTestAppsTest, BlePerRowsKeepAndLogWhatIsChosen) {
    ASSERT_TRUE(start_from_list("Ble PER Test"));
    // The tag and colour reset stand directly before the text, so a line has to begin with it:
    // "Mode value: 1" is not found inside "Mode work value: 1".
    const auto logged = [&](const std::string& line) {
        return log_text().find("[I][BlePerTest] \x1b[0m" + line) != std::string::npos;
    };
    /* Mode Work (the first row) to Continuous, Mode (the second) to Rx, Payload Length (the sixth)
     * one up from 32. */
    press(InputKeyOk);
    // With a row open for editing, Up changes its value. After the closing Ok the same key moves
    // to the next row, so the presses alternate between the two meanings.
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyOk);
    // Four rows on from the second is the sixth, Payload Length.
    for(int i = 0; i < 4; i++) press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_TRUE(logged("Mode work set: Continuous")) << log_text();
    EXPECT_TRUE(logged("Mode work value: 1")) << log_text();
    EXPECT_TRUE(logged("Mode set: Rx")) << log_text();
    EXPECT_FALSE(logged("Mode value: 1")) << "Mode logs its choice only";
    EXPECT_TRUE(logged("Payload length set: 33")) << log_text();
    EXPECT_TRUE(back_shows("Continuous")) << texts(GuiDisplayIdBack);
}

// Differs from the BLE app in two ways: stopping already ends the shell session, and leaving does
// not reboot.
TEST_F(RadioTestAppsTest, WifiPerReceivesWithTheChosenModeAndEndsItsSessionOnStop) {
    ASSERT_TRUE(start_from_list("WiFi PER Test"));
    EXPECT_EQ(texts(GuiDisplayIdBack, GuiLayerIdTop), "WifiPerTest");
    /* Mode (the second row) to Rx. */
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_NE(log_text().find("[I][WifiPerTest] \x1b[0mMode set: Rx"), std::string::npos) << log_text();

    press(InputKeyStart, InputTypeLong);
    // The counters are running totals, and these are the values after one report. The wait checks
    // as the clock steps, so it catches the display before the second report raises them.
    ASSERT_TRUE(back_shows("Rssi " + std::to_string(kSimPerRssi) + "\nCrcFallCnt " +
                           std::to_string(kSimPerCrcFailPerReport) + "\nCrcPassCnt " +
                           std::to_string(kSimPerCrcPassPerReport)))
        << texts(GuiDisplayIdBack);
    EXPECT_TRUE(sim_coprocessor_per_test().receiving);

    press(InputKeyBack);
    ASSERT_TRUE(mivo_test::advance_until([&] { return list_shown(); }, 3000));
    EXPECT_FALSE(sim_coprocessor_shell_session()) << "stopping ends the session";
    // The settings go out before "rx 1000", which is there because the row was set to Rx. The stop
    // command is "tx_stop" even after receiving, and "exit" follows it at once.
    const History expected = {
        "wifi_rf_test", "set_power 127", "set_rate 6", "set_channel 1", "set_mode burst", "rx 1000", "tx_stop", "exit"};
    EXPECT_EQ(sim_coprocessor_shell_history(), expected);
    EXPECT_NE(log_text().find("[I][WifiPerTest] \x1b[0mEnd APP"), std::string::npos);

    press(InputKeyBack);
    ASSERT_TRUE(wait_app_end(2000));
    EXPECT_EQ(fake_power_service::reboots(), 0u) << "only the BLE test reboots";
}

TEST_F(RadioTestAppsTest, WithoutTheTestFirmwareTheStartFailsAfterFiveSecondsAndLongStartWaits) {
    // Must be set before the app sends its start command, which then gets no test firmware.
    sim_coprocessor_set_fault(SimCoprocessorFaultPerTestMissing, true);
    ASSERT_TRUE(start_from_list("WiFi PER Test"));
    press(InputKeyStart, InputTypeLong);
    /* Loading: a second Long Start does nothing. */
    press(InputKeyStart, InputTypeLong, 1000);
    // Shows that the first start is still waiting at this point, so the second press did fall into
    // the loading phase.
    EXPECT_EQ(log_text().find("Start test failed"), std::string::npos);
    // Counted from here and not from the first press, so 6000 ms leaves ample room for what
    // remains of the five seconds.
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return log_text().find("[E][WifiPerTest] \x1b[0mStart test failed") != std::string::npos; }, 6000));
    /* The failed start is stopped: the session ends. */
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_shell_session(); }, 3000));
    EXPECT_TRUE(list_shown());
    EXPECT_TRUE(app_running());
    // A single "wifi_rf_test" proves that the second press was ignored. None of the settings were
    // sent, yet the clean-up commands were, so a failed start takes the same way out as a normal
    // stop.
    EXPECT_EQ(sim_coprocessor_shell_history(), (History{"wifi_rf_test", "tx_stop", "exit"})) << "one start";
    press(InputKeyBack);
    ASSERT_TRUE(wait_app_end(2000));
}

} // namespace

} // namespace debug_apps_test
