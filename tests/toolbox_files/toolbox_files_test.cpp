/* The toolbox parts that work on the card: key/value files, the directory walk, paths, file
 * streams and file checksums, checked against the host's own tools where there is one. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_tools.h"
#include "storage.h"
#include "storage_fixture.h"
#include "toolbox/crc32/crc32_file.h"
#include "toolbox/digest/digest_calc.h"
#include "toolbox/dir_walk/dir_walk.h"
#include "toolbox/json_config/json_config.h"
#include "toolbox/path/path_storage.h"
#include "toolbox/stream/file_stream.h"
#include "toolbox_test.h"

/* Fault injection: after `writes_before_failure` more writes through the API, one write moves
 * nothing (a card that stops taking data). Negative: off. */
namespace {
// Shared by the wrapper below and the tests that arm it. With 3, three writes pass while the count
// falls to 0, the fourth returns 0 and sets the value back to -1, and later writes pass again.
int writes_before_failure = -1;
} // namespace

// The linker's --wrap option sends calls of a symbol to __wrap_ plus its name and keeps the
// original reachable as __real_ plus its name. The rest of the name is the mangled form of
// storage_file_write(File*, const void*, unsigned long), so a change to that signature must be
// repeated here. extern "C" keeps the compiler from mangling the names again.
extern "C" size_t __real__Z18storage_file_writeP4FilePKvm(File* file, const void* buffer, size_t size);
extern "C" size_t __wrap__Z18storage_file_writeP4FilePKvm(File* file, const void* buffer, size_t size) {
    // Tested before the countdown, so a start value of 0 fails the very next write. Resetting to
    // -1 limits the fault to one write, and cleanup after it works normally.
    if(writes_before_failure == 0) {
        writes_before_failure = -1;
        return 0;
    }
    if(writes_before_failure > 0) writes_before_failure--;
    return __real__Z18storage_file_writeP4FilePKvm(file, buffer, size);
}

namespace {

using toolbox_test::Text;

class ToolboxFilesTest : public storage_test::StorageTest {};

TEST_F(ToolboxFilesTest, JsonConfigReadsWithDefaultsAndWritesOnFree) {
    // Each row opens a file, reads "level" with a default of 5 and frees the config. A read status
    // of Missing together with the value 5 means that the default was handed out, and it is then
    // also stored in the file.
    const struct {
        const char* name;
        const char* before; /* NULL: no file */
        JsonConfigStatus open;
        int32_t value;
        JsonConfigStatus read;
        // The exact text also shows whether the file was rewritten. A changed config is printed
        // anew with tabs and line breaks, while the "present key" row keeps its original spacing
        // because nothing had to be saved.
        const char* after;
    } cases[] = {
        {"missing key gets the default", "{\"other\": 1}", JsonConfigStatusOk, 5, JsonConfigStatusMissing,
            "{\n\t\"other\":\t1,\n\t\"level\":\t5\n}"},
        {"present key", "{\"level\": 8}", JsonConfigStatusOk, 8, JsonConfigStatusOk, "{\"level\": 8}"},
        {"opening brace only", "{", JsonConfigStatusMissing, 5, JsonConfigStatusMissing, "{\n\t\"level\":\t5\n}"},
        {"no file", nullptr, JsonConfigStatusMissing, 5, JsonConfigStatusMissing, "{\n\t\"level\":\t5\n}"},
        {"wrong kind is replaced, not duplicated", "{\"level\": \"high\", \"x\": 2}", JsonConfigStatusOk, 5,
            JsonConfigStatusMissing, "{\n\t\"level\":\t5,\n\t\"x\":\t2\n}"},
    };
    for(const auto& c : cases) {
        // Removes what the previous row saved, so that the row without a file really starts
        // without one.
        std::remove(host_path("/ext/kv.json").c_str());
        if(c.before) put_host_file("/ext/kv.json", c.before);
        // Start values that no row expects, so a call that leaves its result unset cannot pass
        // unnoticed.
        JsonConfigStatus open = JsonConfigStatusError, read = JsonConfigStatusError, freed = JsonConfigStatusError;
        int32_t value = -1;
        run([&] {
            JsonConfig* config = json_config_alloc();
            open = json_config_open(config, "/ext/kv.json");
            const int32_t fallback = 5;
            read = json_config_read_int(config, "level", &value, &fallback);
            // Freeing is what saves, and its status reports the save. The file is therefore
            // compared only after this call.
            freed = json_config_free(config);
        });
        EXPECT_EQ(open, c.open) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(freed, JsonConfigStatusOk) << c.name;
        EXPECT_EQ(host_file("/ext/kv.json"), c.after) << c.name;
    }
}

TEST_F(ToolboxFilesTest, JsonConfigRefusesTextNestedDeeperThanAReadersStackHolds) {
    // Gives an array nested `levels` deep. The object around it adds one level, so nested(7) makes
    // 8 levels, the deepest accepted, and nested(8) makes 9, which is refused. nested(799) takes
    // only 1598 characters for its 800 levels.
    const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const struct {
        const char* name;
        std::string before;
        // A refused text is reported as Missing, the same as no file, so the read that follows
        // falls back to 5 although the text does contain a level of 8.
        JsonConfigStatus open;
        int32_t value;
    } cases[] = {
        {"800 levels in 1.6 KB", "{\"level\": 8, \"deep\": " + nested(799) + "}", JsonConfigStatusMissing, 5},
        {"as deep as allowed", "{\"level\": 8, \"deep\": " + nested(7) + "}", JsonConfigStatusOk, 8},
        {"one level more", "{\"level\": 8, \"deep\": " + nested(8) + "}", JsonConfigStatusMissing, 5},
    };
    /* The smallest stack among the threads that read key/value files. */
    mivo_test::RunOptions smallest_reader;
    // The limit on nesting is there for the sake of this stack: the deepest accepted text must
    // still be parsed within it. Raising the limit means checking that the second row still runs
    // here.
    smallest_reader.stack_size = 1024;
    for(const auto& c : cases) {
        put_host_file("/ext/kv.json", c.before);
        JsonConfigStatus open = JsonConfigStatusError;
        int32_t value = -1;
        // The run's own result is asserted too, apart from the JSON statuses, so a run that does
        // not end properly stops the test at the row that caused it.
        ASSERT_TRUE(mivo_test::run([&] {
            JsonConfig* config = json_config_alloc();
            open = json_config_open(config, "/ext/kv.json");
            const int32_t fallback = 5;
            json_config_read_int(config, "level", &value, &fallback);
            json_config_free(config);
        }, smallest_reader)) << c.name;
        EXPECT_EQ(open, c.open) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(ToolboxFilesTest, JsonConfigSavesReplaceTheFileWhole) {
    // Returns the status of the free, since that is where the file is written; the write call
    // before it only changes the loaded config.
    const auto save_level = [this](int32_t level) {
        JsonConfigStatus freed = JsonConfigStatusOk;
        run([&] {
            JsonConfig* config = json_config_alloc();
            json_config_open(config, "/ext/kv.json");
            json_config_write_int(config, "level", level);
            freed = json_config_free(config);
        });
        return freed;
    };
    // Passes no default, so a missing key is not filled in and saved. The caller then sees -1
    // instead of a value that hides the loss.
    const auto read_level = [this] {
        int32_t value = -1;
        run([&] {
            JsonConfig* config = json_config_alloc();
            json_config_open(config, "/ext/kv.json");
            json_config_read_int(config, "level", &value, nullptr);
            json_config_free(config);
        });
        return value;
    };

    put_host_file("/ext/kv.json", "{\"level\": 8}");
    // Armed after the file is in place, so the first write of the save is the one that fails.
    writes_before_failure = 0;
    EXPECT_EQ(save_level(9), JsonConfigStatusError);
    EXPECT_EQ(host_file("/ext/kv.json"), "{\"level\": 8}") << "a save that failed half-way keeps the old file";
    // A failed save also removes its temporary file; one left behind would be taken up by the next
    // open.
    EXPECT_FALSE(host_exists("/ext/kv.json.tmp"));

    /* A reset after the new content was complete, before it replaced the file. */
    put_host_file("/ext/kv.json.tmp", "{\"level\": 10}");
    // The main file still says 8 at this point, so 10 can only come from the temporary file, which
    // is complete JSON and therefore replaces the old one.
    EXPECT_EQ(read_level(), 10) << "the next open finishes the save";
    EXPECT_FALSE(host_exists("/ext/kv.json.tmp"));
    /* A reset in the middle of writing it. */
    put_host_file("/ext/kv.json.tmp", "{\"level\": 1");
    // The text lacks its closing brace. Accepting it would give 1; the 10 that the previous step
    // put in the main file has to stay.
    EXPECT_EQ(read_level(), 10) << "half a save is thrown away";
    EXPECT_FALSE(host_exists("/ext/kv.json.tmp"));

    // The injected fault was used up by the first save, so this one runs through and shows that
    // the recoveries left the file usable.
    EXPECT_EQ(save_level(11), JsonConfigStatusOk);
    EXPECT_EQ(read_level(), 11);
}

TEST_F(ToolboxFilesTest, JsonConfigOneShotForms) {
    run([] {
        EXPECT_EQ(json_config_write_single_int("/ext/one.json", "a", 3), JsonConfigStatusOk);
        // The second call must load the file written by the first and add to it: the comparison at
        // the end expects both keys in one object.
        EXPECT_EQ(json_config_write_single_str("/ext/one.json", "b", "x"), JsonConfigStatusOk);
        float number = 0;
        const float fallback = 2.5f;
        EXPECT_EQ(json_config_read_single_number("/ext/one.json", "a", &number, &fallback), JsonConfigStatusOk);
        EXPECT_EQ(number, 3.0f);
        /* The backup volume is read-only: opening for writing fails, so nothing is written and
         * a read still hands out its default. */
        EXPECT_EQ(json_config_write_single_int("/bkp/one.json", "a", 3), JsonConfigStatusError);
        // Cleared so that the 2.5 below can only have been stored by the failing read and is not
        // left from an earlier one.
        number = 0;
        EXPECT_EQ(json_config_read_single_number("/bkp/one.json", "a", &number, &fallback), JsonConfigStatusError);
        EXPECT_EQ(number, 2.5f);
    });
    EXPECT_EQ(host_file("/ext/one.json"), "{\n\t\"a\":\t3,\n\t\"b\":\t\"x\"\n}");
    EXPECT_FALSE(host_exists("/bkp/one.json"));
}

TEST_F(ToolboxFilesTest, RecursiveWalkAndDirectoryCreation) {
    run([this] {
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext/a/b/c"), FSE_OK);
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext/a/b/c/"), FSE_OK) << "existing is fine";
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext"), FSE_OK);
        EXPECT_NE(path_recursive_create_dir(storage, "/bkp/x/y"), FSE_OK) << "read-only volume";
        storage_test::write_file(storage, "/ext/a/f1", "1");
        storage_test::write_file(storage, "/ext/a/b/f2", "22");
        storage_test::write_file(storage, "/ext/a/b/c/f3", "333");
    });
    std::vector<std::string> paths;
    std::vector<std::string> files_only;
    // Starts as an error, so the check for DirWalkLast passes only if the loop ended by reaching
    // the end of the tree.
    DirWalkResult end = DirWalkError;
    run([&] {
        DirWalk* walk = dir_walk_alloc(storage);
        ASSERT_TRUE(dir_walk_open(walk, "/ext/a"));
        Text path;
        FileInfo info;
        DirWalkResult result;
        while((result = dir_walk_read(walk, path, &info)) == DirWalkOK) {
            // Encodes kind and size in the string: folders end in "/", files in ":" and their
            // size, so f3 with three bytes becomes "/ext/a/b/c/f3:3".
            paths.push_back(path.str() + (file_info_is_dir(&info) ? "/" : ":" + std::to_string(info.size)));
        }
        end = result;
        dir_walk_close(walk);

        // The same walk object is closed, given a filter and opened again, which also shows that
        // it can be reused. Returning false keeps an entry from being reported.
        dir_walk_set_filter_cb(walk, [](const char*, FileInfo* info, void*) { return !file_info_is_dir(info); }, nullptr);
        ASSERT_TRUE(dir_walk_open(walk, "/ext/a"));
        while(dir_walk_read(walk, path, nullptr) == DirWalkOK) files_only.push_back(path.str());
        dir_walk_close(walk);
        dir_walk_free(walk);
    });
    EXPECT_EQ(end, DirWalkLast);
    // Directory order is not fixed, so both lists are sorted before they are compared. The folder
    // where the walk starts is not expected among them.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/ext/a/b/", "/ext/a/b/c/", "/ext/a/b/c/f3:3", "/ext/a/b/f2:2", "/ext/a/f1:1"}));
    std::sort(files_only.begin(), files_only.end());
    EXPECT_EQ(files_only, (std::vector<std::string>{"/ext/a/b/c/f3", "/ext/a/b/f2", "/ext/a/f1"}))
        << "the filter hides folders but they are still walked";
}

TEST_F(ToolboxFilesTest, FileStreamSeeksCopiesAndDeletesAndInserts) {
    run([this] {
        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/s.txt", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        stream_write(stream, reinterpret_cast<const uint8_t*>("abcd"), 4);
        // A seek out of range returns false but still moves to the nearest end. In four bytes, 10
        // back from the end gives 0, and 10 from the start gives 4, from where one step back
        // reaches 3.
        EXPECT_FALSE(stream_seek(stream, -10, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_FALSE(stream_seek(stream, 10, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 4u);
        EXPECT_TRUE(stream_seek(stream, -1, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 3u);

        // Empties the stream and its file, so the next write starts at position 0 and "abcd"
        // leaves no trace.
        stream_clean(stream);
        stream_write(stream, reinterpret_cast<const uint8_t*>("abcdef"), 6);
        ASSERT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        // Called at the point of insertion with the stream to write to. Its result says whether
        // all three bytes were written; the context is not needed.
        const auto insert_xyz = [](Stream* target, const void*) {
            return stream_write(target, reinterpret_cast<const uint8_t*>("XYZ"), 3) == 3;
        };
        // At position 2 of "abcdef" the two bytes "cd" go and "XYZ" comes in, giving "abXYZef".
        // The position ends at 2 + 3 = 5.
        ASSERT_TRUE(stream_delete_and_insert(stream, 2, insert_xyz, nullptr));
        EXPECT_EQ(stream_tell(stream), 5u) << "right after the inserted text";
        // One before the end of seven bytes is position 6, so the request to delete 100 bytes
        // removes just the "f" and leaves "abXYZe".
        ASSERT_TRUE(stream_seek(stream, -1, StreamOffsetFromEnd));
        ASSERT_TRUE(stream_delete_and_insert(stream, 100, nullptr, nullptr)) << "deletes up to the end only";
        stream_free(stream);
    });
    EXPECT_EQ(host_file("/ext/s.txt"), "abXYZe");
    // The scratch file used for the rewrite is gone after a success; the next test covers the case
    // where it must stay.
    EXPECT_FALSE(host_exists("/ext/.scratch.pad"));

    const std::vector<uint8_t> data = host_tools::sample_bytes(1300, 4);
    size_t copied = 0;
    run([&] {
        storage_test::write_file(storage, "/ext/src.bin", std::string(data.begin(), data.end()));
        Stream* from = file_stream_alloc(storage);
        Stream* to = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(from, "/ext/src.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(file_stream_open(to, "/ext/dst.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        copied = stream_copy_full(from, to);
        // Both streams are freed before the host reads the copy, so the comparison sees the
        // finished file.
        stream_free(from);
        stream_free(to);
    });
    EXPECT_EQ(copied, 1300u);
    EXPECT_EQ(host_file("/ext/dst.bin"), std::string(data.begin(), data.end()));
}

TEST_F(ToolboxFilesTest, AFailedRewriteKeepsTheScratchCopy) {
    put_host_file("/ext/s.txt", "abcdef");
    bool ok = true;
    mivo_test::LogCapture log;
    run([&] {
        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/s.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        /* Three writes fill the scratch file (head, insert, tail); the fourth copies it back. */
        writes_before_failure = 3;
        ok = stream_delete_and_insert(stream, 2, [](Stream* target, const void*) {
            return stream_write(target, reinterpret_cast<const uint8_t*>("XYZ"), 3) == 3;
        }, nullptr);
        // Switches the fault off in case the rewrite made fewer writes than expected, so that it
        // cannot strike a later write or another test.
        writes_before_failure = -1;
        stream_free(stream);
    });
    EXPECT_FALSE(ok);
    // Only the scratch copy is compared. The copy back was interrupted, so the content of s.txt
    // itself is not something to rely on here.
    EXPECT_EQ(host_file("/ext/.scratch.pad"), "abXYZef") << "the complete new content survives";
    EXPECT_NE(log.text().find("the complete content is kept in \"/ext/.scratch.pad\""), std::string::npos) << log.text();
}

TEST_F(ToolboxFilesTest, ChecksumsAgreeWithTheHostTools) {
    // 100017 bytes are 195 blocks of 512 and a rest of 177, so the calculation has to deal with a
    // partly filled last read. The progress checks below use the same numbers.
    const std::vector<uint8_t> data = host_tools::sample_bytes(100000 + 17, 8);
    host_tools::write_file(host_path("/ext/sum.bin"), data);
    host_tools::write_file(host_path("/ext/empty.bin"), std::vector<uint8_t>{});
    const std::string file = host_path("/ext/sum.bin");
    // The tools print the digest first and the file name after it, so only the hex digits are
    // kept: 32 for MD5, 64 for SHA-256 and 8 for CRC-32.
    const std::string md5 = host_tools::run("md5sum '" + file + "'").substr(0, 32);
    const std::string sha = host_tools::run("sha256sum '" + file + "'").substr(0, 64);
    const std::string crc = host_tools::run("python3 -c 'import sys, zlib; print(\"%08x\" % zlib.crc32(open(sys.argv[1], \"rb\").read()))' '" + file + "'").substr(0, 8);

    run([&] {
        File* handle = storage_file_alloc(storage);
        Text text;
        FS_Error error = FSE_INTERNAL;
        ASSERT_TRUE(md5_string_calc_file(handle, "/ext/sum.bin", text, &error));
        EXPECT_EQ(text.str(), md5);
        EXPECT_EQ(error, FSE_OK);
        ASSERT_TRUE(sha256_string_calc_file(handle, "/ext/sum.bin", text, nullptr));
        EXPECT_EQ(text.str(), sha);
        ASSERT_TRUE(sha256_string_calc_file(handle, "/ext/empty.bin", text, nullptr));
        EXPECT_EQ(text.str(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_FALSE(md5_string_calc_file(handle, "/ext/none.bin", text, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);

        ASSERT_TRUE(storage_file_open(handle, "/ext/sum.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Moves away from the start on purpose: the checksum must cover the whole file, so the
        // calculation has to go back to the beginning itself.
        storage_file_seek(handle, 1000, true);
        std::vector<uint8_t> progress;
        uint32_t value = 0;
        // Takes an open file, unlike the digest calls above, which get a path. The progress
        // callback is a plain function, so the vector is reached through its context.
        ASSERT_TRUE(crc32_calc_file(handle, [](uint8_t percent, void* context) {
            static_cast<std::vector<uint8_t>*>(context)->push_back(percent);
        }, &progress, &value));
        // Eight hex digits and the terminating zero. The zero padding matches the format used by
        // the Python command.
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08x", value);
        EXPECT_EQ(hex, crc) << "from the start, whatever the position";
        // Must be a fatal check, because back() on an empty vector below is undefined.
        ASSERT_FALSE(progress.empty());
        // The integer division gives 195: one report for each full block and none for the last 177
        // bytes.
        EXPECT_EQ(progress.size(), 100017u / 512);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // The last full block ends at 99840 of 100017 bytes, which is 99.8 percent and is cut to
        // 99. With 195 reports values repeat, so the order check allows equal neighbours.
        EXPECT_EQ(progress.back(), 99);
        storage_file_free(handle);
    });
}

} // namespace
