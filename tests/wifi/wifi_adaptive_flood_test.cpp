/* The Wi-Fi adaptive test's flood over the simulated access point: the measuring host at the
 * network's .50 takes its datagrams. The flood is stopped after a bounded number of datagrams,
 * within a bounded time. */
#include <atomic>

#include "access_point/access_point.h"
#include "heap_leak_check.h"
#include "wifi_adaptive_test.h"
#include "wifi_fixture.h"

namespace {

// This is a threshold, not a cap: the wait ends once at least 40 datagrams were taken, and more
// may arrive before the flood sees the stop flag.
constexpr uint64_t kDatagrams = 40;

class WifiAdaptiveFloodTest : public WifiTest {
protected:
    void SetUp() override {
        WifiTest::SetUp();
        // The access point is started through the hook, so it is up before the Wi-Fi service
        // exists.
        ASSERT_TRUE(start_wifi([] { sim_access_point_start(false); }));
    }
    void TearDown() override {
        sim_access_point_stop();
        WifiTest::TearDown();
    }
};

TEST_F(WifiAdaptiveFloodTest, TheMeasuringHostTakesWholePatternedDatagramsAtItsPort) {
    const WifiCredentials creds = credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase);
    const WifiIpConfig config = dhcp_config();
    ASSERT_EQ(call([&](Wifi* w) { return wifi_connect(w, &creds, &config); }), WifiStatusOk);
    const WifiIpv4 target = wifi_adaptive_test_target(info().ip_config.ip4.address);
    char text[16];
    wifi_format_ipv4(&target, text, sizeof(text));
    ASSERT_STREQ(text, kAccessPointSinkAddress);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    // `sent` receives the count only when the flood function returns and reads 0 until then. The
    // task holds references to locals, so it has to end before they go out of scope.
    link_test::Task flood = link_test::spawn([&] { sent = wifi_adaptive_test_udp_flood(target, &stop); });
    const bool enough = mivo_test::advance_until([] { return sim_access_point_status().sink_datagrams >= kDatagrams; },
        20000);
    // The flood is stopped and awaited before `enough` is asserted, because a failing ASSERT
    // leaves the function at once while the task could still use `stop` and `sent`.
    stop = true;
    ASSERT_TRUE(flood.wait(2000));
    ASSERT_TRUE(enough) << "taken: " << sim_access_point_status().sink_datagrams << log();
    const SimAccessPointStatus status = sim_access_point_status();
    EXPECT_EQ(status.sink_last_size, uint32_t(WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE));
    // The last size speaks for one datagram only; the byte total matching count times size covers
    // the others.
    EXPECT_EQ(status.sink_bytes, status.sink_datagrams * WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE);
    EXPECT_EQ(status.sink_pattern_mismatches, 0u);
    EXPECT_GE(sent.load(), status.sink_datagrams);
    EXPECT_EQ(log().find("UDP tx error"), std::string::npos) << log();
}

} // namespace
