#include "panel/panel_boot.h"

#include <cstdlib>
#include <random>
#include <string>

namespace panel {

namespace {

constexpr const char* kBootVariable = "ZOLTBAR_SIM_BOOT";

struct Boot {
    uint32_t id = 0;
    uint32_t number = 1;

    /* Runs before main, while the program still has a single thread: the environment is safe to
     * change only then. */
    Boot() {
        std::random_device random;
        while(id == 0) id = random();
        if(const char* previous = getenv(kBootVariable)) {
            unsigned long n = strtoul(previous, nullptr, 10);
            if(n >= 1 && n < UINT32_MAX) number = uint32_t(n + 1);
        }
        setenv(kBootVariable, std::to_string(number).c_str(), 1);
    }
};

const Boot g_boot;

} // namespace

uint32_t boot_id(void) {
    return g_boot.id;
}

uint32_t boot_number(void) {
    return g_boot.number;
}

} // namespace panel
