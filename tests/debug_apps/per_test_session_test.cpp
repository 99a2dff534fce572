/* The packet-error-rate session against the simulated co-processor's shell and its test
 * firmware, through the real shell bridge, in stepped time; and its line reading alone. */
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "cli_intercom.h"
#include "heap_leak_check.h"
#include "intercom_frame.h"
#include "link_fixture.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "per_test_session.h"

namespace {

using link_test::run;
using mivo_test::advance;

// The table fixes the line format: a tag, a blank, the counter's name with its colon, at least one
// blank, then a number. Extra blanks before the number are skipped and text after it is ignored,
// so "crc_fail_cnt: 5 more" gives 5. "tx_dones:50" is refused for its missing blank, and
// 99999999999 because it does not fit in an int32_t, whose largest value is 2147483647.
TEST(PerTestLines, OnlyACounterAfterTheFirmwaresTagCounts) {
    const struct {
        const char* line;
        bool counts;
        PerTestCounter counter;
        int32_t value;
    } cases[] = {
        {"ble_per start_app: 1", true, PerTestCounterStartApp, 1},
        {"ble_per tx_dones: 50", true, PerTestCounterTxDones, 50},
        {"wifi_rf crc_fail_cnt: 5 more", true, PerTestCounterCrcFail, 5},
        {"x crc_pass_cnt:   45", true, PerTestCounterCrcPass, 45},
        {"ble_per rssi: -48", true, PerTestCounterRssi, -48},
        {"tx_dones: 5", false, PerTestCounterTxDones, 0},  /* no tag before it */
        {"tx_dones:", false, PerTestCounterTxDones, 0},    /* no blank at all: the whole line */
        {"ble_per tx_dones:", false, PerTestCounterTxDones, 0},
        {"ble_per tx_dones: many", false, PerTestCounterTxDones, 0},
        {"ble_per tx_dones:50", false, PerTestCounterTxDones, 0},
        {"ble_per tx_dones: 99999999999", false, PerTestCounterTxDones, 0},
        {"nwp> ble_per_test", false, PerTestCounterStartApp, 0},
    };
    for(const auto& c : cases) {
        // Fresh counters for each line, so a refused line must leave the 0 it found, as well as
        // return false.
        PerTestCounters counters = {};
        EXPECT_EQ(per_test_counters_apply(&counters, c.line, strlen(c.line)), c.counts) << c.line;
        EXPECT_EQ(counters.values[c.counter], c.value) << c.line;
    }
}

// The first 20 bytes hold "t tx_dones: 3", its line end and "t rss", so the first feed counts one
// line and keeps the rest in the buffer. The second completes "t rssi: -40" and then finds two
// more lines, which makes 3. The totals are 3 + 4 = 7 for tx_dones, while rssi ends at the last
// value, -52.
TEST(PerTestLines, TotalsAddUpAndRssiIsReplaced) {
    PerTestLineBuffer buffer = {};
    PerTestCounters counters = {};
    // The escape byte after the 4 ends a line just as a line break does; without that, the second
    // tx_dones and the last rssi would run together.
    const std::string output = "t tx_dones: 3\r\nt rssi: -40\r\nt tx_dones: 4\x1bt rssi: -52\n";
    /* Fed in two pieces that cut a line in half. */
    EXPECT_EQ(per_test_lines_feed(&buffer, &counters, reinterpret_cast<const uint8_t*>(output.data()), 20), 1u);
    EXPECT_EQ(per_test_lines_feed(&buffer, &counters, reinterpret_cast<const uint8_t*>(output.data()) + 20,
                  output.size() - 20),
        3u);
    EXPECT_EQ(counters.values[PerTestCounterTxDones], 7);
    EXPECT_EQ(counters.values[PerTestCounterRssi], -52);
}

TEST(PerTestLines, AnOverlongLineIsDroppedWholeAndTheNextOneCounts) {
    PerTestLineBuffer buffer = {};
    PerTestCounters counters = {};
    /* The counter sits at the end of a line too long for the buffer: its beginning alone would
     * read as a counter line, so the whole line must go. */
    const std::string overlong = "t tx_dones: 7" + std::string(PER_TEST_LINE_MAX * 3, ' ') + "\n";
    // This line must still be read in the same feed, so dropping ends at the overlong line's
    // newline. The result is one counted line and a total of 2; counting the overlong line too
    // would give two lines and 9.
    const std::string next = "t tx_dones: 2\n";
    const std::string output = overlong + next;
    EXPECT_EQ(per_test_lines_feed(&buffer, &counters, reinterpret_cast<const uint8_t*>(output.data()), output.size()),
        1u);
    EXPECT_EQ(counters.values[PerTestCounterTxDones], 2);
}

// Brings up the link and the shell bridge, and wraps each session call in a body that run()
// carries out while the clock steps. A test calls start_bridge first, then open, and ends with
// close, also when the start has failed.
class PerTestSessionTest : public LinkTest {
protected:
    // The order is that of dependence: the co-processor and the intercom come first, then the link
    // between them, the CLI record and the bridge service. The last wait holds the test back until
    // the co-processor reports the CLI channel as ready.
    void start_bridge() {
        start_coprocessor();
        start_intercom();
        ASSERT_TRUE(wait_link_up());
        {
            // The registry stays in its record after this step, so it is allocated as lasting
            // set-up. The inner block limits that to the one allocation.
            mivo_test::LastingSetUp set_up;
            ASSERT_TRUE(run([] { mivo_record_create(CLI_RECORD, cli_registry_alloc()); }));
        }
        start_service("CliIntercomSrv", "cli_intercom", 2048, cli_intercom_srv);
        ASSERT_TRUE(wait_device_ready(1u << IntercomChannelIdCli));
    }
    // The context is the fixture's updates_ counter. It is atomic because the callback may run on
    // another thread than the test that reads it.
    static void on_update(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }
    // Hands out the address of updates_ and the caller's start_command pointer, so both must
    // outlive the session that uses them.
    PerTestSessionConfig config(const char* start_command) {
        return {"BlePerCli", "BLE_CLI_Worker", "BLE_CLI_event_loop", start_command, on_update, &updates_};
    }
    /* Opens a session on a body task; the clock runs meanwhile. */
    PerTestSession* open(const char* start_command, bool* started, uint32_t* took_ms = nullptr) {
        PerTestSession* session = nullptr;
        const PerTestSessionConfig c = config(start_command);
        EXPECT_TRUE(run([&] {
            // The ticks are taken inside the body, so the time measured is that of the open alone,
            // without the wait for the body to begin.
            const uint32_t start = mivo_get_tick();
            session = per_test_session_open(&c, started);
            if(took_ms) *took_ms = mivo_get_tick() - start;
        }));
        return session;
    }
    bool send(PerTestSession* session, const std::string& text) {
        // Stays false if the body does not get to run, so a timeout is not taken for a sent
        // command.
        bool sent = false;
        EXPECT_TRUE(run([&] { sent = per_test_session_send(session, text.c_str()); }));
        return sent;
    }
    PerTestCounters counters(PerTestSession* session) {
        PerTestCounters out = {};
        EXPECT_TRUE(run([&] { out = per_test_session_counters(session); }));
        return out;
    }
    // Closing gets an explicit limit of 5000 in place of the default of run().
    void close(PerTestSession* session) { ASSERT_TRUE(run([&] { per_test_session_close(session); }, 5000)); }

    std::atomic<int> updates_{0};
};

// Walks one session through transmitting, receiving and an exit from the far end. The exact number
// of reports depends on timing, so the totals are checked against the firmware's own count of
// reports and not against a fixed number.
TEST_F(PerTestSessionTest, TheBleTranscriptRunsAndItsCountersAddUp) {
    start_bridge();
    mivo_test::LogCapture log;
    // The transcript of the shell's output is logged at debug level, and the check for
    // "ble_per_test" further down needs it. The level outlives the test body, so it is set back to
    // Info before the end.
    mivo_log_set_level(MivoLogLevelDebug);
    bool started = false;
    PerTestSession* session = open("ble_per_test", &started);
    ASSERT_TRUE(started);
    EXPECT_EQ(sim_coprocessor_per_test().firmware, "ble_per_test");
    // Eight commands in a single send; the history checked below shows that the shell took them as
    // eight separate lines.
    ASSERT_TRUE(send(session, "channel 3\r\nphy_rate 1\r\npayload_len 32\r\npayload_type 0\r\nmode 0\r\n"
                              "hopping 0\r\ntx_power 127\r\ntx\r\n"));
    advance(1800);
    SimCoprocessorPerTest firmware = sim_coprocessor_per_test();
    EXPECT_TRUE(firmware.transmitting);
    /* Stopped, the firmware prints no more: what it printed has all arrived. */
    ASSERT_TRUE(send(session, "stop\r\n"));
    advance(200);
    firmware = sim_coprocessor_per_test();
    ASSERT_GE(firmware.reports, 3u);
    PerTestCounters seen = counters(session);
    // Equal, not at least: a report lost on the way or counted twice would show here.
    EXPECT_EQ(seen.values[PerTestCounterTxDones], kSimPerTxPerReport * long(firmware.reports));
    EXPECT_GE(updates_.load(), int(firmware.reports));

    // The firmware's report count runs on from transmitting into receiving, so this value is
    // subtracted later to get the receive reports alone.
    const uint32_t tx_reports = firmware.reports;
    ASSERT_TRUE(send(session, "rx\r\n"));
    advance(1100);
    EXPECT_TRUE(sim_coprocessor_per_test().receiving);
    ASSERT_TRUE(send(session, "stop\r\n"));
    advance(200);
    const long rx_reports = long(sim_coprocessor_per_test().reports - tx_reports);
    seen = counters(session);
    EXPECT_GE(rx_reports, 2);
    EXPECT_EQ(seen.values[PerTestCounterTxDones], kSimPerTxPerReport * long(tx_reports)) << "receiving adds none";
    EXPECT_EQ(seen.values[PerTestCounterCrcPass], kSimPerCrcPassPerReport * rx_reports);
    EXPECT_EQ(seen.values[PerTestCounterCrcFail], kSimPerCrcFailPerReport * rx_reports);
    // At least two receive reports have come in by now, and RSSI still equals a single report's
    // value: it is replaced where the others are summed.
    EXPECT_EQ(seen.values[PerTestCounterRssi], kSimPerRssi);

    const std::vector<std::string> history = sim_coprocessor_shell_history();
    // The session's start command comes first, then each line in the order sent. The whole list is
    // compared, so a repeated or missing command fails as well.
    const std::vector<std::string> expected = {"ble_per_test", "channel 3", "phy_rate 1", "payload_len 32",
        "payload_type 0", "mode 0", "hopping 0", "tx_power 127", "tx", "stop", "rx", "stop"};
    EXPECT_EQ(history, expected);
    EXPECT_NE(log.text().find("[D][BlePerCli] \x1b[0mble_per_test\r\n"), std::string::npos) << log.text();

    ASSERT_TRUE(send(session, "exit\r\n"));
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_shell_session(); }, 500));
    /* Its Disconnect reaches the bridge, which closes the pipe. */
    advance(200);
    EXPECT_FALSE(send(session, "stop\r\n")) << "the co-processor ended the shell session";
    EXPECT_NE(log.text().find("No shell session: not sent"), std::string::npos) << log.text();
    // The session still has to be closed by its owner, even though the co-processor has already
    // ended the shell.
    close(session);
    mivo_log_set_level(MivoLogLevelInfo);
    EXPECT_NE(log.text().find("[I][BlePerCli] \x1b[0mStop"), std::string::npos);
}

TEST_F(PerTestSessionTest, WithoutTheTestFirmwareTheStartRunsOutAfterFiveSeconds) {
    // Set before the bridge starts, so the firmware is missing from the first command on.
    sim_coprocessor_set_fault(SimCoprocessorFaultPerTestMissing, true);
    start_bridge();
    // Starts as true, so the check for false proves that the open wrote its result.
    bool started = true;
    uint32_t took = 0;
    PerTestSession* session = open("wifi_rf_test", &started, &took);
    EXPECT_FALSE(started);
    // The open must wait out the whole timeout, neither giving up early nor running more than 500
    // ms over.
    EXPECT_GE(took, uint32_t(PER_TEST_SESSION_START_TIMEOUT_MS));
    EXPECT_LT(took, uint32_t(PER_TEST_SESSION_START_TIMEOUT_MS + 500));
    EXPECT_TRUE(sim_coprocessor_per_test().firmware.empty());
    // A failed start still returns a session, and it holds the shell until it is closed.
    close(session);
    EXPECT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_shell_session(); }, 500))
        << "closing the session ends the shell session";
}

TEST_F(PerTestSessionTest, WithTheShellTakenNothingIsSentAndTheSessionStillCloses) {
    start_bridge();
    /* Another user holds the co-processor's shell. */
    PipeSideBundle other = {};
    ASSERT_TRUE(run([&] {
        auto* bridge = static_cast<CliIntercom*>(mivo_record_open(CLI_INTERCOM_RECORD));
        other = pipe_alloc(256, 1);
        ASSERT_EQ(cli_intercom_spawn(bridge, other.bobs_side, true), CliIntercomSpawnStatusOk);
        mivo_record_close(CLI_INTERCOM_RECORD);
    }));
    advance(50);
    mivo_test::LogCapture log;
    bool started = true;
    PerTestSession* session = open("ble_per_test", &started);
    EXPECT_FALSE(started);
    EXPECT_FALSE(send(session, "stop\r\n"));
    EXPECT_NE(log.text().find("No shell session: not sent"), std::string::npos) << log.text();
    // The other user has typed nothing, so any entry in the history would have come from this
    // session.
    EXPECT_TRUE(sim_coprocessor_shell_history().empty()) << "nothing reached the shell";
    close(session);
    ASSERT_TRUE(run([&] {
        // The order matters: freeing Alice's end lets the other shell session finish, the join
        // waits until it has, and only then may Bob's end go, since the bridge uses it up to that
        // point.
        pipe_free(other.alices_side);
        auto* bridge = static_cast<CliIntercom*>(mivo_record_open(CLI_INTERCOM_RECORD));
        cli_intercom_join(bridge);
        mivo_record_close(CLI_INTERCOM_RECORD);
        pipe_free(other.bobs_side);
    }));
}

} // namespace
