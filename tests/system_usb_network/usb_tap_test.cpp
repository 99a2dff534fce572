/* The USB link on a TAP interface of this machine (root only): the machine's own tools reach the
 * device's web server and shell through it. The interface goes into a network namespace of the
 * test's own, so that the device's network is seen by nothing else on this machine, and tests that
 * run side by side (each with its own interface and namespace) do not meet. */
#include <gtest/gtest.h>

#include <fstream>

#include <string>

#include "host_http.h"
#include "host_netns.h"
#include "host_program.h"
#include "sim_process.h"
#include "tap_link/tap_link.h"

namespace {

constexpr const char kDeviceAddress[] = "10.0.4.20";
constexpr const char kHostAddress[] = "10.0.4.50";

TEST(UsbTapTest, TheMachinesToolsReachTheWebServerAndTheShellThroughTheInterface) {
    if(std::string why = sim::tap_link_unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string out;
    if(!host_command({"ip", "-V"}, &out)) GTEST_SKIP() << "this machine has no \"ip\" command: " << out;
    const std::string name = host_netns_unique_name("zbt");
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped", "--usb-tap", name});
    ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.output();
    ASSERT_TRUE(sim.step_until(
        [&] {
            HttpReply reply = http_request(sim.panel_port(), "GET", "/api/usb_host");
            return reply.body.find("\"state\":\"bridged\"") != std::string::npos ||
                   reply.body.find("\"state\": \"bridged\"") != std::string::npos;
        },
        5000, 50))
        << http_request(sim.panel_port(), "GET", "/api/usb_host").body;
    /* The link can be bridged before the web server listens: a request then is refused. */
    ASSERT_TRUE(sim.step_until_line("Listening on http://0.0.0.0:80", 20000)) << sim.output();

    /* The interface is this side of the cable: the address the device's descriptor gives it, and
     * a carrier only while the cable is in. */
    const std::string status = http_request(sim.panel_port(), "GET", "/api/usb_host").body;
    const size_t at = status.find("\"mac\"");
    ASSERT_NE(at, std::string::npos) << status;
    const size_t quote = status.find('"', status.find(':', at) + 1);
    const std::string described = status.substr(quote + 1, 17);
    auto sys = [&](const char* file) {
        std::ifstream in("/sys/class/net/" + name + "/" + file);
        std::string line;
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(sys("address"), described);
    EXPECT_EQ(sys("carrier"), "1");
    ASSERT_EQ(http_request(sim.panel_port(), "POST", "/api/usb_host", "{\"plugged\":false}").status, 200);
    EXPECT_TRUE(sim.step_until([&] { return sys("carrier") == "0"; }, 2000, 50));
    ASSERT_EQ(http_request(sim.panel_port(), "POST", "/api/usb_host", "{\"plugged\":true}").status, 200);
    EXPECT_TRUE(sim.step_until([&] { return sys("carrier") == "1"; }, 5000, 50));

    HostNetns netns(name);
    ASSERT_TRUE(netns.made()) << netns.error();
    ASSERT_TRUE(netns.take_interface(name, std::string(kHostAddress) + "/24", &out)) << out;

    /* curl in the namespace: the web server answers as reached over the USB network. curl and
     * this machine's TCP keep time by this machine's clock (a program start, a retransmission), so
     * the device's clock goes no faster than it while they talk. */
    HostProgram curl(netns.exec({"curl", "-sS", "--max-time", "60", "http://" + std::string(kDeviceAddress) + "/api/transport"}));
    ASSERT_TRUE(sim.step_until_in_real_time([&] { return curl.finished(); }, 60000)) << curl.err();
    EXPECT_EQ(curl.exit_code(), 0) << curl.err();
    EXPECT_EQ(curl.out(), "{\"type\":\"usb\"}\n");

    /* A telnet-like client on port 23: the greeting, then "netstat" lists this very connection. */
    std::string seen;
    EXPECT_TRUE(host_shell_lists_connection(sim, netns, kDeviceAddress, kHostAddress, &seen)) << seen;

    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace
