/* A person at the panel pairs the simulated phone from the device's own Bluetooth settings, then
 * forgets it there: the settings menu, the BLE settings app, the BLE service and the co-processor's
 * radio, watched from outside in stepped time. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_http.h"
#include "sim_process.h"

namespace {

constexpr uint32_t kBootTicks = 5000;
constexpr uint32_t kStepTicks = 10000;

std::string loader_line(const std::string& text) {
    return "[I][Loader] \x1b[0m" + text;
}

bool post(const SimProcess& sim, const std::string& path, const std::string& body) {
    return http_request(sim.panel_port(), "POST", path, body).status == 200;
}

bool click(const SimProcess& sim, const std::string& key) {
    return post(sim, "/api/key", "{\"key\":\"" + key + "\",\"action\":\"click\"}");
}

std::string phone(const SimProcess& sim) {
    return http_request(sim.panel_port(), "GET", "/api/phone", "").body;
}

/* "messages": the state messages the phone has put together so far. */
int message_count(const std::string& json) {
    const size_t at = json.find("\"messages\":");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 11);
}

/* Steps until `text` is a console line after line `from`; its position, or npos. */
size_t step_until_line_after(SimProcess& sim, const std::string& text, size_t from) {
    size_t found = std::string::npos;
    sim.step_until(
        [&] {
            found = find_line(sim.lines(), text, from);
            return found != std::string::npos;
        },
        kStepTicks);
    return found;
}

TEST(SystemBleSettings, PairAndForgetThePhoneFromTheSettings) {
    TempStateDir state;
    mark_welcome_seen(state.path());
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line(loader_line("Starting Zolt"), kBootTicks)) << sim.output();

    /* Past the settings' title card, Bluetooth is the first line of the list. */
    ASSERT_TRUE(post(sim, "/api/switch", "{\"position\":4}"));
    size_t at = step_until_line_after(sim, loader_line("Starting Settings menu"), 0);
    ASSERT_NE(at, std::string::npos) << sim.output();
    ASSERT_TRUE(sim.advance(500));
    ASSERT_TRUE(click(sim, "ok"));
    ASSERT_TRUE(sim.advance(1000));
    ASSERT_TRUE(click(sim, "ok"));
    at = step_until_line_after(sim, loader_line("Starting Ble settings"), at);
    ASSERT_NE(at, std::string::npos) << sim.output();

    /* Pairing mode: the radio advertises; the phone connects and pairs. */
    ASSERT_TRUE(sim.step_until([&] { return phone(sim).find("\"status\":3") != std::string::npos; }, kStepTicks))
        << phone(sim);
    ASSERT_TRUE(post(sim, "/api/phone/action", "{\"action\":\"connect\"}"));
    ASSERT_TRUE(post(sim, "/api/phone/action", "{\"action\":\"pair\"}"));
    /* "Connected" for 3 s, then the settings menu again, the phone still linked. */
    at = step_until_line_after(sim, loader_line("Starting Settings menu"), at);
    ASSERT_NE(at, std::string::npos) << sim.output();
    const std::string paired = phone(sim);
    EXPECT_NE(paired.find("\"paired\":true"), std::string::npos) << paired;
    EXPECT_NE(paired.find("\"status\":5"), std::string::npos) << paired;
    EXPECT_EQ(paired.find("\"bonds\":[]"), std::string::npos) << paired;

    /* The paired phone reaches the device's own API through the tunnel, and the state stream. */
    ASSERT_TRUE(post(sim, "/api/phone/action",
        "{\"action\":\"request\",\"text\":\"GET /api/status HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\n\\r\\n\"}"));
    ASSERT_TRUE(sim.step_until([&] { return phone(sim).find("\"sessions\":[]") == std::string::npos; }, kStepTicks))
        << phone(sim);
    const std::string answered = phone(sim);
    EXPECT_NE(answered.find("HTTP/1.1 200 OK"), std::string::npos) << answered;
    EXPECT_NE(answered.find("serial_number"), std::string::npos) << answered;
    /* The end of the answer: the number of the connection that just closed. */
    EXPECT_EQ(answered.find("\"sessions\":[0]"), std::string::npos) << "reported as cut: " << answered;
    EXPECT_TRUE(sim.step_until([&] { return message_count(phone(sim)) >= 2; }, kStepTicks)) << phone(sim);
    const std::string streamed = phone(sim);
    EXPECT_NE(streamed.find("\"bad_chunks\":0"), std::string::npos) << streamed;
    /* The panel shows the last one field by field. */
    EXPECT_NE(streamed.find("\"last_message_fields\":\""), std::string::npos) << streamed;
    EXPECT_EQ(streamed.find("\"last_message_fields\":\"\""), std::string::npos) << streamed;

    /* The cursor is back on Bluetooth: it opens on "Forget device", then asks, then forgets. */
    ASSERT_TRUE(sim.advance(500));
    ASSERT_TRUE(click(sim, "ok"));
    at = step_until_line_after(sim, loader_line("Starting Ble settings"), at);
    ASSERT_NE(at, std::string::npos) << sim.output();
    ASSERT_TRUE(sim.advance(500));
    ASSERT_TRUE(click(sim, "ok"));
    ASSERT_TRUE(sim.advance(200));
    ASSERT_TRUE(click(sim, "ok"));
    at = step_until_line_after(sim, loader_line("Starting Settings menu"), at);
    ASSERT_NE(at, std::string::npos) << sim.output();
    ASSERT_TRUE(sim.step_until([&] { return phone(sim).find("\"bonds\":[]") != std::string::npos; }, kStepTicks))
        << phone(sim);
    const std::string forgotten = phone(sim);
    EXPECT_NE(forgotten.find("\"status\":2"), std::string::npos) << "Bluetooth off again: " << forgotten;
    EXPECT_NE(forgotten.find("\"linked\":false"), std::string::npos) << forgotten;

    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    EXPECT_FALSE(any_line(sim.lines(), "[CRASH]"));
}

} // namespace
