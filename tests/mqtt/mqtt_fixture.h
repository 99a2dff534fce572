/* The MQTT service beside the storage service, a stand-in Wi-Fi state and a broker inside the
 * device (plain or TLS 1.3, trusted through the card's CA bundle), in stepped time. One service
 * per test program run, as on the device: each test starts it once with its own files. */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt.h"
#include "pki/pki.h"
#include "storage_fixture.h"
#include "test_mqtt_broker.h"
#include "wifi.h"

namespace mqtt_test {

constexpr uint32_t kSecond = 1000;
constexpr const char* kSettingsFile = "/ext/apps_data/mqtt/settings.json";
constexpr const char* kStateFile = "/ext/apps_data/mqtt/state.json";
constexpr const char* kCaBundleFile = "/ext/apps_assets/ca/cacert.pem";

/* One PKI for the program: a root and a broker certificate for 127.0.0.1. */
struct Pki {
    sim_pki::Identity root = sim_pki::make_root("Cloud Test Root");
    sim_pki::Identity broker = sim_pki::issue(root, {"broker", {}, {"127.0.0.1"}, false, true});
    sim_pki::Identity device = sim_pki::issue(root, {"custom-device", {}, {}, false, false});
};
const Pki& pki();

/* What the service published on its event channel, kept by the test. */
struct Event {
    MqttEventType type;
    MqttStatus status;
    std::string pin;
    int64_t expires_at;
};

class MqttServiceTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* The broker: plain MQTT, or TLS with the test PKI (the card's CA bundle then holds its
     * root, unless `bundle` is false). */
    void start_broker(bool tls, bool bundle = true);
    /* The settings file for `url` with this certificate type. */
    void write_config(const std::string& url, const std::string& cert_type = "none");
    /* A linked account in the state file (the token as an old plain value); with `issued_by`
     * (a broker URL) the state also names that broker as the token's issuer, as the device
     * writes it when it links there. */
    void write_linked_state(const std::string& session_id = "s-1", const std::string& token = "tok-secret-1",
        const std::string& issued_by = "");
    /* The stored form of the binding of `token` to the broker at `url`. */
    std::string sealed_binding(const std::string& url, const std::string& token);
    /* Starts the service and opens its record. */
    void start_service();
    void set_wifi(WifiState state);

    MqttStatus status();
    /* Steps until the status is `expected`. */
    bool status_becomes(MqttStatus expected, uint32_t max_ticks = 10 * kSecond);
    /* Steps until the broker saw `count` CONNECTs. */
    bool connects_reach(size_t count, uint32_t max_ticks = 10 * kSecond);
    /* Steps until the log holds `text`. */
    bool log_has(const std::string& text, uint32_t max_ticks = 10 * kSecond);
    std::string log() const;
    std::vector<Event> events();
    /* The device's topic root "devices/<serial>". */
    std::string device_root();

    Mqtt* mqtt = nullptr;
    std::unique_ptr<test_mqtt::Broker> broker;

private:
    static void on_event(const void* message, void* context);
    std::unique_ptr<mivo_test::LogCapture> log_;
    std::mutex events_lock_;
    std::vector<Event> events_;
    bool tls_ = false;
};

} // namespace mqtt_test
