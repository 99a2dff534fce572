/* The device name: its rules, its file across restarts, and what a change tells the channel and
 * the cloud link. */
#include <mutex>
#include <string>
#include <vector>

#include "device_name.h"
#include "fake_mqtt.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "storage_fixture.h"

namespace {

// The path as the device sees it. Tests read and write the same file from the host side through
// host_file and put_host_file.
constexpr const char* kFile = "/ext/apps_data/device_name/settings.json";

TEST(DeviceNameRules, EachNameGetsItsVerdict) {
    struct Case {
        const char* name;
        DeviceNameError expected;
    };
    // The limit is 20 bytes: the row of digits with 20 passes and the one with 21 does not. The
    // two rows of signs show the same, 21 with the final star and 20 without. Spaces around a
    // letter are kept as valid, while the tilde and the backtick are refused although they can be
    // printed.
    const Case cases[] = {
        {"Zolt Bar", DeviceNameErrorNone},
        {"12345678901234567890", DeviceNameErrorNone},
        {"123456789012345678901", DeviceNameErrorTooLong},
        {"", DeviceNameErrorEmpty},
        {"   ", DeviceNameErrorOnlySpaces},
        {" a ", DeviceNameErrorNone},
        {"Caf\xc3\xa9", DeviceNameErrorIllegalChar},
        {"tab\there", DeviceNameErrorIllegalChar},
        {"a~b", DeviceNameErrorIllegalChar},
        {"back`tick", DeviceNameErrorIllegalChar},
        {"!()-_=+;:,.?'|@#$%^&*", DeviceNameErrorTooLong},
        {"!()-_=+;:,.?'|@#$%^&", DeviceNameErrorNone},
        {"*[]{}/\\\"<>", DeviceNameErrorNone},
        {"%s%n%x", DeviceNameErrorNone},
        /* Too long is decided before any character is looked at. */
        {"\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01", DeviceNameErrorTooLong},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_name_validate(c.name), c.expected);
    }
}

class DeviceNameTest : public storage_test::StorageTest {
protected:
    void TearDown() override {
        // The log capture begins in start_service and lasts beyond the test body, so it is ended
        // here, ahead of the base fixture's own teardown.
        log_.reset();
        StorageTest::TearDown();
    }

    /* The cloud-link stand-in and the service stay for the rest of the boot, as on the device. */
    void start_service() {
        mivo_test::LastingSetUp set_up;
        if(!mqtt_started_) {
            log_ = std::make_unique<mivo_test::LogCapture>();
            run([] { fake_mqtt::start(); });
            mqtt_started_ = true;
        }
        // The old handle is closed before its record is destroyed, and both happen before the new
        // thread starts, so that the name of the record is free for the new instance.
        if(device_name) {
            /* A service instance never ends: the old one stays without its record. */
            run([] {
                mivo_record_close(DEVICE_NAME_RECORD);
                ASSERT_TRUE(mivo_record_destroy(DEVICE_NAME_RECORD));
            });
        }
        run([this] {
            MivoThread* thread = mivo_thread_alloc_service("DeviceNameSrv", 2048, device_name_srv, nullptr);
            mivo_thread_set_appid(thread, "device_name");
            mivo_thread_start(thread);
            device_name = static_cast<DeviceName*>(mivo_record_open(DEVICE_NAME_RECORD));
            // The new instance has its own pubsub, so the subscription is made again each time.
            // The list of events is not emptied and spans all instances of one test.
            mivo_pubsub_subscribe(device_name_get_pubsub(device_name), on_event, this);
        });
    }

    std::string name() {
        std::string out;
        run([&] {
            MivoString* text = mivo_string_alloc();
            device_name_get(device_name, text);
            // The text is copied into a host string before the device string is freed in the same
            // job.
            out = mivo_string_get_cstr(text);
            mivo_string_free(text);
        });
        return out;
    }

    DeviceNameError set(const std::string& text) {
        DeviceNameError error = DeviceNameErrorNone;
        run([&] {
            MivoString* value = mivo_string_alloc();
            // The characters are pushed one by one so that a NUL inside the text gets through.
            // Handing over a C string would end at the NUL and the refusal of such a name could
            // not be tested.
            for(char c : text) mivo_string_push_back(value, c);
            error = device_name_set(device_name, value);
            mivo_string_free(value);
        });
        return error;
    }

    std::vector<std::string> events() {
        // Returns a copy made under the lock, since on_event may append from a different thread.
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

    std::string log() const { return log_ ? log_->text() : ""; }

    DeviceName* device_name = nullptr;

private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<DeviceNameTest*>(context);
        const auto* event = static_cast<const DeviceNameEvent*>(message);
        std::lock_guard<std::mutex> guard(self->lock_);
        // The name is stored as a string of its own, so the list does not depend on the message
        // after the callback returns.
        self->events_.push_back(event->name_changed.name);
    }

    bool mqtt_started_ = false;
    std::unique_ptr<mivo_test::LogCapture> log_;
    std::mutex lock_;
    std::vector<std::string> events_;
};

TEST_F(DeviceNameTest, WithoutAFileTheNameIsTheDefault) {
    start_service();
    EXPECT_EQ(name(), "Zolt Bar");
    EXPECT_NE(log().find("Device name: Zolt Bar"), std::string::npos);
}

TEST_F(DeviceNameTest, AnAcceptedNameIsSavedPublishedAndKeptAcrossARestart) {
    start_service();
    // Publications from the start are dropped so that the count below covers the change alone.
    run([] { fake_mqtt::clear_publications(); });
    // The "%s" would be garbled or worse if the name were ever used as a format. The event, the
    // log line, the payload and the file must all show it unchanged.
    EXPECT_EQ(set("Desk %s 4"), DeviceNameErrorNone);
    EXPECT_EQ(name(), "Desk %s 4");
    EXPECT_EQ(events(), std::vector<std::string>{"Desk %s 4"});
    EXPECT_NE(log().find("New name: Desk %s 4"), std::string::npos);
    std::vector<fake_mqtt::Publication> sent;
    run([&] { sent = fake_mqtt::publications(); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "state");
    EXPECT_EQ(sent[0].payload, "{\"name\":\"Desk %s 4\"}");
    EXPECT_EQ(sent[0].qos, MqttQosAtLeastOnce);
    EXPECT_NE(host_file(kFile).find("\"Desk %s 4\""), std::string::npos) << host_file(kFile);

    restart();
    // The new instance has been told nothing, so the name it reports can only come from the file.
    start_service();
    EXPECT_EQ(name(), "Desk %s 4");
}

TEST_F(DeviceNameTest, ARefusedNameChangesNothing) {
    start_service();
    ASSERT_EQ(set("First"), DeviceNameErrorNone);
    run([] { fake_mqtt::clear_publications(); });
    // A snapshot of the file with "First" in it. Comparing the whole text later shows that a
    // refused name did not touch the file, not even to write the same name again.
    const std::string file = host_file(kFile);
    struct Case {
        std::string name;
        DeviceNameError expected;
    };
    const Case cases[] = {
        {"", DeviceNameErrorEmpty},
        {std::string(21, 'a'), DeviceNameErrorTooLong},
        {"  ", DeviceNameErrorOnlySpaces},
        {"\xc3\xa9t\xc3\xa9", DeviceNameErrorIllegalChar},
        /* A NUL inside would save a shorter name than the one given. */
        {std::string("ab\0cd", 5), DeviceNameErrorIllegalChar},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c.name), c.expected);
    }
    EXPECT_EQ(name(), "First");
    EXPECT_EQ(host_file(kFile), file);
    // The single event belongs to the accepted "First"; the five refusals add none.
    EXPECT_EQ(events(), std::vector<std::string>{"First"});
    std::vector<fake_mqtt::Publication> sent;
    run([&] { sent = fake_mqtt::publications(); });
    EXPECT_TRUE(sent.empty());
}

TEST_F(DeviceNameTest, AnInvalidNameInTheFileFallsBackToTheDefault) {
    // Three ways for a stored name to be unusable: spaces alone, 21 characters, and a number where
    // a string belongs. Each is written over the last, followed by a restart, so the service meets
    // it while loading.
    for(const char* value : {"\"   \"", "\"123456789012345678901\"", "42"}) {
        SCOPED_TRACE(value);
        put_host_file(kFile, std::string("{\"version\": 1, \"values\": {\"name\": ") + value + "}}");
        restart();
        start_service();
        EXPECT_EQ(name(), "Zolt Bar");
    }
}

TEST_F(DeviceNameTest, AFailedSaveKeepsTheOldNameAndTellsNoOne) {
    // The card is set to be full before the restart, so the service comes up with a card on which
    // the save will fail.
    write_card_config("full");
    restart();
    start_service();
    run([] { fake_mqtt::clear_publications(); });
    EXPECT_EQ(set("Desk"), DeviceNameErrorSaveFailed);
    // The name in memory must not run ahead of the file: after a failed save it is still the
    // default.
    EXPECT_EQ(name(), "Zolt Bar");
    EXPECT_TRUE(events().empty());
    std::vector<fake_mqtt::Publication> sent;
    run([&] { sent = fake_mqtt::publications(); });
    EXPECT_TRUE(sent.empty());
}

TEST_F(DeviceNameTest, TheNameIsPublishedAgainWhenTheLinkBecomesLinked) {
    start_service();
    ASSERT_EQ(set("Desk"), DeviceNameErrorNone);
    run([] { fake_mqtt::clear_publications(); });
    for(MqttStatus status : {MqttStatusNotConnected, MqttStatusConnectedNotLinked, MqttStatusError}) {
        run([status] { fake_mqtt::announce_status(status); });
    }
    // Gives the service time to react to the three states. Without the wait, an empty list would
    // prove nothing.
    mivo_test::advance(100);
    EXPECT_TRUE(fake_mqtt::payloads("state").empty()) << "only a linked link gets it";
    run([] { fake_mqtt::announce_status(MqttStatusConnectedLinked); });
    ASSERT_TRUE(mivo_test::advance_until([] { return !fake_mqtt::payloads("state").empty(); }, 1000));
    // A further wait catches a second publication. One change to linked must give one message.
    mivo_test::advance(100);
    EXPECT_EQ(fake_mqtt::payloads("state"), std::vector<std::string>{"{\"name\":\"Desk\"}"});
}

/* The link becomes linked while this service waits for its publish, and a caller already fills
 * its one-slot queue: neither thread may wait for the other. */
TEST_F(DeviceNameTest, ALinkBecomingLinkedDuringAPublishWithAFullQueueDoesNotDeadlock) {
    start_service();
    run([] {
        fake_mqtt::clear_publications();
        // The change to linked is timed to arrive in the middle of a publish, and the hold keeps
        // that publish from finishing, so the overlap happens on each run.
        fake_mqtt::announce_status_on_next_publish(MqttStatusConnectedLinked);
        fake_mqtt::hold_publishes(true);
    });
    auto setter = [this](const char* text) {
        // The inner function runs later in its own job, so it copies the pointer to the text. That
        // stays valid because the texts are string literals.
        return [this, text] {
            MivoString* value = mivo_string_alloc_set_str(text);
            EXPECT_EQ(device_name_set(device_name, value), DeviceNameErrorNone);
            mivo_string_free(value);
        };
    };
    mivo_test::Job first = mivo_test::spawn(setter("One"));
    /* "One" waits in its publish; "Two" waits in the queue. */
    mivo_test::Job second = mivo_test::spawn(setter("Two"));
    mivo_test::advance(10);
    // Both callers must still be waiting here, or the situation under test has not come about.
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    fake_mqtt::hold_publishes(false);
    ASSERT_TRUE(first.wait(5000));
    ASSERT_TRUE(second.wait(5000));
    // Three messages are due: "One", "Two" and the one for the new link state. The middle one is
    // not compared, as it may carry either name; what counts is that the first is "One" and the
    // last is the final name.
    ASSERT_TRUE(mivo_test::advance_until([] { return fake_mqtt::payloads("state").size() >= 3; }, 1000));
    const std::vector<std::string> sent = fake_mqtt::payloads("state");
    EXPECT_EQ(sent.front(), "{\"name\":\"One\"}");
    EXPECT_EQ(sent.back(), "{\"name\":\"Two\"}");
    EXPECT_EQ(name(), "Two");
}

} // namespace
