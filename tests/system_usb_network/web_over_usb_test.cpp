/* The web server as the computer on the USB cable sees it: curl on this machine, through the
 * host port the computer forwards to the device's port 80, in stepped time. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_http.h"
#include "host_program.h"
#include "sim_process.h"

namespace {

struct CurlReply {
    int exit_code = -1;
    int status = 0;
    std::string content_type;
    std::string body;
    std::string err;
};

class WebOverUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--state", state_.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim_->wait_for_line("Startup complete")) << sim_->output();
        /* The forward opens once the computer has its address. */
        ASSERT_TRUE(sim_->step_until(
            [&] {
                HttpReply reply = http_request(sim_->panel_port(), "GET", "/api/usb_host");
                return reply.body.find("\"state\":\"leased\"") != std::string::npos;
            },
            5000))
            << sim_->output();
    }
    void TearDown() override { EXPECT_EQ(sim_->interrupt_and_wait(), 0); }

    /* Runs curl with `options` on `path` of the forwarded port, stepping the device's clock until
     * curl is done. */
    CurlReply curl(const std::vector<std::string>& options, const std::string& path) {
        std::vector<std::string> args = {"curl", "--silent", "--show-error", "--max-time", "60", "--write-out",
            "\n%{http_code} %{content_type}"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("http://127.0.0.1:" + std::to_string(sim_->http_port()) + path);
        HostProgram program(args);
        CurlReply reply;
        if(!sim_->step_until([&] { return program.finished(); }, 10000)) return reply;
        reply.exit_code = program.exit_code();
        reply.err = program.err();
        const std::string& out = program.out();
        const size_t last = out.rfind('\n');
        if(last == std::string::npos) return reply;
        reply.body = out.substr(0, last);
        const std::string tail = out.substr(last + 1);
        reply.status = std::atoi(tail.c_str());
        const size_t space = tail.find(' ');
        if(space != std::string::npos) reply.content_type = tail.substr(space + 1);
        return reply;
    }

    TempStateDir state_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(WebOverUsbTest, CurlReadsTheAccessResource) {
    CurlReply reply = curl({}, "/api/access");
    ASSERT_EQ(reply.exit_code, 0) << reply.err << "\n" << sim_->output();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
}

TEST_F(WebOverUsbTest, OverTheCableTheAccessSettingChangesAndTheApiChecksStillApply) {
    struct Case {
        std::vector<std::string> options;
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        /* The cable is always allowed to change the setting; a bad key changes nothing. */
        {{"-X", "POST"}, "/api/access?mode=key&key=12", 400, "{\"error\":\"Bad Request\"}\n"},
        {{}, "/api/access", 200, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
        {{"-X", "POST"}, "/api/access?mode=key&key=1234", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/access", 200, "{\"mode\":\"key\",\"key_valid\":true}\n"},
        /* The key mode is for Wi-Fi: over the cable a wrong token is not asked for. */
        {{"-H", "X-API-Token: 9999", "-X", "POST"}, "/api/access?mode=enabled", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/access", 200, "{\"mode\":\"enabled\",\"key_valid\":true}\n"},
        /* The version check runs for every client. */
        {{"-H", "X-API-Sem-Ver: 21.0.0"}, "/api/access", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {{"-H", "X-API-Sem-Ver: 22.3.0"}, "/api/access", 200, "{\"mode\":\"enabled\",\"key_valid\":true}\n"},
    };
    for(const Case& c : cases) {
        CurlReply reply = curl(c.options, c.path);
        ASSERT_EQ(reply.exit_code, 0) << c.path << "\n" << reply.err << "\n" << sim_->output();
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.body, c.body) << c.path;
    }
}

} // namespace
