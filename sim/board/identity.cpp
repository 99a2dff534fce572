/*
 * Reads the key/value file on first use and answers later lookups from `values`. The uid and
 * flash-size functions go through sim_board_config(), which takes the lock, so they must not hold
 * it themselves. A reload just clears `loaded`; the next lookup reads the file again.
 */
#include "board/identity.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "board/board.h"
#include "board/sim_seed.h"

namespace {

constexpr const char* kFile = "board.conf";
constexpr uint32_t kDefaultFlashKib = 4096;

std::mutex lock;
bool loaded = false;
std::map<std::string, std::string> values;

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while(begin < end && isspace(uint8_t(text[begin]))) begin++;
    while(end > begin && isspace(uint8_t(text[end - 1]))) end--;
    return text.substr(begin, end - begin);
}

/* A new board's unique id: 96 bits from the simulation's seed. */
std::string random_uid() {
    const uint64_t seed = sim_seed();
    // 24 digits and the terminator; each snprintf overwrites the terminator of the one before.
    char text[25];
    for(int i = 0; i < 12; i++) {
        snprintf(text + 2 * i, 3, "%02x", unsigned(sim_seed_value(seed, SimSeedStreamBoardUid, uint64_t(i)) & 0xFF));
    }
    return text;
}

void load() {
    if(loaded) return;
    loaded = true;
    values.clear();
    std::string path = sim_board_state_path(kFile);
    std::ifstream in(path);
    if(!in) {
        std::ofstream out(path);
        out << "# The simulated board's identity (see sim/board/identity.h).\n"
            << "uid = " << random_uid() << "\n";
        out.close();
        // Reading back what was just written sends a new board through the same parser as an
        // existing one.
        in.open(path);
    }
    std::string line;
    while(std::getline(in, line)) {
        line = trim(line.substr(0, line.find('#')));
        size_t equals = line.find('=');
        if(equals == std::string::npos) continue;
        // A key given twice keeps its last value.
        values[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
}

} // namespace

std::string sim_board_config(const char* key) {
    std::lock_guard guard(lock);
    load();
    auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

void sim_board_uid_words(uint32_t words[3]) {
    std::string hex = sim_board_config("uid");
    uint8_t bytes[12] = {};
    // Takes whole digit pairs only; bytes missing from a short uid stay 0.
    for(size_t i = 0; i < 12 && 2 * i + 1 < hex.size(); i++) {
        bytes[i] = uint8_t(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    for(int w = 0; w < 3; w++) {
        // The first byte is the lowest: "01020304" becomes 0x04030201.
        words[w] = uint32_t(bytes[4 * w]) | uint32_t(bytes[4 * w + 1]) << 8 |
                   uint32_t(bytes[4 * w + 2]) << 16 | uint32_t(bytes[4 * w + 3]) << 24;
    }
}

uint32_t sim_board_flash_size_kib(void) {
    std::string text = sim_board_config("flash_size_kib");
    // Base 0 accepts hex as well: "0x1000" is 4096.
    return text.empty() ? kDefaultFlashKib : uint32_t(strtoul(text.c_str(), nullptr, 0));
}

void sim_board_identity_reload(void) {
    std::lock_guard guard(lock);
    loaded = false;
}
