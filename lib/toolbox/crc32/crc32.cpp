/*
 * Computes the CRC over a buffer with a 16-entry table built at compile time, handling each byte
 * as two nibbles.
 */
#include "toolbox/crc32/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

/* Four bits at a time: a 64-byte table instead of the 1 KiB byte-wise one. */
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t index = 0; index < 16; index++) {
        uint32_t crc = index;
        // Four single-bit steps are folded into one entry, matching the four-bit shifts below.
        for(int bit = 0; bit < 4; bit++) crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
        table[index] = crc;
    }
    return table;
}

constexpr auto kNibbleTable = make_nibble_table();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the final complement of the previous call, which lets calls be chained; a start value
    // of 0 becomes all ones.
    crc = ~crc;
    for(size_t index = 0; index < size; index++) {
        crc ^= bytes[index];
        // The low nibble goes first, as the CRC is reflected.
        crc = (crc >> 4) ^ kNibbleTable[crc & 0x0Fu];
        crc = (crc >> 4) ^ kNibbleTable[crc & 0x0Fu];
    }
    return ~crc;
}
