/*
 * Runs a state publisher on a spawned thread and gives tests a way in and out of it. SetUp starts
 * a job that allocates the publisher, hands its pointer to the test and runs the loop; updates and
 * transports then enter through mivo_test::run. Messages come back through Sink, whose lock guards
 * the list shared by the publisher's thread and the test. TearDown stops the loop and waits for
 * the job, which frees the publisher, before the kernel goes down.
 */
#include "publisher_fixture.h"

#include "mivo/core/kernel.h"

namespace publisher_test {

void Sink::callback(SharedByteArray* message, void* context) {
    auto* sink = static_cast<Sink*>(context);
    std::lock_guard<std::mutex> guard(sink->lock_);
    // Copies the bytes, so the sink needs no hold on the shared array after the callback returns.
    sink->messages_.push_back({mivo_get_tick(),
        std::string(reinterpret_cast<const char*>(shared_byte_array_data(message)), shared_byte_array_size(message))});
}

std::vector<Received> Sink::messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

size_t Sink::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_.size();
}

void Sink::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.clear();
}

void PublisherTest::SetUp() {
    KernelTest::SetUp();
    StatePublisher** out = &publisher;
    job_ = std::make_unique<mivo_test::Job>(mivo_test::spawn(
        [out] {
            StatePublisher* p = state_publisher_alloc();
            *out = p;
            state_publisher_run(p);
            // Removes the transports a test left in place, so tests need not delete their own
            // before the publisher is freed.
            for(size_t i = 0; i < p->transports.size(); ++i) {
                if(p->transports[i].valid) state_publisher_del_transport(p, static_cast<StatePublisherTransportHandle>(i));
            }
            state_publisher_free(p);
        },
        {.name = "StatePublisherSrv"}));
    // The pointer is written on the other thread, so no test may use it before this wait succeeds.
    ASSERT_TRUE(mivo_test::advance_until([this] { return publisher != nullptr; }, 10));
}

void PublisherTest::TearDown() {
    StatePublisher* p = publisher;
    EXPECT_TRUE(mivo_test::run([p] { mivo_event_loop_stop(p->loop); }));
    EXPECT_TRUE(job_->wait());
    KernelTest::TearDown();
}

void PublisherTest::schedule(std::function<StateUpdate*()> make, StreamFlag flags) {
    StatePublisher* p = publisher;
    // make() is called inside the body, so the update is allocated on the thread that schedules
    // it.
    ASSERT_TRUE(mivo_test::run([p, make, flags] { state_publisher_schedule_state_update(p, make(), flags); }));
}

StatePublisherTransportHandle PublisherTest::add(Sink* sink, RateLimiterLimit limit,
    StatePublisherTransportClass transport_class) {
    StatePublisherTransportHandle handle = 0;
    StatePublisher* p = publisher;
    EXPECT_TRUE(mivo_test::run([&] {
        handle = state_publisher_add_transport(p, transport_class, 100, limit, Sink::callback, sink);
    }));
    return handle;
}

std::vector<std::vector<proto_reader::Field>> updates_of(const std::string& message) {
    std::vector<std::vector<proto_reader::Field>> out;
    for(const proto_reader::Field& update : proto_reader::all(proto_reader::parse(message), 2)) {
        out.push_back(proto_reader::parse(update.bytes));
    }
    return out;
}

uint32_t kind_of(const std::vector<proto_reader::Field>& update) {
    // An update carries exactly one member. Anything else gives 0, which is no valid field number.
    return update.size() == 1 ? update[0].number : 0;
}

StateUpdate* brightness_update(uint32_t manual) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_brightness_tag);
    ZLB_State_Brightness& b = state_update_message(update)->state.brightness;
    b.which_setting = ZLB_State_Brightness_manual_tag;
    b.setting.manual.brightness = manual;
    b.actual_brightness = manual;
    return update;
}

StateUpdate* encoder_update(int delta) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_input_tag);
    ZLB_Input_InputEvent& input = state_update_message(update)->state.input;
    input.which_event = ZLB_Input_InputEvent_encoder_event_tag;
    input.event.encoder_event.delta = static_cast<int16_t>(delta);
    return update;
}

} // namespace publisher_test
