/*
 * Translates the card's configuration and medium description to and from text files of "key =
 * value" lines. One line reader serves both formats, and both writers build the whole text in
 * memory before replacing the file. The configuration reader keeps a default for each bad value,
 * while the medium reader rejects the file if its size or a listed partition cannot be parsed. No
 * state is kept between calls.
 */
#include "card/card_files.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

struct ConditionName {
    SimCardCondition condition;
    const char* name;
};

// Used for both reading and writing, so these names are part of the file format. A condition
// without an entry would be written as "ok" and lost at the next read.
constexpr ConditionName kConditionNames[] = {
    {SimCardCondition::Ok, "ok"},
    {SimCardCondition::Absent, "absent"},
    {SimCardCondition::Unformatted, "unformatted"},
    {SimCardCondition::FirstPartitionTooLarge, "first_partition_too_large"},
    {SimCardCondition::Full, "full"},
};

struct FsName {
    SimCardFs fs;
    const char* name;
};

constexpr FsName kFsNames[] = {
    {SimCardFs::None, "none"},
    {SimCardFs::Fat12, "fat12"},
    {SimCardFs::Fat16, "fat16"},
    {SimCardFs::Fat32, "fat32"},
    {SimCardFs::ExFat, "exfat"},
};

// Blank text gives an empty string. Otherwise both positions exist: for "  ab " they are 2 and 3,
// which gives a length of 2.
std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if(first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

/* "key = value" lines; "#" starts a comment only at the start of a line, so values (labels)
 * may hold any character. */
std::map<std::string, std::string> read_pairs(const std::string& path) {
    std::map<std::string, std::string> pairs;
    // A file that cannot be opened yields no lines, hence an empty map, which is how a missing
    // configuration ends up as the defaults.
    std::ifstream in(path);
    std::string line;
    while(std::getline(in, line)) {
        std::string trimmed = trim(line);
        if(trimmed.empty() || trimmed[0] == '#') continue;
        // The first "=" splits the line, so a value may contain more of them.
        size_t equals = trimmed.find('=');
        if(equals == std::string::npos) {
            fprintf(stderr, "sim_card: %s: ignoring line \"%s\"\n", path.c_str(), trimmed.c_str());
            continue;
        }
        // Cut from the raw line, since the trimmed one has lost trailing blanks that may belong to
        // a label. The position is searched again because leading blanks shift it.
        std::string value = line.substr(line.find('=') + 1);
        /* One space after "=" belongs to the layout; the rest of the value is kept as is. */
        if(!value.empty() && value[0] == ' ') value.erase(0, 1);
        while(!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        // A key that occurs twice keeps its last value.
        pairs[trim(trimmed.substr(0, equals))] = value;
    }
    return pairs;
}

// Writes `value` only on success. Base 0 lets the prefix choose the base: "0x10" is 16 and "010"
// is 8.
bool parse_u64(const std::string& text, uint64_t* value) {
    std::string trimmed = trim(text);
    if(trimmed.empty()) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    unsigned long long parsed = strtoull(trimmed.c_str(), &end, 0);
    // A rest such as "abc" in "12abc" fails the end check. The minus sign needs its own test,
    // because strtoull accepts "-1" and wraps it to the largest value.
    if(errno != 0 || *end != '\0' || trimmed[0] == '-') return false;
    *value = parsed;
    return true;
}

bool parse_condition(const std::string& text, SimCardCondition* condition) {
    // read_pairs keeps trailing blanks in values, so they are removed here. parse_fs needs no such
    // step, as its text comes from stream extraction, which splits at blanks.
    std::string trimmed = trim(text);
    for(const auto& entry : kConditionNames) {
        if(trimmed == entry.name) {
            *condition = entry.condition;
            return true;
        }
    }
    return false;
}

bool parse_fs(const std::string& text, SimCardFs* fs) {
    for(const auto& entry : kFsNames) {
        if(text == entry.name) {
            *fs = entry.fs;
            return true;
        }
    }
    return false;
}

const char* fs_name(SimCardFs fs) {
    for(const auto& entry : kFsNames) {
        if(entry.fs == fs) return entry.name;
    }
    return "none";
}

// The text goes to a neighbouring file that is then renamed over the target, so a failed write
// leaves the old file in place. Failures are reported on stderr only; callers get no result.
void write_atomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if(!out) {
            fprintf(stderr, "sim_card: cannot write %s\n", temporary.c_str());
            return;
        }
    }
    // Comes after the inner block because the stream's destructor flushes and closes the file
    // there.
    if(rename(temporary.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "sim_card: cannot replace %s: %s\n", path.c_str(), strerror(errno));
    }
}

} // namespace

const char* sim_card_condition_name(SimCardCondition condition) {
    for(const auto& entry : kConditionNames) {
        if(entry.condition == condition) return entry.name;
    }
    return "ok";
}

SimCardConfig sim_card_read_config(const std::string& path) {
    SimCardConfig config;
    for(const auto& [key, value] : read_pairs(path)) {
        uint64_t number = 0;
        if(key == "condition") {
            if(!parse_condition(value, &config.condition)) {
                fprintf(stderr, "sim_card: unknown condition \"%s\"\n", value.c_str());
            }
        } else if(key == "size_mib") {
            // Zero is refused because a card needs sectors, whereas die_after_operations accepts 0
            // as never.
            if(parse_u64(value, &number) && number > 0) {
                config.size_mib = number;
            } else {
                fprintf(stderr, "sim_card: bad size_mib \"%s\"\n", value.c_str());
            }
        } else if(key == "die_after_operations") {
            if(parse_u64(value, &number) && number <= UINT32_MAX) {
                config.die_after_operations = uint32_t(number);
            } else {
                fprintf(stderr, "sim_card: bad die_after_operations \"%s\"\n", value.c_str());
            }
        } else {
            fprintf(stderr, "sim_card: unknown key \"%s\" in %s\n", key.c_str(), path.c_str());
        }
    }
    return config;
}

// Replaces the whole file, so comments or unknown keys added by hand are lost. The "#" lines are
// skipped when it is read back.
void sim_card_write_config_file(const std::string& path, const SimCardConfig& config) {
    std::ostringstream text;
    text << "# The memory card of the simulated device; read at every power-up of the card.\n"
         << "# condition: ok, absent, unformatted, first_partition_too_large or full.\n"
         << "#   unformatted and first_partition_too_large are applied to the medium once, as if\n"
         << "#   such a card had been inserted; absent and full hold while they are set.\n"
         << "condition = " << sim_card_condition_name(config.condition) << "\n"
         << "# Size of a new card in MiB (used when the file \"medium\" is made).\n"
         << "size_mib = " << config.size_mib << "\n"
         << "# The card fails after this many operations from power-up; 0 = never.\n"
         << "die_after_operations = " << config.die_after_operations << "\n";
    write_atomically(path, text.str());
}

bool sim_card_read_medium(const std::string& path, SimCardMedium* medium) {
    std::ifstream probe(path);
    if(!probe) return false;
    auto pairs = read_pairs(path);
    // Filled separately and copied out at the end, so a rejected file leaves the caller's medium
    // untouched.
    SimCardMedium read;
    uint64_t number = 0;
    // Indexing the map with a missing key gives an empty string, which parse_u64 refuses: without
    // "sectors" the file is rejected, while a missing serial or date just stays 0.
    if(!parse_u64(pairs["sectors"], &read.sectors) || read.sectors == 0) return false;
    if(parse_u64(pairs["serial"], &number)) read.identity.serial_number = uint32_t(number);
    if(parse_u64(pairs["made_month"], &number)) read.identity.manufacturing_month = uint8_t(number);
    if(parse_u64(pairs["made_year"], &number)) read.identity.manufacturing_year = uint16_t(number);
    parse_condition(pairs["applied_condition"], &read.applied);
    for(unsigned index = 0; index < SimCardMaxPartitions; index++) {
        std::string key = "partition" + std::to_string(index + 1);
        auto found = pairs.find(key);
        // Numbering must have no gaps: with partition1 and partition3 present, only the first is
        // read.
        if(found == pairs.end()) break;
        std::istringstream fields(found->second);
        std::string sectors;
        std::string fs;
        std::string cluster;
        // Splits a value such as "524288 exfat 8". A missing field stays empty and fails to parse
        // below.
        fields >> sectors >> fs >> cluster;
        SimCardMediumPartition partition{};
        uint64_t cluster_value = 0;
        if(!parse_u64(sectors, &partition.sector_count) || !parse_fs(fs, &partition.fs) ||
            !parse_u64(cluster, &cluster_value) || cluster_value > UINT32_MAX) {
            fprintf(stderr, "sim_card: bad %s in %s\n", key.c_str(), path.c_str());
            // One bad entry rejects the whole medium, since dropping it would shift the start
            // sectors of the partitions after it.
            return false;
        }
        partition.sectors_per_cluster = uint32_t(cluster_value);
        // Without a label line this is empty, the same as an unlabelled partition.
        partition.label = pairs[key + "_label"];
        read.partitions.push_back(partition);
    }
    *medium = read;
    return true;
}

// Leaves out the manufacturer, names and revision, which power-up sets itself. The month is cast
// because a uint8_t would be streamed as a character, not a number.
void sim_card_write_medium(const std::string& path, const SimCardMedium& medium) {
    std::ostringstream text;
    text << "# Written by the simulated card: its partition table and file systems.\n"
         << "# Change the card through card.conf, or delete this file for a new card.\n"
         << "sectors = " << medium.sectors << "\n"
         << "serial = " << medium.identity.serial_number << "\n"
         << "made_month = " << unsigned(medium.identity.manufacturing_month) << "\n"
         << "made_year = " << medium.identity.manufacturing_year << "\n"
         << "applied_condition = " << sim_card_condition_name(medium.applied) << "\n";
    for(size_t index = 0; index < medium.partitions.size(); index++) {
        const auto& partition = medium.partitions[index];
        // Keys count from 1 and indexes from 0, matching the reader. The label has its own line so
        // that blanks in it cannot be taken for field separators.
        std::string key = "partition" + std::to_string(index + 1);
        text << key << " = " << partition.sector_count << " " << fs_name(partition.fs) << " "
             << partition.sectors_per_cluster << "\n"
             << key << "_label = " << partition.label << "\n";
    }
    write_atomically(path, text.str());
}
