/* The storage service's request rules: open rules, close events, aliases, the read-only backup
 * volume, handles, chunked transfers, paths, timestamps and the shutdown gate. */
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "card/card.h"
#include "datetime/datetime.h"
#include "mivo_hal_rtc.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Exercises the rules that the storage service applies to requests, from the view of the apps that
// send them. Most tests send requests from inside run() or run_as() and then look at the host's
// files, so that an answer and its real effect are both checked. Where one request must wait for
// another, the second runs as a spawned job while the test moves time on and then closes the first
// handle. Handles that outlive one body are therefore declared outside it. The shutdown test ends
// with a request that never returns.
class StorageServiceTest : public StorageTest {};

// The kinds of open that are set against each other on one path. Truncate asks for read access
// only, yet it empties the file, so it must count as a writer.
enum class Mode { Read, Write, ReadWrite, Truncate, Dir };

const char* mode_name(Mode mode) {
    switch(mode) {
    case Mode::Read:
        return "read";
    case Mode::Write:
        return "write";
    case Mode::ReadWrite:
        return "read-write";
    case Mode::Truncate:
        return "read with create-always";
    case Mode::Dir:
        return "directory";
    }
    return "?";
}

// Apart from Truncate, these modes use an existing path and create nothing. Dir goes through the
// directory call, which fails on a file; callers that only care about the hold on the path ignore
// the result.
bool open_with(File* file, const char* path, Mode mode) {
    switch(mode) {
    case Mode::Read:
        return storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    case Mode::Write:
        return storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_EXISTING);
    case Mode::ReadWrite:
        return storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    case Mode::Truncate:
        return storage_file_open(file, path, FSAM_READ, FSOM_CREATE_ALWAYS);
    case Mode::Dir:
        return storage_dir_open(file, path);
    }
    return false;
}

void set_rtc(uint64_t timestamp) {
    DateTimeMs time = {datetime_timestamp_to_datetime(timestamp), 0};
    mivo_hal_rtc_set_datetime(&time);
}

// The zeroed status makes a file that cannot be read count as time 0 instead of leftover memory.
uint64_t host_mtime(const std::string& path) {
    struct stat status{};
    stat(path.c_str(), &status);
    return uint64_t(status.st_mtim.tv_sec);
}

/* A second open of the same path (here in other letter case) waits while the first handle holds
 * it in a conflicting mode, and goes ahead as soon as that handle closes. Only readers share. The
 * rule is about paths: a handle holds its path even when the library could not open it (a
 * directory handle on a file here). */
TEST_F(StorageServiceTest, OnlyReadersShareAPathAndAWaitingOpenGoesAheadAtTheClose) {
    put_host_file("/ext/shared.txt", "content");
    const Mode modes[] = {Mode::Read, Mode::Write, Mode::ReadWrite, Mode::Truncate, Mode::Dir};
    for(Mode first : modes) {
        for(Mode second : modes) {
            SCOPED_TRACE(std::string(mode_name(first)) + " then " + mode_name(second));
            File* holder = nullptr;
            run([&] {
                holder = storage_file_alloc(storage);
                // The result is left unchecked because a directory open on this file fails and
                // must still hold the path.
                open_with(holder, "/ext/shared.txt", first);
            });
            mivo_test::Job waiter = mivo_test::spawn([&] {
                File* file = storage_file_alloc(storage);
                // The "./" segment and the trailing dot go away in the normal form, so this names
                // the same file as the holder's path.
                open_with(file, "/ext/./SHARED.txt.", second);
                storage_file_free(file);
            });
            // Gives the second open time to finish if it can. After that, still waiting means that
            // it is blocked and not merely slow.
            mivo_test::advance(100);
            bool shared = first == Mode::Read && second == Mode::Read;
            EXPECT_EQ(waiter.done(), shared);
            // Freeing the handle also closes it, which is what lets the waiting open go on.
            run([&] { storage_file_free(holder); });
            EXPECT_TRUE(waiter.wait(100));
            /* The truncating opens emptied it. */
            put_host_file("/ext/shared.txt", "content");
        }
    }
}

/* The bounded opens: a conflict refused within the limit, or taken when the close comes first. */
TEST_F(StorageServiceTest, ABoundedOpenWaitsNoLongerThanItsLimit) {
    put_host_file("/ext/held.txt", "content");
    const struct {
        const char* name;
        bool dir;
        uint32_t limit_ms;
        uint32_t close_after_ms; /* when the holder lets go */
        bool opened;
    } cases[] = {
        {"at once, held", false, 0, 500, false},
        {"within 50 ms, held for 500", false, 50, 500, false},
        {"within 500 ms, held for 50", false, 500, 50, true},
        {"a folder within 50 ms, held for 500", true, 50, 500, false},
    };
    // With a limit of 50 ms and a holder that stays for 500, the open gives up long before the
    // close. With 500 and 50 the close comes first and the open succeeds. A limit of 0 refuses a
    // held path without waiting.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* path = c.dir ? "/ext" : "/ext/held.txt";
        File* holder = nullptr;
        run([&] {
            holder = storage_file_alloc(storage);
            ASSERT_TRUE(c.dir ? storage_dir_open(holder, path) : storage_file_open(holder, path, FSAM_WRITE, FSOM_OPEN_EXISTING));
        });
        bool opened = false;
        FS_Error error = FSE_OK;
        uint32_t waited = 0;
        mivo_test::Job opener = mivo_test::spawn([&] {
            File* file = storage_file_alloc(storage);
            const uint32_t start = mivo_get_tick();
            opened = c.dir ? storage_dir_open_within(file, path, c.limit_ms)
                           : storage_file_open_within(file, path, FSAM_READ, FSOM_OPEN_EXISTING, c.limit_ms);
            waited = mivo_get_tick() - start;
            // Read before the handle is freed, since the error is kept with the handle.
            error = storage_file_get_error(file);
            storage_file_free(file);
        });
        mivo_test::advance(c.close_after_ms);
        run([&] { storage_file_free(holder); });
        ASSERT_TRUE(opener.wait(1000));
        EXPECT_EQ(opened, c.opened);
        if(!c.opened) {
            EXPECT_EQ(error, FSE_ALREADY_OPEN);
            // Ten ticks of slack cover the scheduling around the call; the refusal itself must not
            // come noticeably later than the limit.
            EXPECT_LE(waited, c.limit_ms + 10);
        } else {
            // A successful open cannot come before the holder's close, so its wait is at least
            // that long.
            EXPECT_GE(waited, c.close_after_ms);
        }
    }
}

TEST_F(StorageServiceTest, AnOpenPathCannotBeRemovedUntilItIsClosed) {
    run([this] {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/dir"), FSE_OK);
        ASSERT_TRUE(write_file(storage, "/ext/file.txt", "x"));
        File* dir = storage_file_alloc(storage);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
        ASSERT_TRUE(storage_file_open(file, "/ext/file.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // Unlike an open, a removal does not wait for the holder but answers at once. This matters
        // here, because the same thread holds both handles and could never close them while
        // waiting.
        EXPECT_EQ(storage_common_remove(storage, "/ext/DIR"), FSE_ALREADY_OPEN);
        EXPECT_EQ(storage_common_remove(storage, "/ext/File.txt"), FSE_ALREADY_OPEN);
        storage_file_free(dir);
        storage_file_free(file);
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/file.txt"), FSE_OK);
    });
    EXPECT_FALSE(host_exists("/ext/dir"));
    EXPECT_FALSE(host_exists("/ext/file.txt"));
}

// Collects event types in the order they are published. record() is static so that it can serve as
// a plain callback, with the log passed as its context, and the lock covers a publisher on another
// thread.
struct EventLog {
    std::mutex lock;
    std::vector<StorageEventType> events;
    static void record(const void* message, void* context) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard guard(log->lock);
        log->events.push_back(static_cast<const StorageEvent*>(message)->type);
    }
};

TEST_F(StorageServiceTest, EveryCloseOfAnOpenHandlePublishesOneEventEvenWhenTheLibraryFails) {
    EventLog log;
    run([&] {
        MivoPubSubSubscription* subscription =
            mivo_pubsub_subscribe(storage_get_pubsub(storage), EventLog::record, &log);
        // The helper opens and closes a handle of its own, which accounts for the first event.
        ASSERT_TRUE(write_file(storage, "/ext/a.txt", "a"));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(file, "/ext"));
        EXPECT_TRUE(storage_dir_close(file));

        /* Never opened: nothing to close, nothing published. */
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);

        /* A format invalidates the open file: its close fails, but it still ends the entry. */
        ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
        ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        // The failed close still counts: it publishes an event and gives up the path, so the new
        // open below neither waits nor is refused.
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_FALSE(storage_file_is_open(file));
        // FSOM_CREATE_NEW works because the format removed the old file.
        EXPECT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        storage_file_free(file);
        // The subscription points at the log on this test's stack, so it has to end before the log
        // does.
        mivo_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    });
    // In order: the close inside write_file(), the directory, the close that failed after the
    // format, and the final free. The close of the handle that was not open adds nothing.
    std::vector<StorageEventType> expected = {StorageEventTypeFileClose, StorageEventTypeDirClose,
        StorageEventTypeFileClose, StorageEventTypeFileClose};
    EXPECT_EQ(log.events, expected);
}

TEST_F(StorageServiceTest, DataAndAssetsAreTheCallingAppsOwnFolders) {
    run_as("clock", [this] {
        EXPECT_TRUE(write_file(storage, "/data/settings.json", "clock"));
        EXPECT_EQ(read_file(storage, "/data/settings.json"), "clock");
    });
    // The same path as before, now from another app: it must reach another file and leave the
    // first app's content alone.
    run_as("zolt", [this] {
        EXPECT_TRUE(write_file(storage, "/data/settings.json", "zolt"));
        EXPECT_EQ(read_file(storage, "/data/settings.json"), "zolt");
    });
    /* A kernel task that is no MivoThread is "system". */
    ASSERT_TRUE(mivo_test::run_on_kernel_task([this] {
        EXPECT_TRUE(write_file(storage, "/data/settings.json", "system"));
    }));
    // The host paths show where each app's "/data" really lies, which reading back through the
    // alias could not.
    EXPECT_EQ(host_file("/ext/apps_data/clock/settings.json"), "clock");
    EXPECT_EQ(host_file("/ext/apps_data/zolt/settings.json"), "zolt");
    EXPECT_EQ(host_file("/ext/apps_data/system/settings.json"), "system");

    put_host_file("/ext/apps_assets/clock/face.image", "face");
    run_as("clock", [this] {
        EXPECT_EQ(read_file(storage, "/assets/face.image"), "face");
        /* "/database" is a path of its own, on no volume. */
        EXPECT_EQ(storage_common_mkdir(storage, "/database"), FSE_INVALID_NAME);
    });
}

TEST_F(StorageServiceTest, OnlyCreatingRequestsMakeTheAppsDataFolder) {
    run_as("fresh", [this] {
        // Looking for a file and removing one must not create the folder as a side effect; both
        // just report that nothing is there.
        EXPECT_EQ(storage_common_stat(storage, "/data/x", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_remove(storage, "/data/x"), FSE_NOT_EXIST);
    });
    EXPECT_FALSE(host_exists("/ext/apps_data/fresh"));
    // One request makes two levels: the app's own folder, which was missing, and "sub" within it.
    run_as("fresh", [this] { EXPECT_EQ(storage_common_mkdir(storage, "/data/sub"), FSE_OK); });
    EXPECT_TRUE(host_exists("/ext/apps_data/fresh/sub"));
    run_as("other", [this] {
        MivoString* path = mivo_string_alloc_set_str("/data//settings.json");
        // Rewrites the caller's string, with the doubled separator cleaned up, and makes the app's
        // folder even though no file is opened.
        storage_common_resolve_path_and_ensure_app_directory(storage, path);
        EXPECT_STREQ(mivo_string_get_cstr(path), "/ext/apps_data/other/settings.json");
        mivo_string_free(path);
    });
    EXPECT_TRUE(host_exists("/ext/apps_data/other"));
}

// Each request in the table must be refused for the lock alone, so "/bkp/kept.txt" and the copy's
// source exist beforehand. The opens show that the access mode is not enough to judge by: reading
// with an open mode that would create or empty a file is refused too. Repartitioning names the
// root, but it would wipe the backup volume as well.
TEST_F(StorageServiceTest, TheBackupVolumeRefusesEveryWritingRequest) {
    put_host_file("/bkp/kept.txt", "kept");
    struct Case {
        const char* name;
        std::function<FS_Error(Storage*)> request;
    };
    // Gives the error of an open on a handle of its own, fetched before the handle is freed.
    auto open_error = [](Storage* storage, const char* path, FS_AccessMode access, FS_OpenMode mode) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, path, access, mode);
        FS_Error error = storage_file_get_error(file);
        storage_file_free(file);
        return error;
    };
    const Case cases[] = {
        {"open for writing", [&](Storage* s) { return open_error(s, "/bkp/new.txt", FSAM_WRITE, FSOM_OPEN_ALWAYS); }},
        {"open to truncate", [&](Storage* s) { return open_error(s, "/bkp/kept.txt", FSAM_READ, FSOM_CREATE_ALWAYS); }},
        {"open to create", [&](Storage* s) { return open_error(s, "/bkp/new.txt", FSAM_READ, FSOM_OPEN_ALWAYS); }},
        {"open new", [&](Storage* s) { return open_error(s, "/bkp/new.txt", FSAM_READ, FSOM_CREATE_NEW); }},
        {"mkdir", [](Storage* s) { return storage_common_mkdir(s, "/bkp/dir"); }},
        {"remove", [](Storage* s) { return storage_common_remove(s, "/bkp/kept.txt"); }},
        {"rename", [](Storage* s) { return storage_common_rename(s, "/bkp/kept.txt", "/bkp/moved.txt"); }},
        {"copy into", [](Storage* s) { return storage_common_copy(s, "/ext/source.txt", "/bkp/copy.txt"); }},
        {"format", [](Storage* s) { return storage_sd_format(s, "/bkp"); }},
        {"unmount", [](Storage* s) { return storage_sd_unmount(s, "/bkp"); }},
        {"mount", [](Storage* s) { return storage_sd_mount(s, "/bkp"); }},
        {"make filesystem", [](Storage* s) { return storage_sd_make_filesystem(s, "/"); }},
    };
    run([&] {
        ASSERT_TRUE(write_file(storage, "/ext/source.txt", "source"));
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.request(storage), FSE_DENIED);
        }
        /* Reading an existing file, also with "open always", is no change. */
        EXPECT_EQ(read_file(storage, "/bkp/kept.txt"), "kept");
        // "Open always" is judged by what it would do: here the file exists and nothing is
        // created, whereas the same mode on the missing "/bkp/new.txt" is refused.
        EXPECT_EQ(open_error(storage, "/bkp/kept.txt", FSAM_READ, FSOM_OPEN_ALWAYS), FSE_OK);
        bool read_only = false;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);

        /* A handle opened while unlocked cannot write once locked again. */
        storage_backup_set_readonly(storage, false);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/bkp/kept.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        // The lock is set while the handle is open for writing, so the right to write has to be
        // checked at each request and not just at the open.
        storage_backup_set_readonly(storage, true);
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_FALSE(storage_file_truncate(file));
        EXPECT_FALSE(storage_file_sync(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);

        // Unlocked again, the volume takes the same mkdir that was refused above, so the refusals
        // came from the lock.
        storage_backup_set_readonly(storage, false);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_OK);
    });
    // The host shows that the refused requests left no partial result, such as an empty new file
    // or a started copy.
    EXPECT_EQ(host_file("/bkp/kept.txt"), "kept");
    EXPECT_FALSE(host_exists("/bkp/new.txt"));
    EXPECT_FALSE(host_exists("/bkp/copy.txt"));
    EXPECT_TRUE(host_exists("/bkp/dir"));
}

TEST_F(StorageServiceTest, ARefusedOpenLeavesAHandleThatClosesNothingElse) {
    File* refused = nullptr;
    run([&] {
        refused = storage_file_alloc(storage);
        /* The handle had an entry once: its old identity must not come back. */
        ASSERT_TRUE(storage_file_open(refused, "/ext/mine.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        ASSERT_TRUE(storage_file_close(refused));
    });
    File* theirs = nullptr;
    // Opened after the other handle was closed, so that an identity given out again could make the
    // two handles be mistaken for each other.
    run([&] {
        theirs = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(theirs, "/ext/theirs.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    });
    run([&] {
        EXPECT_FALSE(storage_file_open(refused, "/bkp/denied.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(refused), FSE_DENIED);
        // A refused open still leaves the handle marked as open. The close that follows reports
        // failure, as there is no entry to end, but it does clear the mark.
        EXPECT_TRUE(storage_file_is_open(refused));
        EXPECT_FALSE(storage_file_close(refused));
        EXPECT_FALSE(storage_file_is_open(refused));
        storage_file_free(refused);
    });
    run([&] {
        // Had the refused handle's close ended this file's entry, the write would fail.
        EXPECT_EQ(storage_file_write(theirs, "still mine", 10), 10u);
        storage_file_free(theirs);
    });
    EXPECT_EQ(host_file("/ext/theirs.txt"), "still mine");
}

TEST_F(StorageServiceTest, AHandleOfTheOtherKindIsAnInvalidParameter) {
    run([this] {
        ASSERT_TRUE(write_file(storage, "/ext/f.txt", "f"));
        File* dir = storage_file_alloc(storage);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        ASSERT_TRUE(storage_file_open(file, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        char buffer[8];
        // A wrong kind of handle gives zero bytes and an error on the handle, and it stays usable:
        // both are freed normally below.
        EXPECT_EQ(storage_file_read(dir, buffer, sizeof(buffer)), 0u);
        EXPECT_EQ(storage_file_get_error(dir), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_dir_read(file, nullptr, buffer, sizeof(buffer)));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        storage_file_free(dir);
        storage_file_free(file);
    });
}

TEST_F(StorageServiceTest, LargeTransfersGoInRequestsOfAtMost65535Bytes) {
    std::string content(200000, '\0');
    // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one, so byte 0
    // is 0 and byte 256 is 1. A chunk of 65,535 bytes put in the wrong place therefore shows up in
    // the comparison.
    for(size_t i = 0; i < content.size(); i++) content[i] = char(i * 7 + i / 256);
    put_host_file("/ext/big.bin", content);
    put_host_file("/ext/shorter.bin", content.substr(0, 150000));
    run([&] {
        File* file = storage_file_alloc(storage);
        std::string buffer(200000, '\0');
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Counted from after the open, so that only the card operations of the transfer are
        // included.
        uint64_t before = sim_card_operation_count();
        EXPECT_EQ(storage_file_read(file, buffer.data(), buffer.size()), 200000u);
        EXPECT_EQ(sim_card_operation_count() - before, 4u) << "65,535 x 3 + 3,395";
        // Compared as a plain condition, so that a failure does not print 200,000 bytes.
        EXPECT_TRUE(buffer == content);
        EXPECT_TRUE(storage_file_eof(file));

        /* The end of the file stops it early with what was read. */
        ASSERT_TRUE(storage_file_open(file, "/ext/shorter.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        before = sim_card_operation_count();
        EXPECT_EQ(storage_file_read(file, buffer.data(), buffer.size()), 150000u);
        // Two full requests bring 131,070 bytes and the third only 18,930. That short answer marks
        // the end, so no fourth request is sent.
        EXPECT_EQ(sim_card_operation_count() - before, 3u);

        ASSERT_TRUE(storage_file_open(file, "/ext/copy.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        before = sim_card_operation_count();
        EXPECT_EQ(storage_file_write(file, content.data(), content.size()), 200000u);
        EXPECT_EQ(sim_card_operation_count() - before, 4u);
        EXPECT_EQ(storage_file_size(file), 200000u);
        storage_file_free(file);
    });
    EXPECT_TRUE(host_file("/ext/copy.bin") == content);
}

TEST_F(StorageServiceTest, FilesSeekTellTruncateAndAppend) {
    run([this] {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/f.txt", FSAM_READ_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, "0123456789", 10), 10u);
        // The last argument chooses the origin: 4 from the start, then 2 more from there, gives 6.
        // Truncating cuts at that position and leaves "012345".
        EXPECT_TRUE(storage_file_seek(file, 4, true));
        EXPECT_TRUE(storage_file_seek(file, 2, false));
        EXPECT_EQ(storage_file_tell(file), 6u);
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 6u);
        EXPECT_TRUE(storage_file_eof(file));
        // The handle is opened again without a close. Its own hold on the path must end with that,
        // or this open would wait for itself.
        ASSERT_TRUE(storage_file_open(file, "/ext/f.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        // Appending starts at the end of the shortened file, so "ab" follows the "5".
        EXPECT_EQ(storage_file_tell(file), 6u);
        EXPECT_EQ(storage_file_write(file, "ab", 2), 2u);
        storage_file_free(file);
    });
    EXPECT_EQ(host_file("/ext/f.txt"), "012345ab");
}

TEST_F(StorageServiceTest, PathsFromOutsideStayInsideTheirVolumeAndHoldOnlyFatNames) {
    const struct {
        const char* path;
        FS_Error error;
        const char* host; /* where the file lands, or NULL */
    } cases[] = {
        {"/ext/sub/../up.txt", FSE_OK, "/ext/up.txt"},
        {"\\ext\\sub\\back.txt", FSE_OK, "/ext/sub/back.txt"},
        {"/ext//sub///double.txt", FSE_OK, "/ext/sub/double.txt"},
        {"/ext/dots...", FSE_OK, "/ext/dots"},
        {"/ext/../bkp/escape.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/sub/../../bkp/escape.txt", FSE_INVALID_NAME, nullptr},
        {"/data/../../bkp/escape.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/star*.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/colon:.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/question?.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/pipe|.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/control\x01.txt", FSE_INVALID_NAME, nullptr},
        {"/ext/missing/file.txt", FSE_NOT_EXIST, nullptr},
        {"/exta/file.txt", FSE_INVALID_NAME, nullptr},
        {"/file.txt", FSE_INVALID_NAME, nullptr},
        {"relative.txt", FSE_INVALID_NAME, nullptr},
        {"/ext", FSE_INVALID_NAME, nullptr},
    };
    std::string long_name = "/ext/" + std::string(256, 'n');
    run([&] {
        // The folder must exist for the paths that end in it; a missing parent is an error of its
        // own, FSE_NOT_EXIST, as one case shows.
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/sub"), FSE_OK);
        // Paths are brought to normal form first, so "/ext/sub/../up.txt" lands directly in the
        // volume and "dots..." loses its dots. "/data/../../bkp/escape.txt" is refused as it was
        // written, before the alias could lend it more folders to climb out of.
        for(const auto& c : cases) {
            SCOPED_TRACE(c.path);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, c.path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
            EXPECT_EQ(storage_file_get_error(file), c.error);
            storage_file_free(file);
        }
        EXPECT_EQ(storage_common_mkdir(storage, long_name.c_str()), FSE_INVALID_NAME);
        // 260 characters less the five of "/ext/" leave a name of 255, the longest one accepted;
        // the 256 above are one too many.
        EXPECT_EQ(storage_common_mkdir(storage, long_name.substr(0, 260).c_str()), FSE_OK);
    });
    for(const auto& c : cases) {
        if(c.host) {
            EXPECT_TRUE(host_exists(c.host)) << c.path;
        }
    }
    // None of the climbing paths may have reached the other volume, whatever error they returned.
    EXPECT_FALSE(host_exists("/bkp/escape.txt"));
}

TEST_F(StorageServiceTest, NamesIgnoreLetterCaseButKeepTheirOwn) {
    run([this] {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/Photos"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/PHOTOS"), FSE_EXIST);
        ASSERT_TRUE(write_file(storage, "/ext/photos/Cat.png", "cat"));
        // Writes to the existing "Cat.png" and makes no second file. The entry keeps the letter
        // case it was created with, as the listing below and the host file show.
        EXPECT_TRUE(write_file(storage, "/ext/PHOTOS/CAT.PNG", "CAT"));
        // A trailing separator makes no difference to the comparison, just as letter case does
        // not.
        EXPECT_TRUE(storage_common_equivalent_path(storage, "/ext/photos/cat.png", "/ext/Photos/CAT.png/"));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/photos/cat.png", "/bkp/photos/cat.png"));
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/photos"));
        char name[32];
        FileInfo info;
        ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_STREQ(name, "Cat.png");
        EXPECT_EQ(info.size, 3u);
        // The end of the directory comes as a failed read with FSE_NOT_EXIST, so a caller has to
        // look at the error to tell it from a real failure.
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        /* A name longer than the buffer is cut and terminated. */
        ASSERT_TRUE(storage_dir_rewind(dir));
        // Four bytes hold three letters and the terminator, so "Cat.png" becomes "Cat". The file
        // information may be left out.
        ASSERT_TRUE(storage_dir_read(dir, nullptr, name, 4));
        EXPECT_STREQ(name, "Cat");
        storage_file_free(dir);
    });
    EXPECT_EQ(host_file("/ext/Photos/Cat.png"), "CAT");
}

TEST_F(StorageServiceTest, TimestampsComeFromTheRealTimeClock) {
    constexpr uint64_t kCreated = 1900000000;
    constexpr uint64_t kWritten = 1900000500;
    uint32_t backup_before = 0;
    run([&] {
        // Taken before the clock is moved, to show later that work on the external volume leaves
        // the backup volume's time alone.
        ASSERT_EQ(storage_common_timestamp(storage, "/bkp", &backup_before), FSE_OK);
        set_rtc(kCreated);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/stamped.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        // The clock moves between the open and the write, so the file's time tells which of the
        // two set it.
        set_rtc(kWritten);
        EXPECT_EQ(storage_file_write(file, "now", 3), 3u);
        storage_file_free(file);
        uint32_t external = 0;
        uint32_t backup = 0;
        EXPECT_EQ(storage_common_timestamp(storage, "/ext/anything", &external), FSE_OK);
        EXPECT_EQ(storage_common_timestamp(storage, "/bkp", &backup), FSE_OK);
        EXPECT_GE(external, kWritten);
        // The clock keeps running during the test, so one second more is accepted.
        EXPECT_LE(external, kWritten + 1);
        EXPECT_EQ(backup, backup_before);
    });
    uint64_t mtime = host_mtime(host_path("/ext/stamped.txt"));
    EXPECT_GE(mtime, kWritten);
    EXPECT_LE(mtime, kWritten + 1);
}

TEST_F(StorageServiceTest, ShutdownSyncsWrittenFilesAndThenEveryRequestWaits) {
    constexpr uint64_t kCreated = 1900000000;
    constexpr uint64_t kWritten = 1900000777;
    File* writer = nullptr;
    run([&] {
        set_rtc(kCreated);
        writer = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(writer, "/ext/log.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        set_rtc(kWritten);
        ASSERT_EQ(storage_file_write(writer, "last words", 10), 10u);
    });
    /* Written but neither synced nor closed: the entry still has the time of its creation. */
    EXPECT_LT(host_mtime(host_path("/ext/log.txt")), kWritten);
    // Starts only now, so that the message found below belongs to this shutdown.
    mivo_test::LogCapture log;
    run([&] { storage_common_shutdown(storage); });
    EXPECT_NE(log.text().find("[StorageProcessing] \x1b[0mStorage shutdown done"), std::string::npos) << log.text();
    // The writer is still open, so the newer time can only have come from the shutdown syncing the
    // file.
    EXPECT_GE(host_mtime(host_path("/ext/log.txt")), kWritten);
    EXPECT_EQ(host_file("/ext/log.txt"), "last words");

    // The writer is not freed either: closing it would be one more request that never returns.
    mivo_test::allow_heap_growth("a request after the shutdown waits for ever, with its thread");
    mivo_test::Job late = mivo_test::spawn([&] { storage_common_stat(storage, "/ext/log.txt", nullptr); });
    // Ten seconds of test time without an answer count as waiting for ever; a request that was
    // merely refused would have returned by then.
    mivo_test::advance(10000);
    EXPECT_FALSE(late.done());
}

} // namespace
