/* The computer on the USB cable, driven from outside in stepped time: it gets its lease from the
 * device's DHCP server, finds "zoltbar.local" by multicast DNS, reaches the shell on port 23
 * through the forwarded host port, and loses all of it when the cable is pulled or the bus
 * suspended. */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host_http.h"
#include "sim_process.h"

namespace {

/* Long enough for the mDNS responder's probes after the link came up. */
constexpr uint32_t kProbingTicks = 1500;

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

std::string text_of(const Json& json, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json.get(), key);
    return cJSON_IsString(item) ? item->valuestring : "<none>";
}

class UsbLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--state", state_.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim_->wait_for_line("Startup complete")) << sim_->output();
    }
    void TearDown() override { EXPECT_EQ(sim_->interrupt_and_wait(), 0); }

    Json host() {
        HttpReply reply = http_request(sim_->panel_port(), "GET", "/api/usb_host");
        return Json(cJSON_Parse(reply.body.c_str()));
    }
    std::string host_state() { return text_of(host(), "state"); }
    bool set_host(const std::string& body) {
        return http_request(sim_->panel_port(), "POST", "/api/usb_host", body).status == 200;
    }
    /* The address the link's multicast DNS gives for `name`, or "" when nothing answers. */
    std::string resolve(const std::string& name) {
        HttpReply reply = http_request(sim_->panel_port(), "GET", "/api/usb_host/resolve?name=" + name);
        if(reply.status != 200) return "";
        return text_of(Json(cJSON_Parse(reply.body.c_str())), "address");
    }
    bool leased() {
        return sim_->step_until([&] { return host_state() == "leased"; }, 5000);
    }
    /* Steps the clock until what `shell` received contains `text`. */
    bool shell_shows(TcpStream& shell, std::string& seen, const std::string& text, uint32_t max_ticks = 5000) {
        return sim_->step_until(
            [&] {
                seen += shell.take();
                return seen.find(text) != std::string::npos;
            },
            max_ticks);
    }

    TempStateDir state_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(UsbLinkTest, TheComputerGetsItsLeaseAndFindsTheDeviceByName) {
    ASSERT_TRUE(leased()) << host_state() << "\n" << sim_->output();
    Json status = host();
    EXPECT_EQ(text_of(status, "address"), "10.0.4.21");
    EXPECT_EQ(text_of(status, "device"), "10.0.4.20");
    EXPECT_EQ(cJSON_GetObjectItem(status.get(), "lease_time_s")->valuedouble, 86400);
    EXPECT_EQ(text_of(status, "product"), "Zolt Bar USB Ethernet");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(status.get(), "cli_forwarded")));
    EXPECT_TRUE(any_line(sim_->lines(), "[UsbGlue] \x1b[0mMounted")) << sim_->output();

    /* The responder first probes that its name is free (three probes, 250 ms apart). */
    EXPECT_EQ(resolve("zoltbar.local"), "") << "still probing";
    ASSERT_TRUE(sim_->advance(kProbingTicks));
    EXPECT_EQ(resolve("zoltbar.local"), "10.0.4.20");
    EXPECT_EQ(resolve("ZOLTBAR.local"), "10.0.4.20") << "names compare without case";
    EXPECT_EQ(resolve("other.local"), "");
}

TEST_F(UsbLinkTest, AShellOverTheLinkRunsCommandsTakesALargePasteAndShowsInNetstat) {
    ASSERT_TRUE(leased()) << sim_->output();
    TcpStream shell(sim_->usb_cli_port());
    ASSERT_TRUE(shell.connected());
    std::string seen;
    ASSERT_TRUE(shell_shows(shell, seen, "Type `help`")) << seen << "\n" << sim_->output();

    ASSERT_TRUE(shell.send("netstat\r\n"));
    ASSERT_TRUE(shell_shows(shell, seen, "ESTABLISHED")) << seen;
    EXPECT_NE(seen.find("10.0.4.20:23"), std::string::npos) << seen;
    EXPECT_NE(seen.find("10.0.4.21:"), std::string::npos) << seen;

    /* 20 KB in one go, more than the shell's pipe holds: every line reaches the shell. */
    std::string paste;
    int lines = 0;
    while(paste.size() < 20 * 1024) {
        char line[64];
        std::snprintf(line, sizeof(line), "echo paste-%04d-%s\r\n", lines++, std::string(36, 'x').c_str());
        paste += line;
    }
    ASSERT_TRUE(shell.send(paste));
    char last[32];
    std::snprintf(last, sizeof(last), "\r\npaste-%04d-", lines - 1);
    ASSERT_TRUE(shell_shows(shell, seen, last, 60000)) << seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0);
    for(int i = 0; i < lines; i += 97) {
        char echoed[32];
        std::snprintf(echoed, sizeof(echoed), "\r\npaste-%04d-", i);
        EXPECT_NE(seen.find(echoed), std::string::npos) << i;
    }

    /* The switch for the shell over Wi-Fi leaves clients over the cable alone. */
    ASSERT_TRUE(shell.send("sysctl cli_wifi_enabled 0\r\n"));
    ASSERT_TRUE(shell_shows(shell, seen, "CLI over WiFi disabled.")) << seen;
    TcpStream second(sim_->usb_cli_port());
    std::string second_seen;
    EXPECT_TRUE(shell_shows(second, second_seen, "Type `help`")) << second_seen;
}

TEST_F(UsbLinkTest, UnpluggingAndSuspendingTakeTheLinkAwayAndBringItBack) {
    ASSERT_TRUE(leased()) << sim_->output();
    ASSERT_TRUE(set_host("{\"plugged\":false}"));
    ASSERT_TRUE(sim_->step_until_line("[UsbGlue] \x1b[0mUnmounted", 2000)) << sim_->output();
    EXPECT_EQ(host_state(), "detached");
    EXPECT_EQ(resolve("zoltbar.local"), "");
    {
        TcpStream forwarded(sim_->usb_cli_port());
        EXPECT_FALSE(forwarded.connected()) << "no forward without the cable";
    }
    /* The simulator's own shell port is the way in meanwhile. */
    TcpStream local(sim_->cli_port());
    std::string seen;
    ASSERT_TRUE(shell_shows(local, seen, "Type `help`")) << seen;

    ASSERT_TRUE(set_host("{\"plugged\":true}"));
    ASSERT_TRUE(leased()) << sim_->output();
    EXPECT_EQ(text_of(host(), "address"), "10.0.4.21") << "a fresh table, the same first entry";

    ASSERT_TRUE(sim_->advance(kProbingTicks));
    ASSERT_EQ(resolve("zoltbar.local"), "10.0.4.20");
    ASSERT_TRUE(set_host("{\"suspended\":true}"));
    ASSERT_TRUE(sim_->step_until_line("[UsbGlue] \x1b[0mSuspended", 2000)) << sim_->output();
    EXPECT_EQ(resolve("zoltbar.local"), "") << "the interface is down while suspended";
    ASSERT_TRUE(set_host("{\"suspended\":false}"));
    ASSERT_TRUE(sim_->step_until_line("[UsbGlue] \x1b[0mResumed", 2000)) << sim_->output();
    ASSERT_TRUE(sim_->advance(kProbingTicks));
    EXPECT_EQ(resolve("zoltbar.local"), "10.0.4.20");

    EXPECT_EQ(http_request(sim_->panel_port(), "POST", "/api/usb_host", "{\"plugged\":1}").status, 400);
}

/* The computer sleeps until something on the link changes: the cable itself is such a change. */
TEST_F(UsbLinkTest, PullingTheCableDetachesTheComputerAndPluggingItBackLeasesAgain) {
    ASSERT_TRUE(leased()) << sim_->output();
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/usb", "{\"plugged\":false}").status, 200);
    ASSERT_TRUE(sim_->step_until([&] { return host_state() == "detached"; }, 2000)) << sim_->output();
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/usb", "{\"plugged\":true}").status, 200);
    ASSERT_TRUE(leased()) << sim_->output();
}

} // namespace
