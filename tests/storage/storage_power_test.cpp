/* The storage service and the power service: serving before power exists, shutting down on its
 * shutdown event. */
#include "fake_power.h"
#include "mivo/core/record.h"
#include "heap_leak_check.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StoragePowerTest : public StorageTest {};

/* Lives as long as the service that subscribed to it. */
FakePower power{};

TEST_F(StoragePowerTest, ServesWithoutAPowerServiceAndStopsAtItsShutdownEvent) {
    run([this] {
        EXPECT_FALSE(mivo_record_exists("power"));
        EXPECT_TRUE(write_file(storage, "/ext/before.txt", "served"));
    });
    run([&] {
        power.pubsub = mivo_pubsub_alloc();
        mivo_record_create("power", &power);
    });
    File* writer = nullptr;
    run([&] {
        writer = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(writer, "/ext/open.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        ASSERT_EQ(storage_file_write(writer, "pending", 7), 7u);
        /* Other power events change nothing. */
        FakePowerEvent update = {kFakePowerEventChargingStateUpdate};
        mivo_pubsub_publish(power.pubsub, &update);
        EXPECT_TRUE(storage_common_exists(storage, "/ext/before.txt"));
    });
    mivo_test::LogCapture log;
    run([&] {
        FakePowerEvent shutdown = {kFakePowerEventShutdown};
        mivo_pubsub_publish(power.pubsub, &shutdown);
    });
    EXPECT_NE(log.text().find("Storage shutdown done"), std::string::npos);
    EXPECT_EQ(host_file("/ext/open.txt"), "pending");
    mivo_test::allow_heap_growth("a request after the shutdown waits for ever, with its thread and file");
    mivo_test::Job late = mivo_test::spawn([&] { storage_file_close(writer); });
    mivo_test::advance(5000);
    EXPECT_FALSE(late.done());
}

} // namespace
