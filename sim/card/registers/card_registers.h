/*
 * The board's memory card as the core's card driver sees it: a medium of 512-byte sectors that
 * powers up and down, answers with its identification, counts each transfer, and holds a
 * partition table with a file system per partition, each partition's files in a folder of the
 * host. The world's side (configuration, factory files, test back door) is card.h.
 */
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t SimCardSectorSize = 512;
constexpr unsigned SimCardMaxPartitions = 4;

enum class SimCardFs : uint8_t {
    None = 0,
    Fat12 = 1,
    Fat16 = 2,
    Fat32 = 3,
    ExFat = 4,
};

struct SimCardPartition {
    uint64_t first_sector;
    uint64_t sector_count;
    SimCardFs fs;
    uint32_t sectors_per_cluster;
    std::string label;
    std::string folder; /* host path of the folder holding the files */
};

/* The card's identification register, as the firmware reads it. */
struct SimCardIdentity {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t revision_major;
    uint8_t revision_minor;
    uint32_t serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
};

/* Powers the card up: reads card.conf, makes or loads the medium, applies the medium
 * conditions, creates the partitions' folders and starts the operation count. False when the
 * card is absent (it then stays dead). */
bool sim_card_power_up(void);
/* Powered down: not alive until the next power-up. */
void sim_card_power_down(void);
/* Powered up and not failed. */
bool sim_card_alive(void);
/* One operation on the medium (a transfer). False when the card is dead, or when this is the
 * operation it dies at (it is dead from then on). */
bool sim_card_transfer(void);

uint64_t sim_card_sector_count(void);
SimCardIdentity sim_card_identity(void);
/* pre: powered up. False when the table has no partition `index` (0-based). */
bool sim_card_partition(unsigned index, SimCardPartition* partition);
/* Writes a new partition table of consecutive partitions with these sizes in sectors (0 ends
 * the list; the last one is clipped to the card). Every partition is left without file system
 * and with an empty folder. False when the first size is 0 or does not fit. */
bool sim_card_write_partition_table(const uint64_t sizes[SimCardMaxPartitions]);
/* Makes a file system on a partition: empties its folder, clears its label. */
bool sim_card_make_filesystem(unsigned index, SimCardFs fs, uint32_t sectors_per_cluster);
bool sim_card_set_label(unsigned index, const char* label);
/* The condition "full" is set: nothing more can be allocated. */
bool sim_card_full(void);
