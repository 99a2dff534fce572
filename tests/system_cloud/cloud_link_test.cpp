/* The device's cloud link end to end: a broker on this machine that requires a client
 * certificate from the device's test root, a card that points the device at it, the key store
 * of a fresh co-processor holding the device's key, and a scripted cloud (mosquitto_sub and
 * mosquitto_pub) that watches the presence and links and unlinks the device. */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host_curl.h"
#include "host_mosquitto.h"
#include "host_mqtt_broker.h"
#include "host_program.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBootTicks = 20000;
constexpr uint32_t kLinkTicks = 60000;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The test world: the broker, its PKIs and the state directory of one device. */
class CloudLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = HostMqttBroker::missing_programs();
        ASSERT_EQ(missing, "") << "missing: run ./scripts/setup";
        broker = std::make_unique<HostMqttBroker>(state.path());
    }

    /* Lays the card's files: the network to join, the broker and its CA bundle. */
    void prepare_card() {
        const fs::path settings = fs::path(state.path()) / "card" / "ext" / "apps_data" / "wifi" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings, std::ios::binary | std::ios::trunc)
            << R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})";
        broker->lay_card_files();
    }

    std::string broker_log() const { return broker->log(); }

    /* A first boot makes the card; then the card gets the network and the broker. */
    void prepare_first_card() {
        {
            SimProcess sim({"--state", state.path(), "--clock", "stepped"});
            ASSERT_TRUE(sim.step_until_line("Mounted /bkp (read-only) and /ext", kBootTicks)) << sim.output();
            EXPECT_EQ(sim.interrupt_and_wait(), 0);
        }
        prepare_card();
    }

    /* The device's serial, as its user name tells the broker. */
    std::string device_serial() const {
        std::smatch m;
        const std::string log = broker_log();
        return std::regex_search(log, m, std::regex("u'ZoltBar device ([0-9a-f]+)'")) ? m[1].str() : "";
    }

    /* Links the running device at the broker: it asks, the scripted cloud hands over session
     * "s-1" with token "tok-secret-1", and the device reconnects linked. */
    void link(SimProcess& sim) {
        ASSERT_TRUE(sim.step_until_line("MQTT Connected", kLinkTicks)) << sim.output() << broker_log();
        const std::string serial = device_serial();
        ASSERT_NE(serial, "") << broker_log();
        curl_stepped(sim, sim.http_port(), {"-X", "POST"}, "/api/account/link");
        std::string why;
        ASSERT_TRUE(broker->publish("devices/" + serial + "/down/v1/link/token",
            R"({"session_id":"s-1","token":"tok-secret-1","email":"a@b.c","user_id":"u-1"})", 2, &why))
            << why << broker_log();
        ASSERT_TRUE(step_until_session_subscribed(sim, "gone")) << sim.output() << broker_log();
    }

    /* Steps until the broker has the device's subscription to a topic of its session. */
    bool step_until_session_subscribed(SimProcess& sim, const std::string& topic) {
        return sim.step_until(
            [&] { return broker_log().find("\tsessions/s-1/down/v1/" + topic + " (QoS") != std::string::npos; },
            kLinkTicks);
    }

    TempStateDir state;
    std::unique_ptr<HostMqttBroker> broker;
};

TEST_F(CloudLinkTest, TheDeviceConnectsWithItsKeyStoreCertificatePublishesPresenceAndLinksAndUnlinks) {
    {
        /* A first boot makes the card; the files go on it afterwards. */
        SimProcess sim({"--state", state.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim.step_until_line("Mounted /bkp (read-only) and /ext", kBootTicks)) << sim.output();
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }
    prepare_card();
    /* The cloud listens before the device is there: presence is not kept for later listeners. */
    std::string why;
    std::unique_ptr<HostProgram> presence = broker->subscribe_once("devices/+/up/v1/presence", &why);
    ASSERT_TRUE(presence) << why << broker_log();

    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("MQTT Connected", kLinkTicks)) << sim.output() << broker_log();
    /* Presence follows the connection's subscriptions (the device waits on no time-out for it);
     * once the broker has it, it passes it on while the clock is held. */
    ASSERT_TRUE(sim.step_until([&] { return broker_log().find("/up/v1/presence'") != std::string::npos; }, 10000))
        << broker_log();
    ASSERT_TRUE(hold_clock_until([&] { return presence->finished(); })) << broker_log();
    /* The broker checked the chain the key store gave up to the device root, over TLS 1.3. */
    const std::string log = broker_log();
    EXPECT_NE(log.find("(p5, c1, k600, u'ZoltBar device "), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("as zoltbar-[0-9a-f]{16} "))) << log;
    const std::string out = presence->out();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("devices/([0-9a-f]+)/up/v1/presence (\\{.*\\})"))) << out;
    const std::string serial = m[1];
    EXPECT_NE(m[2].str().find("\"status\":\"online\""), std::string::npos);
    EXPECT_NE(m[2].str().find("\"api_version\":\"22.0.0\""), std::string::npos);

    /* The device asks for a link; the scripted cloud sends no PIN but hands over a session at
     * once: the device reconnects linked and subscribes to its session's topics. */
    const CurlReply asked = curl_stepped(sim, sim.http_port(), {"-X", "POST"}, "/api/account/link");
    EXPECT_EQ(asked.status, 500) << asked.body << asked.err;
    ASSERT_TRUE(broker->publish("devices/" + serial + "/down/v1/link/token",
        R"({"session_id":"s-1","token":"tok-secret-1","email":"a@b.c","user_id":"u-1"})", 2, &why))
        << why << broker_log();
    ASSERT_TRUE(sim.step_until([&] { return broker_log().find("sessions/s-1/down/v1/gone") != std::string::npos; },
        kLinkTicks)) << sim.output() << broker_log();
    EXPECT_TRUE(any_line(sim.lines(), "Link done!"));
    /* The token is kept sealed on the card. */
    const std::string saved = read_file(fs::path(state.path()) / "card" / "ext" / "apps_data" / "mqtt" / "state.json");
    EXPECT_TRUE(std::regex_search(saved, std::regex("\"session_id\":\\s*\"s-1\""))) << saved;
    EXPECT_EQ(saved.find("tok-secret-1"), std::string::npos) << saved;

    /* The cloud unlinks: the device reconnects with a new client id. */
    ASSERT_TRUE(broker->publish("sessions/s-1/down/v1/gone", "{}", 1, &why)) << why << broker_log();
    ASSERT_TRUE(sim.wait_for_line("Received unlink message from cloud")) << sim.output() << broker_log();
    ASSERT_TRUE(sim.step_until(
        [&] {
            const std::string l = broker_log();
            static const std::regex client_id("as (zoltbar-[0-9a-f]{16}) ");
            std::sregex_iterator it(l.begin(), l.end(), client_id);
            std::set<std::string> ids;
            for(; it != std::sregex_iterator(); ++it) ids.insert((*it)[1]);
            return ids.size() >= 2;
        },
        kLinkTicks)) << broker_log();
    /* Secrets stay out of the console. */
    for(const std::string& line : sim.lines()) EXPECT_EQ(line.find("tok-secret-1"), std::string::npos) << line;
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace

namespace {

/* Runs the commands with the device's clock held, `parallel` at a time; false when one failed. */
bool run_all_held(const std::vector<std::vector<std::string>>& commands, size_t parallel, std::string* why) {
    std::vector<std::unique_ptr<HostProgram>> running;
    size_t next = 0;
    while(next < commands.size() || !running.empty()) {
        while(next < commands.size() && running.size() < parallel) {
            running.push_back(std::make_unique<HostProgram>(commands[next++]));
        }
        if(!hold_clock_until([&] { return running.front()->finished(); })) return false;
        for(auto it = running.begin(); it != running.end();) {
            if(!(*it)->finished()) {
                ++it;
                continue;
            }
            if((*it)->exit_code() != 0) {
                *why = (*it)->err();
                return false;
            }
            it = running.erase(it);
        }
    }
    return true;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

TEST_F(CloudLinkTest, ABurstOfProxiedRequestsGetsOneAnswerEachAndTheCableIsAnsweredAfterwards) {
    constexpr int kBurst = 1000;
    prepare_first_card();
    std::string why;
    /* The cloud's listener: topic, correlation data and the answer in hexadecimal, a line each. */
    const fs::path heard = fs::path(state.path()) / "answers.txt";
    std::unique_ptr<HostProgram> answers = broker->subscribe("sessions/s-1/up/v1/http-response/#",
        {"-q", "1", "-C", std::to_string(kBurst), "-F", "%t %D %x"}, &why, heard.string());
    ASSERT_TRUE(answers) << why << broker_log();

    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    link(sim);
    ASSERT_TRUE(step_until_session_subscribed(sim, "http-request")) << sim.output() << broker_log();
    /* The whole burst waits at the broker while the device's clock is held, then comes at once. */
    std::vector<std::vector<std::string>> requests;
    for(int i = 0; i < kBurst; ++i) {
        requests.push_back(broker->client("mosquitto_pub",
            {"-t", "sessions/s-1/down/v1/http-request", "-q", "2", "-D", "publish", "response-topic",
                "sessions/s-1/up/v1/http-response/" + std::to_string(i), "-D", "publish", "correlation-data",
                "c-" + std::to_string(i), "-m", "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
    }
    ASSERT_TRUE(run_all_held(requests, 16, &why)) << why << broker_log();
    ASSERT_TRUE(sim.step_until([&] { return answers->finished(); }, 600000, 200))
        << read_file(heard).size() << " bytes of answers\n" << sim.output();

    std::map<std::string, int> seen;
    int ok = 0;
    std::istringstream lines(read_file(heard));
    for(std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string topic, correlation, hex;
        fields >> topic >> correlation >> hex;
        SCOPED_TRACE(line.substr(0, 120));
        EXPECT_EQ(topic, "sessions/s-1/up/v1/http-response/" + correlation.substr(2));
        seen[correlation]++;
        const std::string answer = from_hex(hex);
        if(answer.rfind("HTTP/1.1 200 ", 0) == 0) {
            ok++;
            EXPECT_NE(answer.find("\"api_semver\":\"22.0.0\""), std::string::npos);
        } else {
            EXPECT_EQ(answer, "HTTP/1.1 503 Service Unavailable\r\n\r\n");
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kBurst)) << answers->err() << broker_log();
    for(const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
    EXPECT_GT(ok, 0);

    const CurlReply cable = curl_stepped(sim, sim.http_port(), {}, "/api/version");
    EXPECT_EQ(cable.status, 200) << cable.err;
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

TEST_F(CloudLinkTest, TheTokenGoesOnlyToTheBrokerThatIssuedItWhateverTheCardsSettingsSay) {
    prepare_first_card();
    const fs::path settings = fs::path(state.path()) / "card" / "ext" / "apps_data" / "mqtt" / "settings.json";
    std::string serial;
    {
        SimProcess sim({"--state", state.path(), "--clock", "stepped"});
        link(sim);
        serial = device_serial();
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }
    if(HasFatalFailure()) return;
    const auto sessions_at_issuer = [&] {
        const std::string l = broker_log();
        size_t n = 0;
        for(size_t at = l.find("\tsessions/s-1/down/v1/gone (QoS"); at != std::string::npos;
            at = l.find("\tsessions/s-1/down/v1/gone (QoS", at + 1)) {
            n++;
        }
        return n;
    };
    ASSERT_EQ(sessions_at_issuer(), 1u);

    /* The card's settings edited to name another broker: one that admits the device only with
     * the token as its password. */
    std::string why;
    std::unique_ptr<HostMosquitto> other = broker->another_broker("ZoltBar device " + serial, "tok-secret-1", &why);
    ASSERT_TRUE(other) << why;
    std::ofstream(settings, std::ios::binary | std::ios::trunc)
        << R"({"version": 1, "values": {"config": {"server_url": "mqtts://10.0.2.2:)" + std::to_string(other->port()) +
               R"(", "client_cert_type": "default", "ignore_server_cert": false}}})";
    {
        SimProcess sim({"--state", state.path(), "--clock", "stepped"});
        /* Two attempts, so the one after the back-off is seen too. */
        ASSERT_TRUE(sim.step_until(
            [&] {
                const std::string l = other->log();
                const size_t first = l.find("not authorised");
                return first != std::string::npos && l.find("not authorised", first + 1) != std::string::npos;
            },
            kLinkTicks)) << sim.output() << other->log();
        EXPECT_EQ(other->log().find("New client connected"), std::string::npos) << other->log();
        EXPECT_TRUE(any_line(sim.lines(), "The account's token belongs to another broker: connecting unlinked"));
        const CurlReply info = curl_stepped(sim, sim.http_port(), {}, "/api/account/info");
        EXPECT_EQ(info.status, 200) << info.err;
        EXPECT_NE(info.body.find("\"linked\":false"), std::string::npos) << info.body;
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }

    /* The settings put back: the issuer gets the token again and the session comes back. */
    broker->lay_card_files();
    {
        SimProcess sim({"--state", state.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim.step_until([&] { return sessions_at_issuer() == 2; }, kLinkTicks))
            << sim.output() << broker_log();
        for(const std::string& line : sim.lines()) EXPECT_EQ(line.find("tok-secret-1"), std::string::npos) << line;
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }
}
