/* The card model: its configuration, its medium and its faults. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "card/card.h"
#include "hal_test.h"

namespace {

// Each test gets its own board directory, and the card is reset before and after it so that no
// powered-up state passes from one test to the next. Settings are written to card.conf first and
// take effect at the next power-up.
class SimCardTest : public ::testing::Test {
protected:
    void SetUp() override { sim_card_reset(); }
    void TearDown() override { sim_card_reset(); }

    void write_config(const std::string& text) {
        // A test may write the configuration before any power-up has made the card's folder.
        // Opening the stream truncates the file, so each call replaces all earlier settings.
        std::filesystem::create_directories(sim_card_dir());
        std::ofstream(sim_card_dir() + "/card.conf") << text;
    }

    /* What a reset of the device does: the card is powered up again from its files. */
    bool power_cycle() {
        sim_card_reset();
        return sim_card_power_up();
    }

    hal_test::FreshBoard board;
};

TEST_F(SimCardTest, ANewCardHasTheDeviceLayoutAndItsFiles) {
    ASSERT_TRUE(sim_card_power_up());
    // 8192 MiB at 2048 sectors of 512 bytes each gives 16777216 sectors.
    EXPECT_EQ(sim_card_sector_count(), 8192u * 2048u);
    SimCardPartition backup;
    SimCardPartition external;
    ASSERT_TRUE(sim_card_partition(0, &backup));
    ASSERT_TRUE(sim_card_partition(1, &external));
    // The refused call is handed the same struct that is checked below, so it must leave the
    // struct as partition 1 filled it.
    EXPECT_FALSE(sim_card_partition(2, &external));
    EXPECT_EQ(backup.first_sector, 0u);
    EXPECT_EQ(backup.sector_count, SimCardBackupSectors);
    EXPECT_EQ(external.first_sector, SimCardBackupSectors);
    EXPECT_EQ(external.sector_count, 8192u * 2048u - SimCardBackupSectors);
    EXPECT_EQ(external.fs, SimCardFs::ExFat);
    EXPECT_TRUE(std::filesystem::is_directory(backup.folder));
    EXPECT_TRUE(std::filesystem::exists(sim_card_dir() + "/card.conf"));
    EXPECT_TRUE(std::filesystem::exists(sim_card_dir() + "/medium"));

    /* The medium survives a power cycle: labels, identity, file systems. */
    ASSERT_TRUE(sim_card_set_label(1, "Varlo SD"));
    uint32_t serial = sim_card_identity().serial_number;
    ASSERT_TRUE(power_cycle());
    ASSERT_TRUE(sim_card_partition(1, &external));
    EXPECT_EQ(external.label, "Varlo SD");
    EXPECT_EQ(sim_card_identity().serial_number, serial);
}

TEST_F(SimCardTest, MediumConditionsApplyOnceAndTheFirmwaresRepairStays) {
    write_config("condition = unformatted\n");
    ASSERT_TRUE(sim_card_power_up());
    SimCardPartition partition;
    EXPECT_FALSE(sim_card_partition(0, &partition));
    uint64_t sizes[SimCardMaxPartitions] = {SimCardBackupSectors, 1000000, 0, 0};
    ASSERT_TRUE(sim_card_write_partition_table(sizes));
    ASSERT_TRUE(sim_card_make_filesystem(0, SimCardFs::ExFat, 8));

    // card.conf still says unformatted here, yet the new table must survive. Only partition 0 was
    // given a file system, so partition 1 comes back with None.
    ASSERT_TRUE(power_cycle());
    ASSERT_TRUE(sim_card_partition(0, &partition));
    EXPECT_EQ(partition.fs, SimCardFs::ExFat);
    ASSERT_TRUE(sim_card_partition(1, &partition));
    EXPECT_EQ(partition.fs, SimCardFs::None);

    /* Another condition is another card. */
    write_config("condition = first_partition_too_large\n");
    ASSERT_TRUE(power_cycle());
    ASSERT_TRUE(sim_card_partition(0, &partition));
    EXPECT_EQ(partition.sector_count, SimCardOldBackupSectors);
}

TEST_F(SimCardTest, FaultConditionsHoldWhileSet) {
    write_config("condition = absent\n");
    EXPECT_FALSE(sim_card_power_up());
    EXPECT_FALSE(sim_card_alive());
    EXPECT_FALSE(sim_card_transfer());

    // With a limit of 2, the first two transfers succeed; the third fails and the card is no
    // longer alive.
    write_config("condition = full\ndie_after_operations = 2\n");
    ASSERT_TRUE(power_cycle());
    EXPECT_TRUE(sim_card_full());
    EXPECT_TRUE(sim_card_transfer());
    EXPECT_TRUE(sim_card_transfer());
    EXPECT_FALSE(sim_card_transfer());
    EXPECT_FALSE(sim_card_alive());
    /* A new power-up counts from 0 again. */
    ASSERT_TRUE(power_cycle());
    EXPECT_TRUE(sim_card_transfer());
}

TEST_F(SimCardTest, BadConfigurationLinesAreIgnored) {
    // A bad line is skipped by itself: "lots" does not stop the later size_mib = 1024 from
    // applying, which gives 2097152 sectors.
    write_config("# comment\nsize_mib = lots\ncolour = red\ncondition = broken\n"
                 "die_after_operations = -3\nsize_mib = 1024\n");
    ASSERT_TRUE(sim_card_power_up());
    EXPECT_EQ(sim_card_sector_count(), 1024u * 2048u);
    EXPECT_FALSE(sim_card_full());
    // Had -3 been taken as a limit, the card could die within these transfers.
    for(int i = 0; i < 100; i++) ASSERT_TRUE(sim_card_transfer());
}

} // namespace
