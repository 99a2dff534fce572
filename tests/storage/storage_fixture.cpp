/*
 * Brings up a simulated device with a running storage service for each test and takes it down
 * afterwards. The card's configuration is written first, then the kernel, the board models, the
 * clock and the service start in that order, and `storage` is usable from then until the device
 * stops. The host helpers turn a volume path into a file below the board's directory, so tests can
 * prepare and check the card without the service, while write_file() and read_file() go through
 * it.
 */
#include "storage_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "card/card.h"
#include "heap_leak_check.h"
#include "fatfs_disk.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_rtc.h"
#include "storage_posix.h"

namespace storage_test {

void StorageTest::SetUp() {
    write_card_config(card_condition(), die_after_operations());
    start_device();
}

void StorageTest::TearDown() {
    stop_device();
}

void StorageTest::write_card_config(const char* condition, uint32_t die_after, uint64_t size_mib) {
    sim_card_write_config(condition, size_mib, die_after);
}

void StorageTest::start_device() {
    /* The device's start-up, and the service, stay until the kernel is shut down. */
    mivo_test::LastingSetUp set_up;
    mivo_test::boot();
    hal_test::reset_board_models();
    mivo_test::start();
    mivo_hal_rtc_init_early();
    mivo_hal_rtc_init();
    start_service();
}

Storage* start_storage_service() {
    /* The card, the disk links and the POSIX layer are the process's, not the kernel's. */
    sim_card_reset();
    fatfs_unlink_all();
    storage_posix_deinit();
    Storage* storage = nullptr;
    // The service thread is started and never joined, since it does not end. Its app id is set
    // before the start so that it holds from the first instruction.
    EXPECT_TRUE(mivo_test::run([] {
        MivoThread* thread = mivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
        mivo_thread_set_appid(thread, "storage");
        mivo_thread_start(thread);
    }));
    EXPECT_TRUE(mivo_test::run([&] { storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE)); }));
    return storage;
}

void StorageTest::start_service() {
    // The capture exists before the service starts, so messages from its start-up are included.
    log_ = std::make_unique<mivo_test::LogCapture>();
    storage = start_storage_service();
    ASSERT_NE(storage, nullptr);
}

void StorageTest::stop_device() {
    log_.reset();
    mivo_test::shutdown();
    // The pointer belongs to the kernel that was just shut down and must not be used any longer.
    storage = nullptr;
    board.power_cycle();
}

void StorageTest::restart() {
    /* The service never ends: the old one is left waiting on its queue, which nobody reaches
     * once its record is gone, and a new one starts on the card powered up again. */
    run([] {
        // Gives back the opening made in start_storage_service(). The record can be destroyed only
        // when nobody holds it, so a test must close its own openings before a restart.
        mivo_record_close(RECORD_STORAGE);
        ASSERT_TRUE(mivo_record_destroy(RECORD_STORAGE));
    });
    storage = nullptr;
    mivo_test::LastingSetUp set_up;
    start_service();
}

void StorageTest::run_as(const char* appid, std::function<void()> body) {
    // The thread entry is a plain function pointer and cannot capture, so the body travels through
    // this struct. It lives on the stack, which holds because the thread is joined before run_as()
    // returns.
    struct Context {
        std::function<void()> body;
    } context{std::move(body)};
    run([&] {
        MivoThread* thread = mivo_thread_alloc_ex("AppBody", 16384, [](void* raw) -> int32_t {
            static_cast<Context*>(raw)->body();
            return 0;
        }, &context);
        mivo_thread_set_appid(thread, appid);
        mivo_thread_start(thread);
        mivo_thread_join(thread);
        mivo_thread_free(thread);
    });
}

std::string StorageTest::host_path(const std::string& volume_path) const {
    return board.dir() + "/card" + volume_path;
}

std::string StorageTest::host_file(const std::string& volume_path) const {
    std::ifstream in(host_path(volume_path), std::ios::binary);
    // Tells a file that is not there from an empty one, which gives "".
    if(!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void StorageTest::put_host_file(const std::string& volume_path, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(host_path(volume_path)).parent_path());
    std::ofstream(host_path(volume_path), std::ios::binary) << content;
}

bool StorageTest::host_exists(const std::string& volume_path) const {
    return std::filesystem::exists(host_path(volume_path));
}

void StorageTest::fill_backup_leaving(uint64_t free_clusters) const {
    constexpr uint64_t kClusters = 65536;
    constexpr uint64_t kClusterBytes = 4096;
    // Keeps the subtraction below from wrapping around; at the largest allowed value, 65535, the
    // filler has length 0.
    ASSERT_LT(free_clusters, kClusters);
    int fd = open(host_path("/bkp/filler.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // One cluster is taken from the start, so leaving 2 makes the filler 65533 clusters, or
    // 268423168 bytes. Only the length is set; no data is written.
    EXPECT_EQ(ftruncate(fd, off_t((kClusters - 1 - free_clusters) * kClusterBytes)), 0);
    close(fd);
}

// Returns false for empty content, although the file is then created or emptied.
bool write_file(Storage* storage, const char* path, const std::string& content) {
    return storage_simply_write_entire_file(storage, path, content.data(), content.size());
}

std::string read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string content;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[4096];
        size_t got;
        while((got = storage_file_read(file, buffer, sizeof(buffer))) > 0) content.append(buffer, got);
    } else {
        // A failed open yields the error's description in angle brackets, so a comparison in a
        // test shows the reason.
        content = "<" + std::string(storage_file_get_error_desc(file)) + ">";
    }
    storage_file_free(file);
    return content;
}

} // namespace storage_test
