/* A state publisher without sources or streamers on a thread of its own, in stepped time, and
 * transports that keep what they receive. */
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mivo_test.h"
#include "proto_reader.h"
#include "state_publisher_i.h"

namespace publisher_test {

struct Received {
    uint32_t tick;
    std::string bytes;
};

/* What one transport received; its callback runs on the publisher's thread. */
class Sink {
public:
    static void callback(SharedByteArray* message, void* context);
    std::vector<Received> messages() const;
    size_t count() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<Received> messages_;
};

class PublisherTest : public mivo_test::KernelTest {
protected:
    void SetUp() override;
    void TearDown() override;
    /* From outside: schedules on a body's thread (the path of every source). */
    void schedule(std::function<StateUpdate*()> make, StreamFlag flags = StreamFlagAll);
    StatePublisherTransportHandle add(Sink* sink, RateLimiterLimit limit,
        StatePublisherTransportClass transport_class = StatePublisherTransportClassWebSocket);
    StatePublisher* publisher = nullptr;

private:
    std::unique_ptr<mivo_test::Job> job_;
};

/* The updates of a decoded state message, each as its fields. */
std::vector<std::vector<proto_reader::Field>> updates_of(const std::string& message);
/* The kind (member tag) of an update. */
uint32_t kind_of(const std::vector<proto_reader::Field>& update);
StateUpdate* brightness_update(uint32_t manual);
StateUpdate* encoder_update(int delta);

} // namespace publisher_test
