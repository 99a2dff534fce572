/* The card bring-up with every card condition, formatting, mounting, repartitioning and the
 * volume figures. */
#include <filesystem>
#include <string>

#include "card/card.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Checks the storage service from power-up on, comparing three views of each outcome: the error a
// request returns, the service's log and the card's files on the host. A test writes the card
// configuration first and then calls restart(), because the configuration is read only at
// power-up. Requests run inside run(), while the log and host checks are mostly made after it.
// Expected log lines are built whole, with tag, colour reset and line end, so a match covers the
// full text of a message.
std::string error_line(const char* tag, const std::string& text) {
    return std::string("[E][") + tag + "] \x1b[0m" + text + "\r\n";
}

class StorageMountTest : public StorageTest {
protected:
    // The result starts as FSE_INTERNAL, a value no test here expects from a status, so a body
    // that never ran cannot pass for an answer of the service.
    FS_Error status(const char* path) {
        FS_Error error = FSE_INTERNAL;
        run([&] { error = storage_sd_status(storage, path); });
        return error;
    }
};

TEST_F(StorageMountTest, ANewCardMountsBothVolumesWithTheBackupVolumeReadOnly) {
    EXPECT_EQ(boot_log().find("[E]"), std::string::npos) << boot_log();
    EXPECT_EQ(status("/bkp"), FSE_OK);
    EXPECT_EQ(status("/ext"), FSE_OK);
    // The root belongs to neither volume, so the answer is about the name, not about a card that
    // is not ready.
    EXPECT_EQ(status("/"), FSE_INVALID_NAME);
    EXPECT_TRUE(host_exists("/bkp"));
    EXPECT_TRUE(host_exists("/ext"));
    run([this] {
        uint64_t total = 0;
        uint64_t free = 0;
        bool read_only = false;
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", &total, &free, &read_only), FSE_OK);
        EXPECT_EQ(total, 256u << 20);
        EXPECT_TRUE(read_only);
        // The path only picks the volume: "/ext/x" does not exist on this new card and the figures
        // still come back.
        ASSERT_EQ(storage_common_fs_info(storage, "/ext/x", &total, &free, &read_only), FSE_OK);
        // 8192 - 256 leaves 7936 MiB, which is 8,321,499,136 bytes. That is more than 32 bits
        // hold, hence the 64-bit factor.
        EXPECT_EQ(total, (8192u - 256u) * uint64_t(1 << 20));
        EXPECT_FALSE(read_only);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_STREQ(sd_api_get_fs_type_text(SDFsType(info.fs_type)), "EXFAT");
        EXPECT_EQ(info.kb_total, (8192u - 256u) * 1024u);
        // Counted in sectors: 64 sectors of 512 bytes make clusters of 32 KiB.
        EXPECT_EQ(info.cluster_size, 64u);
        EXPECT_EQ(info.sector_size, 512u);
        EXPECT_STREQ(info.label, "");
        EXPECT_STREQ(info.oem_id, "ZB");
        EXPECT_STREQ(info.product_name, "ZBSIM");
    });
}

// Each case names a condition, the number of operations before the card dies (0 for no limit), the
// error lines expected in this order and the status of both volumes afterwards. With "ok" and 1,
// the backup mount uses up the one operation, so its check fails; with 2, the check passes too and
// the external mount is the step that fails.
TEST_F(StorageMountTest, EachCardConditionTakesItsBranchOfTheMountSequence) {
    const struct {
        const char* condition;
        uint32_t die_after;
        std::vector<std::string> lines;
        FS_Error backup;
        FS_Error external;
    } cases[] = {
        {"absent", 0,
            {error_line("MivoHalSDMMC", "MMC init failed, trying SD card"),
                error_line("MivoHalSDMMC", "SD card init failed"),
                error_line("Storage", "Storage bsp init failed: 1")},
            FSE_NOT_READY, FSE_NOT_READY},
        {"unformatted", 0, {error_line("Storage", "Backup mount failed: not ready")}, FSE_NOT_READY, FSE_NOT_READY},
        {"first_partition_too_large", 0,
            {error_line("Storage", "Backup partition is too big, probably old partition table, size: 1024MiB")},
            FSE_NOT_READY, FSE_NOT_READY},
        /* The backup volume mounts (one operation), its check is the one the card dies at. */
        {"ok", 1, {error_line("Storage", "Backup check failed: internal error")}, FSE_NOT_READY, FSE_NOT_READY},
        {"ok", 2, {error_line("Storage", "External mount failed: not ready")}, FSE_OK, FSE_NOT_READY},
        {"full", 0, {}, FSE_OK, FSE_OK},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.condition) + " " + std::to_string(c.die_after));
        write_card_config(c.condition, c.die_after);
        restart();
        std::string log = boot_log();
        size_t at = 0;
        for(const auto& line : c.lines) {
            // The search goes on from the last match, so the lines must appear in the listed
            // order. After a miss `at` is npos, and the later lines of that case then fail as
            // well.
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << log;
        }
        // A case without expected lines must start with no error at all, not merely with unlisted
        // ones.
        if(c.lines.empty()) {
            EXPECT_EQ(log.find("[E]"), std::string::npos) << log;
        }
        EXPECT_EQ(status("/bkp"), c.backup);
        EXPECT_EQ(status("/ext"), c.external);
        run([&] {
            // A missing file is reported as such only on a mounted volume; otherwise the state of
            // the volume decides the answer before the name is looked up.
            EXPECT_EQ(storage_common_stat(storage, "/ext/none", nullptr),
                c.external == FSE_OK ? FSE_NOT_EXIST : FSE_NOT_READY);
            uint32_t stamp = 0;
            EXPECT_EQ(storage_common_timestamp(storage, "/bkp", &stamp), c.backup);
        });
        /* Reset the medium for the next case. */
        write_card_config("ok", 0);
        std::filesystem::remove(sim_card_dir() + "/medium");
    }
}

TEST_F(StorageMountTest, ADyingCardFailsOnceWithAnInternalErrorThenIsNotReady) {
    /* Start-up takes five operations: mount, check, mount, and the look for cut-short replaces
     * through the empty external volume (open and read its root). */
    write_card_config("ok", 7);
    restart();
    run([this] {
        // Start-up has used five of the seven operations, so two folders can still be made. The
        // third request is the one that meets the dying card and gets the internal error, and from
        // then on the volume counts as not ready.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/one"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/two"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/three"), FSE_INTERNAL);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/four"), FSE_NOT_READY);
        EXPECT_FALSE(write_file(storage, "/ext/five.txt", "5"));
    });
    EXPECT_NE(boot_log().find(error_line("MivoHalSDMMC", "Card operation failed, card not alive")), std::string::npos);
    // What was made before the card died stays on the medium, and the failed request leaves
    // nothing behind.
    EXPECT_TRUE(host_exists("/ext/two"));
    EXPECT_FALSE(host_exists("/ext/three"));
}

TEST_F(StorageMountTest, AFullCardMakesNothingNew) {
    write_card_config("full");
    restart();
    run([this] {
        // Starts at 1 so that the zero checked below must have come from the call.
        uint64_t free = 1;
        bool read_only = true;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free, &read_only), FSE_OK);
        EXPECT_EQ(free, 0u);
        // A new folder needs a cluster of its own, so on a full volume it is refused outright.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/dir"), FSE_DENIED);
        EXPECT_FALSE(write_file(storage, "/ext/data.txt", "no room"));
        /* An empty file needs no cluster: it is made, though writing nothing is no success. */
        EXPECT_FALSE(write_file(storage, "/ext/empty.txt", ""));
    });
    // Empty, not "<missing>": the open made the file's entry, and only the data found no room.
    EXPECT_EQ(host_file("/ext/data.txt"), "");
    EXPECT_TRUE(host_exists("/ext/empty.txt"));
}

TEST_F(StorageMountTest, AWriteStopsShortWhereTheVolumeIsFull) {
    fill_backup_leaving(2);
    run([this] {
        // The backup volume starts read-only, so it must be unlocked before anything can be
        // written to it.
        storage_backup_set_readonly(storage, false);
        uint64_t free = 0;
        bool read_only = false;
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, &free, &read_only), FSE_OK);
        EXPECT_EQ(free, 8192u);
        std::string data(10000, 'd');
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/bkp/last.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        // Two free clusters of 4,096 bytes take 8,192 of the 10,000 bytes; the rest would need a
        // third. The write returns what fitted and the error stays FSE_OK, so a caller notices a
        // full volume only by comparing the counts.
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), 8192u);
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        storage_file_free(file);
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, &free, &read_only), FSE_OK);
        EXPECT_EQ(free, 0u);
        /* Removing gives the clusters back. */
        EXPECT_EQ(storage_common_remove(storage, "/bkp/last.bin"), FSE_OK);
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, &free, &read_only), FSE_OK);
        EXPECT_EQ(free, 8192u);
    });
}

TEST_F(StorageMountTest, InfoCountsFreeSpaceInWholeHalfMebibytes) {
    /* 100,000 free sectors are 12,500 clusters of the backup volume. */
    fill_backup_leaving(12500);
    run([this] {
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
        // 100,000 sectors of 512 bytes are 50,000 KiB. Divided by 512 KiB that is 97.6, rounded
        // down to 97 halves of a mebibyte, so 49,664 KiB are reported.
        EXPECT_EQ(info.kb_free, 97u * 512u);
        EXPECT_EQ(info.kb_total, 256u * 1024u);
        EXPECT_EQ(info.cluster_size, 8u);
    });
}

TEST_F(StorageMountTest, FormattingEmptiesAndLabelsOneVolumeEvenWhenItIsNotMounted) {
    put_host_file("/ext/old.txt", "old");
    put_host_file("/bkp/kept.txt", "kept");
    // Gives the backup volume a label of its own, so that the check after the format can tell that
    // only the external volume was touched.
    ASSERT_TRUE(sim_card_set_label(0, "BACKUP"));
    run([this] {
        ASSERT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.txt", nullptr), FSE_NOT_READY);
        /* An unmount and a mount bring the same files back. */
        ASSERT_EQ(storage_sd_mount(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.txt", nullptr), FSE_OK);
        ASSERT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);

        // The volume was unmounted just before, so the format has to work without a mounted
        // volume. It also leaves the volume mounted, as the status after it shows.
        ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.txt", nullptr), FSE_NOT_EXIST);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_STREQ(info.label, "Varlo SD");
        // A new card has exFAT here; the format leaves FAT32 in its place.
        EXPECT_EQ(info.fs_type, FST_FAT32);
        ASSERT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
        EXPECT_STREQ(info.label, "BACKUP");
        EXPECT_EQ(storage_sd_mount(storage, "/ext"), FSE_OK) << "mounting a mounted volume changes nothing";
    });
    EXPECT_FALSE(host_exists("/ext/old.txt"));
    EXPECT_EQ(host_file("/bkp/kept.txt"), "kept");
}

// Overriding card_condition() makes the service start on an unformatted card from the outset, with
// neither volume mounted.
class StorageRepartitionTest : public StorageMountTest {
protected:
    const char* card_condition() const override { return "unformatted"; }
};

TEST_F(StorageRepartitionTest, AnUnformattedCardIsRepartitionedAndMountsAfterARestart) {
    /* 15,523,840 sectors. */
    write_card_config("unformatted", 0, 7580);
    std::filesystem::remove(sim_card_dir() + "/medium");
    restart();
    EXPECT_EQ(status("/bkp"), FSE_NOT_READY);
    run([this] {
        // Repartitioning concerns the whole card, so only the root names it and the path of a
        // single volume is refused. The call on "/" needs no unlocking here, where no backup
        // volume is mounted.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/bkp"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    });
    SimCardPartition first;
    SimCardPartition second;
    ASSERT_TRUE(sim_card_partition(0, &first));
    ASSERT_TRUE(sim_card_partition(1, &second));
    // 524,288 sectors of 512 bytes are the 256 MiB of the backup volume. The second partition gets
    // all the others: 15,523,840 - 524,288 = 14,999,552.
    EXPECT_EQ(first.sector_count, 524288u);
    EXPECT_EQ(second.sector_count, 14999552u);
    EXPECT_EQ(first.fs, SimCardFs::ExFat);
    EXPECT_EQ(second.fs, SimCardFs::ExFat);

    restart();
    EXPECT_EQ(boot_log().find("[E]"), std::string::npos) << boot_log();
    EXPECT_EQ(status("/bkp"), FSE_OK);
    EXPECT_EQ(status("/ext"), FSE_OK);
    run([this] { EXPECT_TRUE(write_file(storage, "/ext/after.txt", "after")); });
    EXPECT_EQ(host_file("/ext/after.txt"), "after");
}

TEST_F(StorageRepartitionTest, WithoutACardRepartitioningFailsAtTheSectorCount) {
    write_card_config("absent");
    restart();
    run([this] { EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_INTERNAL); });
    // The message comes from the request, not from the start: boot_log() keeps collecting after
    // the service is up.
    EXPECT_NE(boot_log().find(error_line("StorageExt", "disk_ioctl failed: 3")), std::string::npos) << boot_log();
}

} // namespace
