/* The device seen from the computer on its USB cable, with curl: the simulator in stepped time,
 * its USB forward up, and curl on this machine through the host port the computer forwards to
 * the device's port 80. */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_curl.h"
#include "host_http.h"
#include "host_program.h"
#include "sim_process.h"

class CurlOverUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        /* A device whose welcome was seen: the first boot's welcome holds back every other app
         * (a drawing, a timer's screen) until a key is pressed. */
        mark_welcome_seen(state_.path());
        boot();
    }
    void TearDown() override { EXPECT_EQ(sim_->interrupt_and_wait(), 0); }

    /* Starts the device on the test's state and waits for its web server on the forward. */
    void boot() {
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

    /* Runs curl with `options` on `path` of the forwarded port, stepping the device's clock until
     * curl is done. */
    CurlReply curl(const std::vector<std::string>& options, const std::string& path) {
        return curl_stepped(*sim_, sim_->http_port(), options, path);
    }

    TempStateDir state_;
    std::unique_ptr<SimProcess> sim_;
};
