/*
 * Brings up what the BLE service depends on, starts the service and lets tests drive it from both
 * ends of the link. start_ble must come first, as it sets the `ble` pointer that the request and
 * status helpers use. Requests then enter the service through call(), while phone actions and raw
 * frames enter through the simulated co-processor. Results come back as the status, as the frames
 * the co-processor received, and as published states. Those states are collected by a subscription
 * callback and read by the test, so both sides take the same lock.
 */
#include "ble_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "device_name.h"
#include "fake_mqtt.h"
#include "fake_power_service.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo_hal_random.h"
#include "mivo_hal_version.h"
#include "network.h"
#include "storage_fixture.h"

namespace {

// Appended directly to the board's state directory, so the leading slash is needed as the
// separator.
constexpr const char* kSettingsFile = "/card/ext/apps_data/ble/settings.json";

} // namespace

void BleTest::SetUp() {
    LinkTest::SetUp();
    log_ = std::make_unique<mivo_test::LogCapture>();
}

void BleTest::TearDown() {
    /* The tunnel's thread lives while the radio is enabled: end it as the test's own. */
    if(ble != nullptr && status() >= BleServiceStatusAdvertising && status() <= BleServiceStatusConnected) {
        // Faults a test left on are cleared before the stop, which needs proper answers from the
        // co-processor to succeed.
        sim_coprocessor_ble_set_fault(SimBleFaultSilent, false);
        sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, false);
        sim_coprocessor_ble_set_fault(SimBleFaultWrongSize, false);
        EXPECT_TRUE(call([](Ble* b) { return ble_stop(b); }));
    }
    log_.reset();
    LinkTest::TearDown();
}

// With `expect_ready` false this returns once the record is open, without waiting for a status, so
// a test can watch the initialisation itself. Otherwise only Ready gives true.
bool BleTest::start_ble(const std::function<void()>& before_service, bool expect_ready) {
    mivo_test::LastingSetUp set_up;
    EXPECT_TRUE(link_test::run([] {
        fake_power_service::create();
        PowerInfo info = {};
        info.charge = 76;
        info.charger_present = true;
        fake_power_service::set_info(info);
    }));
    if(storage_test::start_storage_service() == nullptr) return false;
    EXPECT_TRUE(link_test::run([] {
        mivo_hal_random_init();
        mivo_hal_version_init();
        network_on_system_start();
        fake_mqtt::start();
    }));
    start_service("DeviceNameSrv", "device_name", 2048, device_name_srv);
    start_coprocessor();
    start_intercom();
    if(!wait_link_up()) return false;
    // Runs after the link is up and before the service exists, so files and faults set here are in
    // place for its very first step.
    if(before_service) before_service();
    start_service("BleSrv", "ble", 2048, ble_srv);
    EXPECT_TRUE(link_test::run([this] {
        ble = static_cast<Ble*>(mivo_record_open(BLE_RECORD));
        // States published before this subscription do not appear in published().
        mivo_pubsub_subscribe(ble_get_pubsub(ble), on_state, this);
    }));
    if(ble == nullptr) return false;
    if(!expect_ready) return true;
    // Waiting also ends on Error, so a failed initialisation returns at once instead of using up
    // all 10000 ticks. The second comparison then tells the two outcomes apart.
    return mivo_test::advance_until(
        [&] { return status() == BleServiceStatusReady || status() == BleServiceStatusError; }, 10000) &&
           status() == BleServiceStatusReady;
}

void BleTest::on_state(const void* message, void* context) {
    auto* self = static_cast<BleTest*>(context);
    std::lock_guard guard(self->lock_);
    self->published_.push_back(*static_cast<const BleState*>(message));
}

std::vector<BleState> BleTest::published() {
    std::lock_guard guard(lock_);
    return published_;
}

// The result stays false if the request does not finish within `max_ticks`; the expectation
// reports that separately from a request that returned false.
bool BleTest::call(const std::function<bool(Ble*)>& request, KernelTick max_ticks) {
    bool result = false;
    EXPECT_TRUE(link_test::run([&] { result = request(ble); }, max_ticks));
    return result;
}

bool BleTest::wait_ble(BleServiceStatus wanted, KernelTick max_ticks) {
    return mivo_test::advance_until([&] { return status() == wanted; }, max_ticks);
}

// Each step needs the one before: the radio is enabled, then the phone connects, then it pairs. An
// unpaired phone gets only as far as Connectable, so that is the status awaited for it.
bool BleTest::link_phone(bool paired) {
    if(!call([](Ble* b) { return ble_start(b); })) return false;
    if(!sim_coprocessor_ble_phone_connect()) return false;
    if(paired && !sim_coprocessor_ble_phone_pair()) return false;
    return wait_ble(paired ? BleServiceStatusConnected : BleServiceStatusConnectable);
}

std::vector<SentFrame> BleTest::sent() {
    std::vector<SentFrame> out;
    for(const auto& frame : sim_coprocessor_received()) {
        // Payloads shorter than a header are skipped, since reading one from them would run past
        // their end.
        if(frame.channel != IntercomChannelIdBle || frame.payload.size() < kBleFrameHeaderSize) continue;
        SentFrame item;
        ble_frame_header_read(frame.payload.data(), &item.header);
        // Takes the bytes really received after the header, not the size the header claims, so a
        // test can compare the two.
        item.data.assign(frame.payload.begin() + kBleFrameHeaderSize, frame.payload.end());
        out.push_back(item);
    }
    return out;
}

std::vector<uint8_t> BleTest::system_commands_sent() {
    std::vector<uint8_t> out;
    for(const auto& frame : sent()) {
        if(frame.header.source == BleIntercomFrameSourceSystem) out.push_back(frame.header.command);
    }
    return out;
}

// The header goes out as given. Its size field is not derived from `data`, which lets a test send
// a frame whose size is wrong.
bool BleTest::inject(const BleFrameHeader& header, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(kBleFrameHeaderSize);
    ble_frame_header_write(bytes.data(), &header);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return sim_coprocessor_send_raw(IntercomChannelIdBle, bytes.data(), bytes.size());
}

// All records together must fit in 4096 bytes; one that does not is reported and left out. The
// buffer is then cut to the bytes the writer used.
std::vector<uint8_t> BleTest::pack(const std::vector<BleCharRecord>& records) {
    std::vector<uint8_t> out(4096);
    BleCharPackWriter writer;
    ble_char_pack_writer_init(&writer, out.data(), out.size());
    for(const auto& record : records) EXPECT_TRUE(ble_char_pack_add(&writer, &record));
    out.resize(writer.size);
    return out;
}

std::string BleTest::settings_file() const {
    std::ifstream in(std::string(sim_board_state_dir()) + kSettingsFile, std::ios::binary);
    // Tells an absent file from an empty one, which gives an empty string.
    if(!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void BleTest::put_settings_file(const std::string& content) const {
    const std::filesystem::path path = std::string(sim_board_state_dir()) + kSettingsFile;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}
