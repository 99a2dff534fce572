/* The graphics library's file-system driver on the storage service and a simulated card. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "card/card.h"
#include "graphics/fs.h"
#include "lv_storage_fs.h"
#include "mivo/core/record.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;

std::string pattern(size_t size) {
    std::string out(size, '\0');
    for(size_t i = 0; i < size; i++) out[i] = char('a' + (i * 7 + i / 251) % 26);
    return out;
}

class FsDriverTest : public StorageTest {
protected:
    void TearDown() override {
        lv_fs_deinit();
        StorageTest::TearDown();
    }
    /* Registers the driver on the running service. The driver keeps the record for good, as on
     * the device; tests that restart the service give that holding back. */
    void register_driver() {
        run([] {
            lv_storage_driver_init();
            mivo_record_close(RECORD_STORAGE);
        });
    }
};

TEST_F(FsDriverTest, ReadsAndSeeksThroughBothPathFormsAndOnlyTheDefaultLetter) {
    const std::string content = pattern(12000);
    put_host_file("/ext/fonts/a.bin", content);
    register_driver();
    run([&] {
        lv_fs_file_t f;
        EXPECT_EQ(lv_fs_open(&f, "D:/ext/fonts/a.bin", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
        EXPECT_NE(lv_fs_open(&f, "/ext/fonts/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        for(const char* path : {"/ext/fonts/a.bin", "C:/ext/fonts/a.bin"}) {
            SCOPED_TRACE(path);
            ASSERT_EQ(lv_fs_open(&f, path, LV_FS_MODE_RD), LV_FS_RES_OK);
            struct Seek {
                uint32_t pos;
                lv_fs_whence_t whence;
                uint32_t expected;
            };
            /* Each step reads 10 bytes after its seek, so CUR counts from 10 further on. */
            const Seek seeks[] = {
                {0, LV_FS_SEEK_SET, 0},
                {8000, LV_FS_SEEK_SET, 8000},
                {100, LV_FS_SEEK_CUR, 8110},
                {10, LV_FS_SEEK_END, 11990},
                {500, LV_FS_SEEK_END, 11500},
                {20000, LV_FS_SEEK_END, 0},
            };
            for(const Seek& s : seeks) {
                SCOPED_TRACE(s.expected);
                ASSERT_EQ(lv_fs_seek(&f, s.pos, s.whence), LV_FS_RES_OK);
                uint32_t at = 0;
                ASSERT_EQ(lv_fs_tell(&f, &at), LV_FS_RES_OK);
                EXPECT_EQ(at, s.expected);
                char buf[10];
                uint32_t got = 0;
                ASSERT_EQ(lv_fs_read(&f, buf, sizeof buf, &got), LV_FS_RES_OK);
                ASSERT_EQ(got, 10u);
                EXPECT_EQ(std::string(buf, got), content.substr(s.expected, 10));
            }
            /* A short count only at the end of the file, and still a success. */
            ASSERT_EQ(lv_fs_seek(&f, 11995, LV_FS_SEEK_SET), LV_FS_RES_OK);
            char tail[64];
            uint32_t got = 0;
            EXPECT_EQ(lv_fs_read(&f, tail, sizeof tail, &got), LV_FS_RES_OK);
            EXPECT_EQ(got, 5u);
            EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        }
    });
}

TEST_F(FsDriverTest, AReadTheCardFailsIsAnErrorNotAnEndOfFile) {
    put_host_file("/ext/big.bin", pattern(20000));
    /* How many card operations the service needs to mount and open the file. */
    register_driver();
    uint64_t before_read = 0;
    restart();
    register_driver();
    run([&] {
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        before_read = sim_card_operation_count();
        lv_fs_close(&f);
    });
    ASSERT_GT(before_read, 0u);
    /* The same again on a card that dies at the first read. */
    write_card_config("ok", uint32_t(before_read));
    restart();
    register_driver();
    run([&] {
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        char buf[64];
        uint32_t got = 99;
        EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf, &got), LV_FS_RES_HW_ERR);
        EXPECT_EQ(got, 0u);
        lv_fs_close(&f);
    });
}

TEST_F(FsDriverTest, ListsADirectoryAndCutsLongNamesToTheCallersBuffer) {
    put_host_file("/ext/list/alpha.font", "x");
    put_host_file("/ext/list/beta_with_a_long_name.font", "y");
    put_host_file("/ext/list/sub/inner", "z");
    register_driver();
    run([&] {
        lv_fs_dir_t dir;
        EXPECT_NE(lv_fs_dir_open(&dir, "/ext/nothing_here"), LV_FS_RES_OK);
        ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/list"), LV_FS_RES_OK);
        std::vector<std::string> names;
        char name[64];
        for(int i = 0; i < 10; i++) {
            ASSERT_EQ(lv_fs_dir_read(&dir, name, sizeof name), LV_FS_RES_OK);
            if(name[0] == '\0') break;
            names.emplace_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"alpha.font", "beta_with_a_long_name.font", "sub"}));
        ASSERT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);

        /* Eight bytes of room: seven of the name and its end, and nothing written beyond. */
        ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/list"), LV_FS_RES_OK);
        for(int i = 0; i < 3; i++) {
            char small[16];
            memset(small, '#', sizeof small);
            ASSERT_EQ(lv_fs_dir_read(&dir, small, 8), LV_FS_RES_OK);
            EXPECT_LE(strlen(small), 7u);
            for(size_t k = 8; k < sizeof small; k++) EXPECT_EQ(small[k], '#') << "written past the buffer";
        }
        ASSERT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    });
}

} // namespace
