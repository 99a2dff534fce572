/* A simulated device with a fresh card and a running storage service, for the storage tests. */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "hal_test.h"
#include "mivo_test.h"
#include "storage.h"

namespace storage_test {

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* The card's configuration, written before the service starts (call in the test body, then
     * restart(), or override card_condition()). */
    virtual const char* card_condition() const { return "ok"; }
    virtual uint32_t die_after_operations() const { return 0; }

    /* Starts the storage service again on a card powered up again from the same state
     * directory (its configuration read anew), as a reset of the device does. */
    void restart();
    void write_card_config(const char* condition, uint32_t die_after = 0, uint64_t size_mib = 8192);

    /* Runs `body` on a MivoThread with this app id and waits for it. */
    void run_as(const char* appid, std::function<void()> body);
    void run(std::function<void()> body) { ASSERT_TRUE(mivo_test::run(std::move(body))); }

    /* Host path of a volume path ("/ext/a" -> <state>/card/ext/a). */
    std::string host_path(const std::string& volume_path) const;
    /* Whole host file, or "<missing>". */
    std::string host_file(const std::string& volume_path) const;
    void put_host_file(const std::string& volume_path, const std::string& content) const;
    bool host_exists(const std::string& volume_path) const;
    /* Fills the backup volume (65,536 clusters of 4 KiB, one for its root) with a host file that
     * takes no room on the host, so that `free_clusters` clusters stay free. */
    void fill_backup_leaving(uint64_t free_clusters) const;

    /* The log since the service started. */
    std::string boot_log() const { return log_ ? log_->text() : ""; }

    Storage* storage = nullptr;
    hal_test::FreshBoard board;

private:
    void start_device();
    void start_service();
    void stop_device();
    std::unique_ptr<mivo_test::LogCapture> log_;
};

/* Powers up the card of the board's state directory (its configuration written before), starts
 * the storage service on it and opens its record; for fixtures that need the card beside other
 * services. Called on the test's own thread while the kernel runs. */
Storage* start_storage_service();

/* File helpers for bodies: each opens, acts and frees its own handle. */
bool write_file(Storage* storage, const char* path, const std::string& content);
std::string read_file(Storage* storage, const char* path);

} // namespace storage_test
