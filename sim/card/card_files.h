/* The card's two files: its configuration and its medium description. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/card.h"

enum class SimCardCondition : uint8_t {
    Ok,
    Absent,
    Unformatted,
    FirstPartitionTooLarge,
    Full,
};

struct SimCardConfig {
    SimCardCondition condition = SimCardCondition::Ok;
    uint64_t size_mib = SimCardDefaultSizeMib;
    uint32_t die_after_operations = 0;
};

struct SimCardMediumPartition {
    uint64_t sector_count;
    SimCardFs fs;
    uint32_t sectors_per_cluster;
    std::string label;
};

struct SimCardMedium {
    uint64_t sectors = 0;
    SimCardIdentity identity{};
    SimCardCondition applied = SimCardCondition::Ok;
    std::vector<SimCardMediumPartition> partitions;
};

const char* sim_card_condition_name(SimCardCondition condition);

/* A missing file gives the defaults; unknown keys and bad values are reported on stderr and
 * ignored, so a typo never stops the board. */
SimCardConfig sim_card_read_config(const std::string& path);
void sim_card_write_config_file(const std::string& path, const SimCardConfig& config);

/* False when the file is missing or unreadable. */
bool sim_card_read_medium(const std::string& path, SimCardMedium* medium);
void sim_card_write_medium(const std::string& path, const SimCardMedium& medium);
