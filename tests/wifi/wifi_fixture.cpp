#include "wifi_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "device_name.h"
#include "fake_mqtt.h"
#include "fake_power.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo_hal_random.h"
#include "network.h"
#include "state_files.h"
#include "storage_fixture.h"
#include "wifi_power_link.h"

namespace {

constexpr const char* kSettingsFile = "/card/ext/apps_data/wifi/settings.json";
// It has static storage because the record hands out its address; its channel is null until
// `start_wifi` allocates it.
FakePower g_power = {};

} // namespace

/* The power service's side, as the firmware's link gives it: the stand-in record's channel. */
MivoPubSub* wifi_power_channel(void* power) {
    return static_cast<FakePower*>(power)->pubsub;
}

bool wifi_power_event_is_shutdown(const void* event) {
    return static_cast<const FakePowerEvent*>(event)->type == kFakePowerEventShutdown;
}

void WifiTest::SetUp() {
    LinkTest::SetUp();
    log_ = std::make_unique<mivo_test::LogCapture>();
}

void WifiTest::TearDown() {
    log_.reset();
    LinkTest::TearDown();
}

bool WifiTest::start_wifi(const std::function<void()>& before_service) {
    mivo_test::LastingSetUp set_up;
    EXPECT_TRUE(link_test::run([] {
        g_power.pubsub = mivo_pubsub_alloc();
        // The channel is allocated before the record is created, so whoever opens the record finds
        // `pubsub` already set.
        mivo_record_create(WIFI_POWER_RECORD, &g_power);
    }));
    if(storage_test::start_storage_service() == nullptr) return false;
    EXPECT_TRUE(link_test::run([] {
        mivo_hal_random_init();
        network_on_system_start();
        /* The USB interface's service is not part of these tests: its record is enough. */
        mivo_record_create("usb_network", nullptr);
        fake_mqtt::start();
    }));
    start_service("DeviceNameSrv", "device_name", 2048, device_name_srv);
    start_coprocessor();
    start_intercom();
    if(!wait_link_up()) return false;
    // This is the last point before the service reads its settings and may connect by itself, so
    // files and faults meant for its start belong here.
    if(before_service) before_service();
    start_service("WifiSrv", "wifi", 4096, wifi_srv);
    EXPECT_TRUE(link_test::run([this] {
        wifi = static_cast<Wifi*>(mivo_record_open(WIFI_RECORD));
        mivo_state_subscribe(wifi_get_state(wifi), on_state, this);
    }));
    /* Init done: the first state after Unknown (an auto-connect may follow at once). */
    return wifi != nullptr && mivo_test::advance_until(
                                  [&] {
                                      std::lock_guard guard(lock_);
                                      return !states_.empty();
                                  },
                                  10000);
}

void WifiTest::on_state(const void* value, void* context) {
    auto* self = static_cast<WifiTest*>(context);
    const WifiState state = static_cast<const WifiInfo*>(value)->state;
    // The subscriber is called from the service's side while the test thread reads the list, hence
    // the lock in each accessor.
    std::lock_guard guard(self->lock_);
    /* The value at subscription, before Init, is not a move. */
    if(self->states_.empty() && state == WifiStateUnknown) return;
    // Equal neighbours collapse, so a report that changes only the signal adds nothing. After
    // `clear_states` the list is empty, and the next publication is recorded even if the state did
    // not change.
    if(self->states_.empty() || self->states_.back() != state) self->states_.push_back(state);
}

std::vector<WifiState> WifiTest::states() {
    std::lock_guard guard(lock_);
    return states_;
}

void WifiTest::clear_states() {
    std::lock_guard guard(lock_);
    states_.clear();
}

WifiStatus WifiTest::call(std::function<WifiStatus(Wifi*)> request, KernelTick max_ticks) {
    // This value remains if the request does not return within `max_ticks`, so the caller's
    // comparison with a real status fails too.
    WifiStatus status = WifiStatusMax;
    EXPECT_TRUE(link_test::run([&] { status = request(wifi); }, max_ticks));
    return status;
}

WifiInfo WifiTest::info() {
    WifiInfo out = {};
    EXPECT_TRUE(link_test::run([&] { wifi_get_info(wifi, &out); }));
    return out;
}

// Only the newest entry is compared. It returns at once if that state was already reached, and a
// state passed between two polls can be missed; `states()` shows the whole path.
bool WifiTest::wait_state(WifiState state, KernelTick max_ticks) {
    return mivo_test::advance_until(
        [&] {
            std::lock_guard guard(lock_);
            return !states_.empty() && states_.back() == state;
        },
        max_ticks);
}

WifiCredentials WifiTest::credentials(const char* ssid, const char* passphrase, WifiSecurityMode mode) {
    WifiCredentials out = {};
    // Copying one byte less than the zeroed field holds keeps the text terminated; longer input is
    // cut.
    strncpy(out.ssid, ssid, sizeof(out.ssid) - 1);
    strncpy(out.passphrase, passphrase, sizeof(out.passphrase) - 1);
    out.security_mode = mode;
    return out;
}

WifiIpConfig WifiTest::static_config(const char* address) {
    WifiIpConfig config = {};
    config.mgmt = WifiIpManagementStatic;
    config.type = WifiIpTypeV4;
    EXPECT_TRUE(wifi_parse_ipv4(address, &config.ip4.address));
    EXPECT_TRUE(wifi_parse_ipv4("255.255.255.0", &config.ip4.mask));
    EXPECT_TRUE(wifi_parse_ipv4("10.0.2.2", &config.ip4.gateway));
    return config;
}

WifiIpConfig WifiTest::dhcp_config() {
    WifiIpConfig config = {};
    config.mgmt = WifiIpManagementDynamic;
    return config;
}

std::string WifiTest::settings_file() const {
    return state_files::read(kSettingsFile);
}

void WifiTest::put_settings_file(const std::string& content) const {
    state_files::write(kSettingsFile, content);
}

// The task is returned rather than awaited, so a test can measure how long the subscribers hold up
// the publication.
link_test::Task WifiTest::publish_shutdown() {
    return link_test::spawn([] {
        const FakePowerEvent event = {kFakePowerEventShutdown};
        mivo_pubsub_publish(g_power.pubsub, &event);
    });
}
