/*
 * Puts a simulated eMMC card behind the SD/MMC driver's interface. Bring-up powers the card down
 * and up again, and afterwards most partition calls first ask whether the card is alive, then pass
 * the work to the card model and convert its types. Block transfers are reported through one
 * function, which logs only the first failure after a bring-up. The flag for that log is the only
 * state kept here; everything else lives in the card model.
 */
#include "mivo_hal_sd.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "card_registers.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_sd_medium.h"

namespace {

constexpr const char* kTag = "MivoHalSDMMC";
/* The board has no switchable card supply: the card gets this long to power up. */
constexpr uint32_t kCardPowerUpMs = 135;

std::atomic<bool> transfer_failure_logged{false};

// The cast is by number, here and in the other direction in mivo_hal_sd_partition_get, so both
// enums must keep the same values.
SimCardFs to_sim(MivoHalSdFs fs) {
    return static_cast<SimCardFs>(fs);
}

} // namespace

void mivo_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    sim_card_power_down();
    MIVO_LOG_I(kTag, "Init OK");
}

bool mivo_hal_sdmmc_init_card(void) {
    // Powering down first makes a repeated call a full restart, even for a card that is still
    // running.
    sim_card_power_down();
    mivo_delay_ms(kCardPowerUpMs);
    // Rearms the failure log, so a restarted card that fails again is reported again.
    transfer_failure_logged = false;
    if(!sim_card_power_up()) {
        // Both lines belong to the single attempt above; no second kind of card is tried.
        MIVO_LOG_E(kTag, "MMC init failed, trying SD card");
        MIVO_LOG_E(kTag, "SD card init failed");
        return false;
    }
    /* The simulated card is an eMMC with sector addressing. */
    MIVO_LOG_D(kTag, "Found high capacity MMC");
    return true;
}

bool mivo_hal_sdmmc_get_card_info(MivoHalSdInfo* info) {
    mivo_check(info);
    SimCardIdentity identity = sim_card_identity();
    *info = {};
    // The field has 32 bits: a card of 2^32 sectors reports 4294967295, where a plain cast would
    // give 0.
    info->logical_block_count = uint32_t(std::min<uint64_t>(sim_card_sector_count(), UINT32_MAX));
    info->logical_block_size = SimCardSectorSize;
    info->version = MivoHalSdVersion1;
    info->type = MivoHalSdTypeMMCHighCapacity;
    info->speed = MivoHalSdSpeedHigh;
    info->manufacturer_id = identity.manufacturer_id;
    // The destination sets the length of both copies, so the source arrays must be at least as
    // long. The last byte then becomes the terminator, which leaves 2 characters of the OEM id and
    // 5 of the name.
    std::memcpy(info->oem_id, identity.oem_id, sizeof(info->oem_id));
    std::memcpy(info->product_name, identity.product_name, sizeof(info->product_name));
    info->oem_id[sizeof(info->oem_id) - 1] = '\0';
    info->product_name[sizeof(info->product_name) - 1] = '\0';
    info->product_revision_major = identity.revision_major;
    info->product_revision_minor = identity.revision_minor;
    info->product_serial_number = identity.serial_number;
    info->manufacturing_month = identity.manufacturing_month;
    info->manufacturing_year = identity.manufacturing_year;
    return true;
}

bool mivo_hal_sd_alive(void) {
    return sim_card_alive();
}

bool mivo_hal_sd_transfer(void) {
    if(sim_card_transfer()) return true;
    // exchange returns the old value, so only the call that turns the flag from false to true
    // logs.
    if(!transfer_failure_logged.exchange(true)) MIVO_LOG_E(kTag, "Card operation failed, card not alive");
    return false;
}

bool mivo_hal_sd_partition_get(uint8_t index, MivoHalSdPartition* partition) {
    mivo_check(partition);
    SimCardPartition found;
    if(!sim_card_alive() || !sim_card_partition(index, &found)) return false;
    *partition = {};
    partition->first_sector = found.first_sector;
    partition->sector_count = found.sector_count;
    partition->fs = static_cast<MivoHalSdFs>(found.fs);
    partition->sectors_per_cluster = found.sectors_per_cluster;
    snprintf(partition->label, sizeof(partition->label), "%s", found.label.c_str());
    return true;
}

size_t mivo_hal_sd_partition_folder(uint8_t index, char* folder, size_t size) {
    SimCardPartition found;
    // The terminator needs room too: a path of 20 characters needs a size of 21. Nothing is
    // written on failure, and the card need not be alive here.
    if(!sim_card_partition(index, &found) || found.folder.size() + 1 > size) return 0;
    std::memcpy(folder, found.folder.c_str(), found.folder.size() + 1);
    return found.folder.size();
}

bool mivo_hal_sd_partition_table_write(const uint64_t sizes[MIVO_HAL_SD_MAX_PARTITIONS]) {
    // The array is handed on as it is, so both sides must agree on its length.
    static_assert(MIVO_HAL_SD_MAX_PARTITIONS == SimCardMaxPartitions);
    return sim_card_alive() && sim_card_write_partition_table(sizes);
}

bool mivo_hal_sd_partition_format(uint8_t index, MivoHalSdFs fs, uint32_t sectors_per_cluster) {
    return sim_card_alive() && sim_card_make_filesystem(index, to_sim(fs), sectors_per_cluster);
}

bool mivo_hal_sd_partition_set_label(uint8_t index, const char* label) {
    // A NULL label leaves the buffer zeroed and is passed on as an empty label.
    char kept[MIVO_HAL_SD_LABEL_SIZE] = {};
    if(label) snprintf(kept, sizeof(kept), "%s", label);
    return sim_card_alive() && sim_card_set_label(index, kept);
}

bool mivo_hal_sd_full(void) {
    return sim_card_full();
}
