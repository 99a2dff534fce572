/* The access point's network on a TAP interface of this machine (root only): the machine's own
 * tools reach the device's Wi-Fi address through it, while the device's lease, its names and its
 * time still come from the access point. The interface goes into a network namespace of the
 * test's own (the access point's network may be this machine's own elsewhere), with a name of
 * this test process's own, so that tests run side by side do not meet. In stepped time. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "access_point/access_point.h"
#include "host_curl.h"
#include "host_http.h"
#include "host_netns.h"
#include "host_program.h"
#include "sim_process.h"
#include "tap_link/tap_link.h"
#include "wifi_device.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSyncTicks = 60000;

/* A number of the access point's panel resource, -1 when it is not there. */
long long panel_number(const std::string& json, const std::string& key) {
    const std::string field = "\"" + key + "\":";
    const size_t at = json.find(field);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + field.size()));
}

TEST(WifiTapTest, TheMachinesToolsReachTheWifiAddressWhileTheAccessPointServesTheDevice) {
    if(std::string why = sim::tap_link_unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string out;
    if(!host_command({"ip", "-V"}, &out)) GTEST_SKIP() << "this machine has no \"ip\" command: " << out;
    const std::string name = host_netns_unique_name("zbw");
    TempStateDir state;
    ASSERT_TRUE(lay_remembered_network(state.path(), &out)) << out;
    /* The shell takes connections over Wi-Fi only when let. */
    const fs::path sysctl = fs::path(state.path()) / "card" / "ext" / "apps_data" / "sysctl" / "settings.json";
    fs::create_directories(sysctl.parent_path());
    std::ofstream(sysctl, std::ios::trunc) << R"({"version": 1, "values": {"cli_wifi_enabled": true}})";
    /* Joined means leased: the access point's DHCP server answered. */
    std::unique_ptr<SimProcess> sim = boot_joined(state.path(), {"--wifi-tap", name}, &out);
    ASSERT_TRUE(sim) << out;

    HostNetns netns(name);
    ASSERT_TRUE(netns.made()) << netns.error();
    ASSERT_TRUE(netns.take_interface(name, std::string(kAccessPointTapHostAddress) + "/24", &out)) << out;

    /* curl in the namespace: the web server answers as reached over Wi-Fi. curl and this
     * machine's TCP keep time by this machine's clock (a program start, a retransmission), so the
     * device's clock goes no faster than it while they talk. */
    HostProgram curl(
        netns.exec({"curl", "-sS", "--max-time", "60", "http://" + std::string(kAccessPointFirstLease) + "/api/transport"}));
    ASSERT_TRUE(sim->step_until_in_real_time([&] { return curl.finished(); }, 60000)) << curl.err();
    EXPECT_EQ(curl.exit_code(), 0) << curl.err();
    EXPECT_EQ(curl.out(), "{\"type\":\"wifi\"}\n");

    std::string seen;
    EXPECT_TRUE(host_shell_lists_connection(*sim, netns, kAccessPointFirstLease, kAccessPointTapHostAddress, &seen))
        << seen;

    /* The forward on this machine's loopback is still there beside the interface. */
    const CurlReply forwarded = curl_stepped(*sim, sim->wifi_http_port(), {}, "/api/transport");
    EXPECT_EQ(forwarded.exit_code, 0) << forwarded.err;
    EXPECT_EQ(forwarded.body, "{\"type\":\"wifi\"}\n");

    /* The time server's name resolved and its time taken, both from the access point. */
    EXPECT_TRUE(sim->step_until_line("RTC time adjusted by", kSyncTicks)) << sim->output();
    const std::string ap = http_request(sim->panel_port(), "GET", "/api/access_point").body;
    EXPECT_NE(ap.find("\"tap\":\"" + name + "\""), std::string::npos) << ap;
    EXPECT_GE(panel_number(ap, "time_requests"), 1) << ap;
    EXPECT_GT(panel_number(ap, "frames_to_machine"), 0) << ap;
    EXPECT_GT(panel_number(ap, "frames_from_machine"), 0) << ap;

    EXPECT_EQ(sim->interrupt_and_wait(), 0);
}

} // namespace
