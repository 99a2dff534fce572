/*
 * Simulates one memory card whose state sits in a single locked instance and whose files sit in
 * host folders. Power-up comes first: it reads the configuration, loads the medium file or builds
 * a new card, applies a pending medium condition and saves the result. Later changes to the table,
 * a file system or a label alter the medium in memory and rewrite the medium file under the same
 * lock. Powering down keeps the loaded medium, while a reset forgets it but leaves the files on
 * disk.
 */
#include "card/card.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "board/board.h"
#include "board/sim_seed.h"
#include "card/card_files.h"
#include "power/power_world.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSectorsPerMib = 1024 * 1024 / SimCardSectorSize;
/* exFAT's default cluster sizes: 4 KiB up to 256 MiB, 32 KiB up to 32 GiB, 128 KiB above. */
uint32_t exfat_cluster(uint64_t sectors) {
    // Sizes and results are in sectors: 256 MiB is 524288 sectors and gives 8 (4 KiB). The bounds
    // are inclusive, so a new card's first partition of exactly that size gets 8, while the
    // 16252928 sectors left on an 8192 MiB card get 64.
    if(sectors <= 256 * kSectorsPerMib) return 8;
    if(sectors <= 32 * 1024 * kSectorsPerMib) return 64;
    return 256;
}

/* Identity of every simulated card but its serial number and date. */
constexpr uint8_t kManufacturerId = 0x5A;
// The terminating zero counts, so both arrays fill their 3-byte and 6-byte identity fields exactly
// and can be copied whole.
constexpr char kOemId[3] = "ZB";
constexpr char kProductName[6] = "ZBSIM";

// The fields are used with `lock` held. Helpers that take a Card& rely on their caller holding it,
// because one thread cannot lock a std::mutex twice.
struct Card {
    std::mutex lock;
    bool powered = false;
    bool dead = false;
    // Tells that `medium` describes a card. Unlike `powered` it survives a power-down, so size and
    // partition queries still answer then.
    bool loaded = false;
    SimCardConfig config;
    SimCardMedium medium;
    uint64_t operations = 0;
};

Card& card() {
    static Card instance;
    return instance;
}

std::string card_dir() {
    return sim_board_state_path("card");
}

std::string config_path() {
    return card_dir() + "/card.conf";
}

std::string medium_path() {
    return card_dir() + "/medium";
}

// Precondition: `index` is below SimCardMaxPartitions; callers keep to it through their loops or
// valid_index.
std::string folder_of(unsigned index) {
    static const char* const kNames[SimCardMaxPartitions] = {"bkp", "ext", "part3", "part4"};
    return card_dir() + "/" + kNames[index];
}

void empty_folder(const std::string& folder) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    for(const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
}

/* Folders exist exactly for the partitions of the table. */
void sync_folders(const SimCardMedium& medium) {
    std::error_code ignored;
    for(unsigned index = 0; index < SimCardMaxPartitions; index++) {
        // A folder that already exists keeps its files; one beyond the table is deleted with its
        // contents.
        if(index < medium.partitions.size()) {
            fs::create_directories(folder_of(index), ignored);
        } else {
            fs::remove_all(folder_of(index), ignored);
        }
    }
}

// Replaces the table and discards the files of all old partitions. The caller saves the medium
// afterwards.
void set_table(SimCardMedium& medium, const uint64_t* sizes, size_t count, SimCardFs fs) {
    medium.partitions.clear();
    uint64_t used = 0;
    // A zero size or a full card ends the list, and the last size is clipped. On 16777216 sectors,
    // sizes 16000000, 1000000 and 5 give partitions of 16000000 and 777216, and the third is left
    // out.
    for(size_t index = 0; index < count && sizes[index] != 0 && used < medium.sectors; index++) {
        uint64_t size = std::min(sizes[index], medium.sectors - used);
        uint32_t cluster = fs == SimCardFs::None ? 0 : exfat_cluster(size);
        medium.partitions.push_back({size, fs, cluster, ""});
        used += size;
    }
    // Old files must not show up in a new partition with the same index, so all folders are
    // emptied before the surplus ones are removed. sync_folders goes by the new table, which
    // therefore has to be complete here.
    for(unsigned index = 0; index < SimCardMaxPartitions; index++) empty_folder(folder_of(index));
    sync_folders(medium);
}

// When `first` covers the whole card the second size is 0 instead of an unsigned wrap-around, and
// set_table clips the first: 2097152 on a 512 MiB card gives one partition of 1048576 sectors.
void two_exfat_partitions(SimCardMedium& medium, uint64_t first) {
    uint64_t sizes[2] = {first, medium.sectors > first ? medium.sectors - first : 0};
    set_table(medium, sizes, 2, SimCardFs::ExFat);
}

// Sets only the identity fields that the medium file stores; power-up fills in the constant ones.
SimCardMedium new_medium(const SimCardConfig& config) {
    SimCardMedium medium;
    medium.sectors = config.size_mib * kSectorsPerMib;
    medium.identity.serial_number = uint32_t(sim_seed_value(sim_seed(), SimSeedStreamCardSerial, 0));
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 125 become month 1 of 2025.
    medium.identity.manufacturing_month = uint8_t(local.tm_mon + 1);
    medium.identity.manufacturing_year = uint16_t(local.tm_year + 1900);
    two_exfat_partitions(medium, SimCardBackupSectors);
    return medium;
}

std::atomic<bool> g_factory_files{false};
// Guards the image path alone. Power-up takes it while holding the card's lock, so code holding
// this one must not ask for the card's lock.
std::mutex g_card_image_lock;
std::string g_card_image;

/* The card image's folders "bkp" and "ext" onto the two volumes, as the factory writes them. */
void write_card_image() {
    std::string image;
    {
        std::lock_guard guard(g_card_image_lock);
        image = g_card_image;
    }
    if(image.empty()) return;
    const char* const volumes[] = {"bkp", "ext"};
    for(unsigned index = 0; index < 2; index++) {
        fs::path from = fs::path(image) / volumes[index];
        std::error_code error;
        // An image may lack either folder; that volume then stays as it is.
        if(!fs::is_directory(from, error)) continue;
        fs::create_directories(folder_of(index), error);
        fs::copy(from, folder_of(index), fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        if(error) fprintf(stderr, "sim_card: cannot copy the card image %s: %s\n", from.c_str(), error.message().c_str());
    }
}

/* What the factory leaves on a new card's backup partition: the battery's calibration. */
void write_factory_files() {
    fs::path file = fs::path(folder_of(0)) / SimPowerFactoryCalibrationPath;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    std::vector<uint8_t> bytes = sim_power_factory_calibration();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if(!out) fprintf(stderr, "sim_card: cannot write %s\n", file.c_str());
}

// Turns a condition that describes the medium into a real table, once. `applied` remembers it:
// going from unformatted to full and back changes nothing, but passing a power-up with ok in
// between clears the record, and unformatted then wipes the card again.
void apply_medium_condition(Card& c) {
    SimCardCondition wanted = c.config.condition;
    bool describes_medium =
        wanted == SimCardCondition::Unformatted || wanted == SimCardCondition::FirstPartitionTooLarge;
    if(!describes_medium) {
        if(wanted == SimCardCondition::Ok) c.medium.applied = SimCardCondition::Ok;
        return;
    }
    if(c.medium.applied == wanted) return;
    if(wanted == SimCardCondition::Unformatted) {
        set_table(c.medium, nullptr, 0, SimCardFs::None);
    } else {
        two_exfat_partitions(c.medium, SimCardOldBackupSectors);
    }
    c.medium.applied = wanted;
}

void save(Card& c) {
    sim_card_write_medium(medium_path(), c.medium);
}

bool valid_index(const Card& c, unsigned index) {
    return c.loaded && index < c.medium.partitions.size();
}

} // namespace

// The lock is held throughout, so no other call sees a half-loaded card.
bool sim_card_power_up(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    // Cleared before the configuration is read, so the early return for an absent card leaves it
    // unpowered.
    c.powered = false;
    c.dead = false;
    c.operations = 0;
    std::error_code ignored;
    fs::create_directories(card_dir(), ignored);
    if(!fs::exists(config_path())) sim_card_write_config_file(config_path(), SimCardConfig{});
    c.config = sim_card_read_config(config_path());
    if(c.config.condition == SimCardCondition::Absent) return false;

    // A medium file that is missing or rejected as malformed leads to a new card, and building it
    // empties the partition folders.
    if(!sim_card_read_medium(medium_path(), &c.medium)) {
        c.medium = new_medium(c.config);
        if(g_factory_files) {
            sync_folders(c.medium);
            write_factory_files();
            // Copied after the calibration and with overwriting, so an image file at the same path
            // wins.
            write_card_image();
        }
    }
    // The medium file does not hold these fields, so they are set again after every load.
    c.medium.identity.manufacturer_id = kManufacturerId;
    std::copy(std::begin(kOemId), std::end(kOemId), c.medium.identity.oem_id);
    std::copy(std::begin(kProductName), std::end(kProductName), c.medium.identity.product_name);
    c.medium.identity.revision_major = 1;
    c.medium.identity.revision_minor = 0;
    // Runs after the factory files are written: a new card with the condition unformatted loses
    // them again.
    apply_medium_condition(c);
    sync_folders(c.medium);
    // Without this a new card would have no medium file, and the next power-up would build another
    // one and empty the folders.
    save(c);
    c.loaded = true;
    c.powered = true;
    return true;
}

void sim_card_set_factory_files(bool on) {
    g_factory_files = on;
}

void sim_card_set_card_image(const char* dir) {
    std::lock_guard guard(g_card_image_lock);
    g_card_image = dir != nullptr ? dir : "";
}

void sim_card_power_down(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    c.powered = false;
}

bool sim_card_alive(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    return c.powered && !c.dead;
}

// With die_after_operations at 3, calls 1 to 3 succeed and the 4th marks the card dead. Calls
// after that return before counting, so the count stays at 4.
bool sim_card_transfer(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    if(!c.powered || c.dead) return false;
    c.operations++;
    if(c.config.die_after_operations != 0 && c.operations > c.config.die_after_operations) {
        c.dead = true;
        return false;
    }
    return true;
}

uint64_t sim_card_sector_count(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    return c.loaded ? c.medium.sectors : 0;
}

SimCardIdentity sim_card_identity(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    return c.medium.identity;
}

bool sim_card_partition(unsigned index, SimCardPartition* partition) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    if(!valid_index(c, index)) return false;
    // Start sectors are not stored; partitions lie back to back from sector 0. On a new 8192 MiB
    // card, index 1 starts at 524288.
    uint64_t first = 0;
    for(unsigned before = 0; before < index; before++) first += c.medium.partitions[before].sector_count;
    const auto& entry = c.medium.partitions[index];
    *partition = {first, entry.sector_count, entry.fs, entry.sectors_per_cluster, entry.label, folder_of(index)};
    return true;
}

bool sim_card_write_partition_table(const uint64_t sizes[SimCardMaxPartitions]) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    // Only the first size is checked; set_table clips or drops later ones. `applied` stays as it
    // was, so the new table survives a power-up with an unchanged condition.
    if(!c.loaded || sizes[0] == 0 || sizes[0] > c.medium.sectors) return false;
    set_table(c.medium, sizes, SimCardMaxPartitions, SimCardFs::None);
    save(c);
    return true;
}

bool sim_card_make_filesystem(unsigned index, SimCardFs fs, uint32_t sectors_per_cluster) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    // The cluster size comes from the caller and is kept as given, without regard to
    // exfat_cluster.
    if(!valid_index(c, index) || fs == SimCardFs::None || sectors_per_cluster == 0) return false;
    auto& partition = c.medium.partitions[index];
    partition.fs = fs;
    partition.sectors_per_cluster = sectors_per_cluster;
    partition.label.clear();
    empty_folder(folder_of(index));
    save(c);
    return true;
}

bool sim_card_set_label(unsigned index, const char* label) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    if(!valid_index(c, index) || c.medium.partitions[index].fs == SimCardFs::None) return false;
    c.medium.partitions[index].label = label ? label : "";
    save(c);
    return true;
}

bool sim_card_full(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    return c.config.condition == SimCardCondition::Full;
}

void sim_card_set_full(bool full) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    // False stores Ok whatever condition was loaded. Only memory changes, not card.conf.
    c.config.condition = full ? SimCardCondition::Full : SimCardCondition::Ok;
}

std::string sim_card_dir(void) {
    return card_dir();
}

// An unknown condition name becomes ok. `condition` must not be null, as it is compared as a
// string. A running card keeps its loaded configuration until the next power-up.
void sim_card_write_config(const char* condition, uint64_t size_mib, uint32_t die_after_operations) {
    SimCardConfig config;
    SimCardCondition parsed = SimCardCondition::Ok;
    for(auto candidate : {SimCardCondition::Ok, SimCardCondition::Absent, SimCardCondition::Unformatted,
            SimCardCondition::FirstPartitionTooLarge, SimCardCondition::Full}) {
        if(std::string(sim_card_condition_name(candidate)) == condition) parsed = candidate;
    }
    config.condition = parsed;
    config.size_mib = size_mib;
    config.die_after_operations = die_after_operations;
    std::error_code ignored;
    fs::create_directories(card_dir(), ignored);
    sim_card_write_config_file(config_path(), config);
}

// Fields are reset one by one because the mutex makes Card unassignable; a new field needs its own
// line here.
void sim_card_reset(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    c.powered = false;
    c.dead = false;
    c.loaded = false;
    c.operations = 0;
    c.config = SimCardConfig{};
    c.medium = SimCardMedium{};
}

uint64_t sim_card_operation_count(void) {
    Card& c = card();
    std::lock_guard guard(c.lock);
    return c.operations;
}
