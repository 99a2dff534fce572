/* The simulated device in stepped time, driven only from outside: a key pressed on the panel
 * shows up in "input dump" on the shell port, and a colour set with "status_lights" shows up on
 * the panel. The clock moves only through the panel's API. */
#include <gtest/gtest.h>

#include <string>

#include "host_http.h"
#include "sim_process.h"

using namespace std::chrono_literals;

namespace {

class PanelLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel_port_ = free_loopback_port();
        cli_port_ = free_loopback_port();
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--state", state_.path(), "--clock", "stepped",
            "--panel-port", std::to_string(panel_port_), "--cli-port", std::to_string(cli_port_)});
        ASSERT_TRUE(sim_->wait_for_line("Startup complete", 10s)) << sim_->stderr_text();
    }
    void TearDown() override { EXPECT_EQ(sim_->interrupt_and_wait(5s), 0); }

    /* Moves the simulated clock and keeps the console drained. */
    void advance(int ticks) {
        HttpReply reply = http_request(panel_port_, "POST", "/api/clock/advance", "{\"ticks\":" + std::to_string(ticks) + "}");
        ASSERT_EQ(reply.status, 200) << reply.body;
        sim_->wait_for_line("\x01", 0ms);
    }
    /* Steps 10 ms at a time until `done` holds, at most `max_ticks`. */
    template <class Done>
    bool step_until(Done done, int max_ticks) {
        for(int t = 0; t < max_ticks; t += 10) {
            if(done()) return true;
            advance(10);
        }
        return done();
    }
    std::string state() { return http_request(panel_port_, "GET", "/api/state").body; }

    TempStateDir state_;
    uint16_t panel_port_ = 0;
    uint16_t cli_port_ = 0;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(PanelLinkTest, AKeyOnThePanelReachesInputDumpAndAColourReachesThePanel) {
    ASSERT_TRUE(step_until([&] { return state().find("\"phase\":\"framed\"") != std::string::npos; }, 3000)) << state();

    TcpStream shell(cli_port_);
    ASSERT_TRUE(shell.connected());
    std::string screen;
    auto shows = [&](const std::string& text) {
        screen += shell.take();
        return screen.find(text) != std::string::npos;
    };
    ASSERT_TRUE(step_until([&] { return shows(">: "); }, 3000)) << screen;
    shell.send("input dump\r");
    ASSERT_TRUE(step_until([&] { return shows("Press CTRL+C to stop"); }, 2000)) << screen;

    HttpReply press = http_request(panel_port_, "POST", "/api/key", "{\"key\":\"ok\",\"action\":\"click\"}");
    ASSERT_EQ(press.status, 200) << press.body;
    ASSERT_TRUE(step_until(
        [&] {
            return shows("key: InputKeyOk type: InputTypePress\r\n"
                         "key: InputKeyOk type: InputTypeShort\r\n"
                         "key: InputKeyOk type: InputTypeRelease\r\n");
        },
        2000))
        << screen;

    shell.send("\x03");
    advance(300);
    shell.send("status_lights 12 34 56\r");
    ASSERT_TRUE(step_until(
        [&] {
            std::string lights = http_request(panel_port_, "GET", "/api/lights").body;
            return lights.find("\"preset\":1,\"r\":12,\"g\":34,\"b\":56,\"a\":255") != std::string::npos;
        },
        3000))
        << http_request(panel_port_, "GET", "/api/lights").body << "\n" << screen;
}

TEST_F(PanelLinkTest, TheApiRefusesWhatItCannotDo) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
    };
    for(const Case& c : {Case{"POST", "/api/key", "{\"key\":\"menu\",\"action\":\"click\"}", 400},
            Case{"POST", "/api/switch", "{\"position\":5}", 400}, Case{"POST", "/api/encoder", "{\"delta\":1.5}", 400},
            Case{"POST", "/api/fault", "{\"name\":\"absent\"}", 400}, Case{"POST", "/api/key", "not json", 400},
            Case{"GET", "/api/nothing", "", 404}, Case{"PUT", "/api/key", "{}", 405},
            Case{"GET", "/../etc/passwd", "", 404}, Case{"POST", "/api/clock/advance", "{\"ticks\":-1}", 400}}) {
        HttpReply reply = http_request(panel_port_, c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << reply.body;
    }
    HttpReply page = http_request(panel_port_, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<script src=\"/panel.js\">"), std::string::npos);
    HttpReply log = http_request(panel_port_, "GET", "/api/log?from=0");
    EXPECT_NE(log.body.find("Startup complete"), std::string::npos);
}

} // namespace
