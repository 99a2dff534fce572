/*
 * The board's memory card, modelled at the level the firmware's file-system port needs: a
 * medium of 512-byte sectors with a partition table, a file system (type, cluster size, label)
 * per partition, and each partition's files kept in a folder of the state directory:
 *
 *     <state>/card/card.conf    the card's configuration: size of a new card, fault conditions
 *     <state>/card/medium       written by the model: partition table, file systems, identity
 *     <state>/card/bkp/         files of partition 1
 *     <state>/card/ext/         files of partition 2
 *
 * card.conf (key = value, "#" comments), read at every power-up:
 *     condition = ok | absent | unformatted | first_partition_too_large | full
 *     size_mib = 8192             size of a new card (used when the medium file is made)
 *     die_after_operations = 0    the card fails at operation N+1 after power-up; 0 = never
 * "absent" and "full" hold while they are set. "unformatted" and "first_partition_too_large"
 * describe the medium: they are applied once when the card powers up with a condition that
 * differs from the last one applied (recorded in the medium file), as if such a card had been
 * inserted; the firmware may then repartition or format it and the change persists.
 *
 * A new card (no medium file) has the device's layout: partition 1 of 256 MiB and partition 2
 * with the rest, both exFAT without label; with the factory files on (the simulator program sets
 * them; tests start from blank cards), partition 1 also holds the factory's battery calibration
 * (power/power_world.h). All calls are thread-safe. What the core's card driver reaches is the
 * register side (registers/card_registers.h); the rest is the world's.
 */
#pragma once

#include <cstdint>
#include <string>

#include "registers/card_registers.h"

/* Partition 1 of a new card, in sectors (256 MiB). */
constexpr uint64_t SimCardBackupSectors = 524288;
/* Partition 1 of a card with the condition first_partition_too_large (1 GiB). */
constexpr uint64_t SimCardOldBackupSectors = 2097152;
constexpr uint64_t SimCardDefaultSizeMib = 8192;

/* New cards made from now on carry the factory's files (off until set). */
void sim_card_set_factory_files(bool on);
/* The folder whose "bkp" and "ext" folders the factory copies onto the two volumes of a new card
 * that gets the factory's files (the build's card image); NULL or "" for none. */
void sim_card_set_card_image(const char* dir);

/* ---- Test back door ---- */
/* Folder of the card in the state directory. */
std::string sim_card_dir(void);
/* Writes card.conf with these values. */
void sim_card_write_config(const char* condition, uint64_t size_mib, uint32_t die_after_operations);
/* The card holds no more data from now on, as with condition "full" (or again room when false),
 * until its next power-up reads card.conf again. */
void sim_card_set_full(bool full);
/* Powered down, everything forgotten; the next power-up reads the files again. */
void sim_card_reset(void);
/* Operations since power-up. */
uint64_t sim_card_operation_count(void);
