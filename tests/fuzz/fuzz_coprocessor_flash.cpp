/* The simulated co-processor's flash file and its factory's security setting on arbitrary input:
 * the first byte picks which. A file it takes writes back to bytes that read back the same; a
 * setting it takes leaves only values the information list can carry. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "coprocessor/flash.h"

namespace {

bool same(const SimCoprocessorFlash& a, const SimCoprocessorFlash& b) {
    return a.nwp_version == b.nwp_version && a.security == b.security && a.matter_fabrics == b.matter_fabrics &&
           a.ble_bonds == b.ble_bonds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if(data[0] & 1) {
        std::string why;
        const auto flash = sim_coprocessor_flash_decode(rest, &why);
        if(!flash) {
            if(why.empty()) abort();
            return 0;
        }
        if(flash->ble_bonds.size() > kSimCoprocessorBondsMax) abort();
        const auto again = sim_coprocessor_flash_decode(sim_coprocessor_flash_encode(*flash), &why);
        if(!again || !same(*again, *flash)) abort();
        return 0;
    }
    std::array<std::string, 4> security = sim_coprocessor_flash_blank().security;
    std::vector<int> bad_lines;
    sim_coprocessor_security_setting_apply(std::string(rest.begin(), rest.end()), security, &bad_lines);
    for(const std::string& value : security) {
        if(value.size() > kSimCoprocessorSecurityValueMax || value == "-") abort();
        for(char c : value) {
            if(c <= ' ' || c > '~') abort();
        }
    }
    return 0;
}
