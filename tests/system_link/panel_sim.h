/* The simulator in stepped time with its panel and shell on free loopback ports, driven only from
 * outside: the clock moves through the panel's API. */
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host_http.h"
#include "sim_process.h"

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

inline Json parse_json(const std::string& text) {
    return Json(cJSON_ParseWithLength(text.data(), text.size()));
}

/* A member of an object by path ("link", "state"), or null. */
inline const cJSON* json_at(const Json& json, std::initializer_list<const char*> path) {
    const cJSON* item = json.get();
    for(const char* name : path) item = cJSON_GetObjectItemCaseSensitive(item, name);
    return item;
}
inline std::string json_string(const Json& json, std::initializer_list<const char*> path) {
    const cJSON* item = json_at(json, path);
    return cJSON_IsString(item) ? item->valuestring : "<none>";
}
inline double json_number(const Json& json, std::initializer_list<const char*> path) {
    const cJSON* item = json_at(json, path);
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

/* The shell on a loopback connection, read while the clock steps. */
struct Shell {
    explicit Shell(uint16_t port) : stream(port) {}
    /* The shell's bytes travel in host time while the clock steps: each look gives them a
     * moment to arrive, so a loaded host does not run the step budget out first. */
    bool shows(const std::string& text) {
        screen += stream.take();
        if(screen.find(text) != std::string::npos) return true;
        stream.wait(std::chrono::milliseconds(20));
        screen += stream.take();
        return screen.find(text) != std::string::npos;
    }
    TcpStream stream;
    std::string screen;
};

class PanelSimTest : public ::testing::Test {
protected:
    /* Tests of what the display services show start on a card without the welcome's
     * animations, so that the user interface draws nothing over it. */
    virtual bool quiet_displays() const { return false; }
    void SetUp() override {
        if(quiet_displays()) remove_welcome_animations(state_.path());
        panel_port_ = free_loopback_port();
        cli_port_ = free_loopback_port();
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--state", state_.path(), "--clock", "stepped",
            "--panel-port", std::to_string(panel_port_), "--shell-port", std::to_string(cli_port_)});
        ASSERT_TRUE(sim_->wait_for_line("Startup complete", std::chrono::seconds(10))) << sim_->stderr_text();
    }
    void TearDown() override { EXPECT_EQ(sim_->interrupt_and_wait(std::chrono::seconds(5)), 0); }
    /* The last answer to a step of the clock, for the message of a step that failed. */
    HttpReply last_advance_;

    /* Moves the simulated clock and keeps the console drained; false when the panel did not
     * answer (the device is resetting). */
    bool try_advance(int ticks) {
        last_advance_ = http_request(panel_port_, "POST", "/api/clock/advance", "{\"ticks\":" + std::to_string(ticks) + "}");
        sim_->wait_for_line("\x01", std::chrono::milliseconds(1));
        return last_advance_.status == 200;
    }
    void advance(int ticks) {
        ASSERT_TRUE(try_advance(ticks)) << "the panel answered " << last_advance_.status << ": " << last_advance_.body
                                        << "\n" << sim_->stderr_text();
    }
    /* Steps 10 ms at a time until `done` holds, at most `max_ticks`. */
    template <class Done>
    bool step_until(Done done, int max_ticks) {
        for(int t = 0; t < max_ticks; t += 10) {
            if(done()) return true;
            try_advance(10);
        }
        return done();
    }
    /* The device's console as the panel keeps it. */
    std::string console() { return json_string(get("/api/log"), {"text"}); }
    Json get(const std::string& path) { return parse_json(http_request(panel_port_, "GET", path).body); }
    HttpReply post(const std::string& path, const std::string& body) {
        return http_request(panel_port_, "POST", path, body);
    }
    /* Steps the clock until the panel answers for a boot other than `boot`. The device resets by
     * starting the program again: meanwhile nothing answers, for a moment of host time. */
    Json wait_for_boot_after(uint32_t boot) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(std::chrono::steady_clock::now() < deadline) {
            Json state = get("/api/state");
            /* Right after a start the panel may answer before its API is in place (an error
             * without a boot): only a state of the new boot counts. */
            double id = state ? json_number(state, {"boot", "id"}) : -1;
            if(id >= 0 && uint32_t(id) != boot) return state;
            if(!try_advance(10)) sim_->wait_for_line("\x01", std::chrono::milliseconds(20));
        }
        return nullptr;
    }
    /* Until the link is framed and the device listens on Input (its switch report arrived). */
    /* Up, and the device listens for the co-processor's reports (its Input channel, 0, is open):
     * a report made before that is dropped. */
    bool link_up() {
        return step_until([&] {
            Json state = get("/api/state");
            return json_string(state, {"link", "state"}) == "up" &&
                   (uint32_t(json_number(state, {"link", "device_channels"})) & 1u) != 0 &&
                   json_number(get("/api/events"), {"next"}) > 0;
        }, 5000);
    }

    TempStateDir state_;
    uint16_t panel_port_ = 0;
    uint16_t cli_port_ = 0;
    std::unique_ptr<SimProcess> sim_;
};
