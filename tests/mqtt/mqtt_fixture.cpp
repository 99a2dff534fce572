/*
 * Puts the MQTT service under test into a small simulated device and gives the tests their handles
 * on it. A test first starts a broker, writes its settings and state files, then calls
 * start_service(), because the files have to be there when the service starts. After that it
 * steers the service through the Wi-Fi state and the broker, and watches the events that
 * on_event() copies under a lock, the captured log and the broker's own records. The waiting
 * helpers step simulated time until a condition holds or the tick limit is reached.
 */
#include "mqtt_fixture.h"

#include "device_clock.h"
#include "heap_leak_check.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"
#include "mivo/core/thread.h"
#include "mivo_hal_random.h"
#include "mivo_hal_version.h"
#include "mqtt_i.h"
#include "mqtt_wifi_link.h"
#include "network.h"

namespace mqtt_test {

namespace {
// Allocated again by each SetUp() and handed out as WIFI_RECORD; set_wifi() writes to the same
// state, so it can be used only after SetUp().
MivoState* g_wifi_state = nullptr;
}

// The keys and certificates are made on the first call and then shared, so the bundle's root and
// the broker's certificate belong together however many brokers a test starts.
const Pki& pki() {
    static Pki p;
    return p;
}

// The base fixture comes first because run() and the files depend on it. The clock is set to the
// host's time so that certificate validity is checked against a real date.
void MqttServiceTest::SetUp() {
    StorageTest::SetUp();
    device_clock::set_to_host_time();
    mivo_test::LastingSetUp set_up;
    log_ = std::make_unique<mivo_test::LogCapture>();
    run([] {
        /* Subscriptions and messages are told at Debug and Trace. */
        mivo_log_set_level(MivoLogLevelTrace);
        mivo_hal_random_init();
        network_on_system_start();
        // The record must exist before start_service(), since the service finds the Wi-Fi state
        // through it.
        g_wifi_state = mivo_state_alloc(sizeof(WifiInfo));
        mivo_record_create(WIFI_RECORD, g_wifi_state);
    });
}

void MqttServiceTest::TearDown() {
    // The broker was made inside run() and is destroyed there too, while the base fixture is still
    // up.
    if(broker) run([this] { broker.reset(); });
    log_.reset();
    StorageTest::TearDown();
}

void MqttServiceTest::start_broker(bool tls, bool bundle) {
    tls_ = tls;
    // Left empty for plain MQTT; a value makes the broker serve TLS with the test certificate.
    // With bundle false the root is not written, so the broker's certificate has no anchor on the
    // card.
    std::optional<test_tls::ServerIdentity> identity;
    if(tls) {
        identity = test_tls::ServerIdentity{pki().broker.cert_pem, pki().broker.key_pem, ""};
        if(bundle) put_host_file(kCaBundleFile, pki().root.cert_pem);
    }
    mivo_test::LastingSetUp set_up;
    run([&] {
        broker = std::make_unique<test_mqtt::Broker>(identity);
        broker->start();
    });
}

void MqttServiceTest::write_config(const std::string& url, const std::string& cert_type) {
    put_host_file(kSettingsFile, "{\"version\": 1, \"values\": {\"config\": {\"server_url\": \"" + url +
                                     "\", \"client_cert_type\": \"" + cert_type +
                                     "\", \"ignore_server_cert\": false}}}");
}

void MqttServiceTest::write_linked_state(const std::string& session_id, const std::string& token,
    const std::string& issued_by) {
    // The fragment brings its own leading comma, so the JSON stays valid with and without it. The
    // arguments go into the text unescaped and must not hold quotes or backslashes.
    const std::string binding =
        issued_by.empty() ? "" : ", \"broker\": \"" + sealed_binding(issued_by, token) + "\"";
    put_host_file(kStateFile, "{\"version\": 1, \"values\": {\"client_id\": \"zoltbar-linked0000000001\", "
                              "\"session_id\": \"" + session_id + "\", \"user_id\": \"u-1\", "
                              "\"email\": \"user@example.com\", \"token\": \"" + token + "\"" + binding + "}}");
}

// Binds the token to the URL with the service's own functions, so url must be the text the
// settings will hold. A failed seal stops the run at the check instead of giving an empty binding.
std::string MqttServiceTest::sealed_binding(const std::string& url, const std::string& token) {
    char sealed[MQTT_BINDING_SEALED_SIZE] = {};
    run([&] {
        char binding[MQTT_BINDING_SIZE];
        mqtt_token_binding(url.c_str(), token.c_str(), binding);
        mivo_check(mqtt_token_binding_seal(binding, sealed));
    });
    return sealed;
}

void MqttServiceTest::start_service() {
    mivo_test::LastingSetUp set_up;
    run([this] {
        MivoThread* thread = mivo_thread_alloc_service("MqttSrv", 8192, mqtt_srv, nullptr);
        mivo_thread_set_appid(thread, "mqtt");
        mivo_thread_start(thread);
        mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
        mivo_pubsub_subscribe(mqtt_get_pubsub(mqtt), on_event, this);
    });
}

void MqttServiceTest::on_event(const void* message, void* context) {
    auto* self = static_cast<MqttServiceTest*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    // MqttStatusMax marks an event that carries no status. The PIN is copied into a string of its
    // own, so a test can read it after the callback has returned.
    Event copy{event->type, MqttStatusMax, "", 0};
    if(event->type == MqttEventTypeStatusChanged) copy.status = event->data.status_changed.status;
    if(event->type == MqttEventTypeLinkPinReceived) {
        copy.pin = event->data.link_pin_received.pin;
        copy.expires_at = event->data.link_pin_received.expires_at;
    }
    std::lock_guard<std::mutex> guard(self->events_lock_);
    self->events_.push_back(copy);
}

std::vector<Event> MqttServiceTest::events() {
    std::lock_guard<std::mutex> guard(events_lock_);
    return events_;
}

void MqttServiceTest::set_wifi(WifiState state) {
    run([state] {
        WifiInfo info = {};
        info.state = state;
        mivo_state_set(g_wifi_state, &info);
    });
}

MqttStatus MqttServiceTest::status() {
    MqttStatus out = MqttStatusMax;
    run([&] { out = mqtt_get_status(mqtt); });
    return out;
}

bool MqttServiceTest::status_becomes(MqttStatus expected, uint32_t max_ticks) {
    // The newest status event decides, and other events after it are passed over: linked followed
    // by a PIN event still counts as linked. It returns at once if that event already matches, so
    // a test expecting a reconnect must first wait for something new, such as another CONNECT.
    return mivo_test::advance_until(
        [&] {
            const std::vector<Event> seen = events();
            for(auto it = seen.rbegin(); it != seen.rend(); ++it) {
                if(it->type == MqttEventTypeStatusChanged) return it->status == expected;
            }
            return false;
        },
        max_ticks);
}

bool MqttServiceTest::connects_reach(size_t count, uint32_t max_ticks) {
    return mivo_test::advance_until([&] { return broker->connects().size() >= count; }, max_ticks);
}

bool MqttServiceTest::log_has(const std::string& text, uint32_t max_ticks) {
    return mivo_test::advance_until([&] { return log().find(text) != std::string::npos; }, max_ticks);
}

std::string MqttServiceTest::log() const {
    return log_ ? log_->text() : "";
}

std::string MqttServiceTest::device_root() {
    std::string serial;
    // Two lower-case digits for each byte, leading zero kept: the bytes 0x0a 0xff give "0aff".
    for(size_t i = 0; i < mivo_hal_version_uid_size(); ++i) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", mivo_hal_version_uid()[i]);
        serial += hex;
    }
    return "devices/" + serial;
}

} // namespace mqtt_test

/* The Wi-Fi service's side, as the link gives it: the stand-in record is the state itself. */
MivoState* mqtt_wifi_link_state(void* wifi_record) {
    return static_cast<MivoState*>(wifi_record);
}
