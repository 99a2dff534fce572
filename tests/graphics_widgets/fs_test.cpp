/*
 * The file-system driver registry: drive letters, the default letter, seeking, the read cache and
 * directory listing.
 */
#include "graphics/fs.h"
#include "graphics/mem.h"
#include "ram_drive.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    // Since 7 is odd, the values do not repeat within 256 bytes, so in these short files a byte
    // identifies its position: byte 5 is 38, byte 8 is 59 and byte 150 is 1053 mod 256 = 29.
    for(size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from an empty registry, which the tests on letters and readiness depend on, and
        // takes the block count before any driver is registered.
        lv_fs_deinit();
        blocks_before_ = lv_mem_get_block_count();
    }
    void TearDown() override {
        lv_fs_deinit();
        EXPECT_EQ(lv_mem_get_block_count(), blocks_before_) << "the file layer leaked";
    }
    size_t blocks_before_ = 0;
};

struct LetterCase {
    const char* path;
    lv_fs_res_t result;
    char drive;               /* which drive the open reached, 0 for none */
    const char* driver_path;  /* what that drive saw */
};

TEST_F(FsTest, PathsReachTheDriverOfTheirLetterOrTheDefault) {
    RamDrive c('C', 0), d('D', 0);
    c.install();
    d.install();
    // The same path holds different text on each drive, so the bytes read back show which drive
    // answered.
    c.put("/ext/a.font", "c file");
    d.put("/ext/a.font", "d file");
    const LetterCase cases[] = {
        {"/ext/a.font", LV_FS_RES_OK, 'C', "/ext/a.font"},    /* no letter: the default drive, path whole */
        {"C:/ext/a.font", LV_FS_RES_OK, 'C', "/ext/a.font"},
        {"D:/ext/a.font", LV_FS_RES_OK, 'D', "/ext/a.font"},
        {"E:/ext/a.font", LV_FS_RES_NOT_EX, 0, ""},         /* a capital letter without a driver */
        {"c:/ext/a.font", LV_FS_RES_UNKNOWN, 'C', "c:/ext/a.font"}, /* not a drive letter: a default-drive path */
        {"C:/ext/missing.font", LV_FS_RES_UNKNOWN, 'C', "/ext/missing.font"},
    };
    for(const LetterCase& tc : cases) {
        SCOPED_TRACE(tc.path);
        // Cleared for every case, or a path left from the previous open could satisfy the check.
        c.last_path.clear();
        d.last_path.clear();
        lv_fs_file_t file;
        // The two failures differ: without a driver for the letter the result is NOT_EX, while a
        // driver that cannot open the path gives UNKNOWN, even if the file is merely missing.
        EXPECT_EQ(lv_fs_open(&file, tc.path, LV_FS_MODE_RD), tc.result);
        const std::string& seen = tc.drive == 'D' ? d.last_path : c.last_path;
        EXPECT_EQ(seen, tc.driver_path);
        // With no drive expected, the check above looked at C only, so D must be shown untouched
        // as well.
        if(tc.drive == 0) {
            EXPECT_TRUE(d.last_path.empty());
        }
        if(tc.result == LV_FS_RES_OK) {
            char text[8] = {};
            uint32_t got = 0;
            EXPECT_EQ(lv_fs_read(&file, text, 6, &got), LV_FS_RES_OK);
            EXPECT_EQ(std::string(text, got), std::string(1, static_cast<char>(tolower(tc.drive))) + " file");
            EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        } else {
            // A failed open leaves the driver pointer null, whether there was no driver or the
            // driver refused, and such a file is not closed.
            EXPECT_EQ(file.drv, nullptr);
        }
    }
    EXPECT_EQ(c.open_files + d.open_files, 0);
}

TEST_F(FsTest, RegistryReportsLettersAndReadiness) {
    // Room for 26 letters and the terminator. The buffer starts uninitialised, so the empty result
    // below also shows that the terminator is written when no drive exists.
    char letters[27];
    EXPECT_STREQ(lv_fs_get_letters(letters), "");
    EXPECT_FALSE(lv_fs_is_ready('C'));
    RamDrive z('Z', 0), c('C', 0);
    z.install();
    c.install();
    // Letters come back in alphabetical order, not in the order of registration.
    EXPECT_STREQ(lv_fs_get_letters(letters), "CZ");
    EXPECT_TRUE(lv_fs_is_ready('Z'));
    EXPECT_EQ(lv_fs_get_drv('a'), nullptr);
}

TEST_F(FsTest, RegisteringALetterTwiceReplacesTheDriver) {
    // Both drives claim C, so the path without a letter below can reach either one and the open
    // counters tell which. The block count in TearDown also covers the replaced registration.
    RamDrive first('C', 0), second('C', 0);
    first.install();
    second.install();
    second.put("/x", "x");
    lv_fs_file_t file;
    ASSERT_EQ(lv_fs_open(&file, "/x", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&file);
    EXPECT_EQ(first.open_calls, 0);
    EXPECT_EQ(second.open_calls, 1);
}

TEST(FsDeathTest, LettersOutsideAToZAreFatal) {
    // The driver is initialised properly so that the letter is the only thing wrong with it.
    // EXPECT_DEATH runs the call in a child process and matches the message on its error output,
    // so the fatal stop does not end the test run.
    lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = '1';
    EXPECT_DEATH(lv_fs_drv_register(&drv), "A to Z");
}

struct SeekCase {
    const char* name;
    uint32_t start;       /* position before the seek */
    uint32_t offset;
    lv_fs_whence_t whence;
    uint32_t expected;    /* position after it */
};

/* The same table with and without the read cache: the library keeps the position itself when
 * caching and must land where the driver would. */
class FsSeekTest : public FsTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FsSeekTest, SeekModesLandWhereTheDriverWould) {
    RamDrive c('C', GetParam());
    c.install();
    const std::vector<uint8_t> bytes = counting_bytes(100);
    c.put("/f", bytes);
    // Offsets are unsigned, so going back relies on wrapping: 10 + (2^32 - 4) is 6 in 32 bits.
    // From the end the offset is subtracted, 100 - 30 = 70, and one larger than the file stops at
    // 0 instead of wrapping.
    const SeekCase cases[] = {
        {"set", 10, 40, LV_FS_SEEK_SET, 40},
        {"current forward", 10, 5, LV_FS_SEEK_CUR, 15},
        {"current back (wraps)", 10, static_cast<uint32_t>(-4), LV_FS_SEEK_CUR, 6},
        {"end minus offset", 10, 30, LV_FS_SEEK_END, 70},
        {"end", 10, 0, LV_FS_SEEK_END, 100},
        {"end, offset beyond the size", 10, 150, LV_FS_SEEK_END, 0},
    };
    for(const SeekCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "/f", LV_FS_MODE_RD), LV_FS_RES_OK);
        // Limits the start position of a case to 16, since the start is reached by reading that
        // many bytes.
        uint8_t scratch[16];
        uint32_t got = 0;
        // Reading, rather than seeking, sets the start so that a cache gets filled. With a 16-byte
        // cache the driver then stands at 16 and the library at 10, so a relative seek counted
        // from the driver would give 21 instead of 15.
        ASSERT_EQ(lv_fs_read(&file, scratch, tc.start, &got), LV_FS_RES_OK);
        ASSERT_EQ(got, tc.start);
        ASSERT_EQ(lv_fs_seek(&file, tc.offset, tc.whence), LV_FS_RES_OK);
        uint32_t pos = 0;
        ASSERT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, tc.expected);
        uint8_t next = 0;
        // The reported position alone could be right while the data comes from elsewhere, so one
        // byte is read to prove it.
        ASSERT_EQ(lv_fs_read(&file, &next, 1, &got), LV_FS_RES_OK);
        if(tc.expected < bytes.size()) {
            EXPECT_EQ(got, 1u);
            EXPECT_EQ(next, bytes[tc.expected]);
        } else {
            // Reading at the end of the file is not an error: the result is OK and only the count
            // of 0 shows it.
            EXPECT_EQ(got, 0u);
        }
        lv_fs_close(&file);
    }
}

// 0 turns the cache off, 16 is smaller than the 100-byte file so that some seeks leave the window,
// and 5120 holds the whole file. The generated names may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(CacheSizes, FsSeekTest, ::testing::Values(0u, 16u, 5120u),
                         [](const auto& info) { return "cache" + std::to_string(info.param); });

TEST_F(FsTest, ReadCacheServesSmallReadsFromOneDriverRead) {
    RamDrive c('C', 64);
    c.install();
    const std::vector<uint8_t> bytes = counting_bytes(200);
    c.put("/f", bytes);
    lv_fs_file_t file;
    ASSERT_EQ(lv_fs_open(&file, "/f", LV_FS_MODE_RD), LV_FS_RES_OK);
    std::vector<uint8_t> seen;
    for(int i = 0; i < 16; i++) {
        uint8_t four[4];
        uint32_t got = 0;
        ASSERT_EQ(lv_fs_read(&file, four, 4, &got), LV_FS_RES_OK);
        seen.insert(seen.end(), four, four + got);
    }
    EXPECT_EQ(seen, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64));
    EXPECT_EQ(c.read_calls, 1) << "64 bytes in 4-byte reads fit one cache window";

    /* Seeking back inside the window costs the driver nothing; leaving it refills once. */
    ASSERT_EQ(lv_fs_seek(&file, 8, LV_FS_SEEK_SET), LV_FS_RES_OK);
    uint8_t b = 0;
    uint32_t got = 0;
    ASSERT_EQ(lv_fs_read(&file, &b, 1, &got), LV_FS_RES_OK);
    EXPECT_EQ(b, bytes[8]);
    EXPECT_EQ(c.read_calls, 1);
    // 150 lies outside the window of bytes 0 to 63, so the next read has to go to the driver
    // again.
    ASSERT_EQ(lv_fs_seek(&file, 150, LV_FS_SEEK_SET), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_read(&file, &b, 1, &got), LV_FS_RES_OK);
    EXPECT_EQ(b, bytes[150]);
    EXPECT_EQ(c.read_calls, 2);

    /* A read across the window's end returns the joined bytes. */
    ASSERT_EQ(lv_fs_seek(&file, 60, LV_FS_SEEK_SET), LV_FS_RES_OK);
    std::vector<uint8_t> across(10);
    ASSERT_EQ(lv_fs_read(&file, across.data(), 10, &got), LV_FS_RES_OK);
    EXPECT_EQ(across, std::vector<uint8_t>(bytes.begin() + 60, bytes.begin() + 70));

    /* A read larger than the cache goes straight to the driver and stops at the end. */
    std::vector<uint8_t> rest(300);
    ASSERT_EQ(lv_fs_read(&file, rest.data(), 300, &got), LV_FS_RES_OK);
    // The previous read ended at 70, and 200 - 70 = 130 bytes remain. A short read still returns
    // OK, so callers must use the count and not the size they asked for.
    EXPECT_EQ(got, 130u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 130, bytes.begin() + 70));
    lv_fs_close(&file);
}

TEST_F(FsTest, WritesThroughTheCacheLandAtTheLibrarysPosition) {
    RamDrive c('C', 32);
    c.install();
    c.put("/f", counting_bytes(40));
    lv_fs_file_t file;
    // Combining the two flags gives an integer, which C++ does not convert back to the enum
    // without a cast.
    ASSERT_EQ(lv_fs_open(&file, "/f", static_cast<lv_fs_mode_t>(LV_FS_MODE_RD | LV_FS_MODE_WR)), LV_FS_RES_OK);
    uint8_t two[2];
    uint32_t n = 0;
    ASSERT_EQ(lv_fs_read(&file, two, 2, &n), LV_FS_RES_OK); /* the driver is now at 32, the library at 2 */
    const uint8_t patch[3] = {0xAA, 0xBB, 0xCC};
    // The patch belongs at bytes 2 to 4. Without moving the driver back first, it would land at
    // 32.
    ASSERT_EQ(lv_fs_write(&file, patch, 3, &n), LV_FS_RES_OK);
    EXPECT_EQ(n, 3u);
    uint8_t after = 0;
    ASSERT_EQ(lv_fs_read(&file, &after, 1, &n), LV_FS_RES_OK);
    EXPECT_EQ(after, counting_bytes(40)[5]) << "the window read before the write must not be reused";
    lv_fs_close(&file);
    const std::vector<uint8_t>& stored = c.contents("/f");
    EXPECT_EQ(stored[2], 0xAA);
    EXPECT_EQ(stored[4], 0xCC);
    // Byte 5 keeps its value of 38, so the write ended where it should.
    EXPECT_EQ(stored[5], counting_bytes(40)[5]);
}

TEST_F(FsTest, ReadErrorsReachTheCallerWithTheBytesSoFar) {
    RamDrive c('C', 0);
    c.install();
    c.put("/f", counting_bytes(10));
    c.fail_reads_after(0);
    lv_fs_file_t file;
    ASSERT_EQ(lv_fs_open(&file, "/f", LV_FS_MODE_RD), LV_FS_RES_OK);
    uint8_t buf[4];
    // Starts at a value no 4-byte read can give, so the 0 below must have been written by the
    // failing read.
    uint32_t got = 99;
    EXPECT_EQ(lv_fs_read(&file, buf, 4, &got), LV_FS_RES_HW_ERR);
    EXPECT_EQ(got, 0u);
    lv_fs_close(&file);
}

TEST_F(FsTest, DirectoryNamesFitTheCallersBuffer) {
    RamDrive c('C', 0);
    c.install();
    c.put("/ext/fonts/a_long_font_name.font", "1");
    c.put("/ext/fonts/b.font", "2");
    lv_fs_dir_t dir;
    ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext/fonts"), LV_FS_RES_OK);
    // Holds seven characters and the terminator. A longer name is cut, and its rest is not
    // delivered by the next read, which moves on to the next entry.
    char name[8];
    ASSERT_EQ(lv_fs_dir_read(&dir, name, sizeof name), LV_FS_RES_OK);
    EXPECT_STREQ(name, "a_long_");
    ASSERT_EQ(lv_fs_dir_read(&dir, name, sizeof name), LV_FS_RES_OK);
    EXPECT_STREQ(name, "b.font");
    ASSERT_EQ(lv_fs_dir_read(&dir, name, sizeof name), LV_FS_RES_OK);
    EXPECT_STREQ(name, "") << "an empty name ends the listing";
    EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    // Directories split failures as files do: UNKNOWN from a driver that lacks the path, NOT_EX
    // for a letter without a driver.
    EXPECT_EQ(lv_fs_dir_open(&dir, "/nowhere"), LV_FS_RES_UNKNOWN);
    EXPECT_EQ(lv_fs_dir_open(&dir, "Q:/ext"), LV_FS_RES_NOT_EX);
}

TEST(FsExtensionTest, ExtensionIsAfterTheLastDotOfTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/ext/a.image", "image"}, {"C:/ext/a.b.png", "png"}, {"/ext.d/file", ""},
        {"noext", ""}, {"/dir/.hidden", "hidden"}, {"trailing.", ""},
    };
    // Without an extension the result is an empty string, not null, so callers can compare it
    // directly. A dot in a directory name does not count, but the leading dot of a hidden file
    // does.
    for(const auto& [path, ext] : cases) EXPECT_STREQ(lv_fs_get_ext(path), ext) << path;
}

} // namespace
