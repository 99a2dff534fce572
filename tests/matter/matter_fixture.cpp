/*
 * Brings the Matter service up in stepped time and gives tests blocking helpers around it.
 * start_matter() builds from the bottom: power record, storage and card files, co-processor,
 * intercom, then the service, whose record and event channel it opens. Requests then go through
 * call(), which runs them on a kernel task while the clock steps; the wait functions step until a
 * condition holds or the ticks run out. on_event() gathers published events in events_ under
 * lock_, and events() hands out a copy.
 */
#include "matter_fixture.h"

#include "fake_power_service.h"
#include "heap_leak_check.h"
#include "matter_frame.h"
#include "mivo/core/record.h"
#include "storage_fixture.h"

void MatterTest::SetUp() {
    LinkTest::SetUp();
    log_ = std::make_unique<mivo_test::LogCapture>();
}

void MatterTest::TearDown() {
    log_.reset();
    LinkTest::TearDown();
}

// The explicit length makes 29 bytes: four leading bytes, 24 characters of text and the literal's
// closing NUL. Tests compare the size the node received with this content's size.
MatterTest::Files MatterTest::development_only() {
    return {{"/ext/apps_assets/matter/cd-dev.der", std::string("\x30\x82\x01\x02 development declaration", 29)}};
}

bool MatterTest::start_matter(const Files& files, const std::function<void()>& before_service, bool wait_init) {
    mivo_test::LastingSetUp set_up;
    EXPECT_TRUE(link_test::run([] { fake_power_service::create(); }));
    storage = storage_test::start_storage_service();
    if(storage == nullptr) return false;
    EXPECT_TRUE(link_test::run([&] {
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, "/ext/apps_assets/matter");
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/matter");
        for(const auto& [path, content] : files) {
            EXPECT_TRUE(storage_test::write_file(storage, path.c_str(), content)) << path;
        }
    }));
    start_coprocessor();
    start_intercom();
    if(!wait_link_up()) return false;
    // The link is up but the service is not started yet, so a fault set in this hook already
    // applies to the first frame the service sends.
    if(before_service) before_service();
    start_service("MatterSrv", "matter", 4096, matter_srv);
    EXPECT_TRUE(link_test::run([this] {
        matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
        mivo_pubsub_subscribe(matter_get_pubsub(matter), on_event, this);
    }));
    if(matter == nullptr) return false;
    if(!wait_init) return true;
    /* The API opens once the initialisation has ended: a first call then answers at once. */
    MatterCommissionedFabrics fabrics = {};
    return call([&](Matter* m) { return matter_get_commissioned_fabrics(m, &fabrics); }) == MatterStatusOk;
}

MatterStatus MatterTest::call(std::function<MatterStatus(Matter*)> request, KernelTick max_ticks) {
    // A finished request overwrites this value, so one that ran out of ticks is not mistaken for
    // an answer.
    MatterStatus status = MatterStatus(99);
    EXPECT_TRUE(link_test::run([&] { status = request(matter); }, max_ticks));
    return status;
}

uint8_t MatterTest::switch_state() {
    uint8_t state = 0xFF;
    EXPECT_TRUE(link_test::run([&] { mivo_state_get(matter_get_switch_state(matter), &state); }));
    return state;
}

bool MatterTest::wait_switch(MatterSwitchState state, KernelTick max_ticks) {
    return mivo_test::advance_until([&] { return switch_state() == state; }, max_ticks);
}

bool MatterTest::wait_node_frames(uint32_t count, KernelTick max_ticks) {
    return mivo_test::advance_until([&] { return sim_coprocessor_matter_status().frames >= count; }, max_ticks);
}

bool MatterTest::commission_a_controller(MatterCommissioningInfo* info) {
    if(call([&](Matter* m) { return matter_enable_commissioning(m, info); }) != MatterStatusOk) return false;
    if(sim_coprocessor_matter_commission(info->manual_code) != SimMatterCommissionOk) return false;
    // Nothing empties events_, so this counts from the start of the test and takes the window's
    // events to be the first ones.
    return mivo_test::advance_until([&] { return events().size() >= 3; }, 1000);
}

std::vector<MatterEvent> MatterTest::events() {
    std::lock_guard guard(lock_);
    return events_;
}

std::vector<uint8_t> MatterTest::node_frame(uint8_t type, uint8_t value) {
    std::vector<uint8_t> frame(MATTER_FRAME_SIZE, 0);
    frame[0] = type;
    frame[2] = value;
    return frame;
}

void MatterTest::on_event(const void* message, void* context) {
    auto* self = static_cast<MatterTest*>(context);
    std::lock_guard guard(self->lock_);
    self->events_.push_back(*static_cast<const MatterEvent*>(message));
}
