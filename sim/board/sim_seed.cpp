/*
 * Holds one 64-bit seed for the process and derives numbers from it. The first sim_seed call
 * settles the seed, from the environment variable if that parses and otherwise from the host,
 * unless sim_seed_set came before it. sim_seed_value depends on its arguments alone and does not
 * touch that state.
 */
#include "board/sim_seed.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex lock;
bool chosen = false;
uint64_t current = 0;

uint64_t host_seed() {
    uint64_t seed = 0x5EED5EED5EED5EEDull;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if(fd >= 0) {
        ssize_t ignored = read(fd, &seed, sizeof(seed));
        (void)ignored;
        close(fd);
    }
    return seed;
}

} // namespace

bool sim_seed_parse(const char* text, uint64_t* seed) {
    // strtoull would skip a leading space and accept a sign, turning -1 into the largest value, so
    // these are refused first.
    if(text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 0);
    if(errno != 0 || end == text || *end != '\0') return false;
    *seed = value;
    return true;
}

uint64_t sim_seed(void) {
    std::lock_guard guard(lock);
    if(!chosen) {
        chosen = true;
        uint64_t from_env = 0;
        current = sim_seed_parse(getenv(SIM_SEED_ENV), &from_env) ? from_env : host_seed();
    }
    return current;
}

void sim_seed_set(uint64_t seed) {
    std::lock_guard guard(lock);
    chosen = true;
    current = seed;
}

uint64_t sim_seed_value(uint64_t seed, uint64_t stream, uint64_t index) {
    uint64_t z = seed ^ (stream * 0xD1B54A32D192ED03ull);
    // The + 1 keeps index 0 of stream 0 from mixing the bare seed.
    z += (index + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
