/* The device seen from the computer on its USB cable, with curl: the simulator in stepped time,
 * its USB forward up, and curl on this machine through the host port the computer forwards to
 * the device's port 80. */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_http.h"
#include "host_program.h"
#include "sim_process.h"

struct CurlReply {
    int exit_code = -1;
    int status = 0;
    std::string content_type;
    std::string body;
    std::string err;
};

class CurlOverUsbTest : public ::testing::Test {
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
        /* A connection before the web server listens is reset: the lease can come first. */
        ASSERT_TRUE(sim_->step_until_line("Listening on http://0.0.0.0:80", 5000)) << sim_->output();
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
