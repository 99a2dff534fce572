/*
 * Keeps a copy of an image and, on a jump, reports its size, checksum and first two words to a
 * state file and standard output, then resets the board. Loading comes first: with no image the
 * report shows size 0 and zeros.
 */
#include "sram.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "registers/core_registers.h"

namespace {

std::vector<uint8_t>& sram() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

// Bitwise reflected CRC-32. The negated low bit is a mask of all ones or all zeros, so the
// polynomial is applied without a branch. Empty input gives 0.
uint32_t crc32_of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for(size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for(int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian: bytes 00 00 04 20 give 0x20040000. An image too short to hold the word gives 0.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    if(bytes.size() < offset + 4) return 0;
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

} // namespace

bool sim_board_sram_load(const void* image, size_t size) {
    if(size > SimBoardSramSize) return false;
    auto* bytes = static_cast<const uint8_t*>(image);
    sram().assign(bytes, bytes + size);
    return true;
}

void sim_board_sram_jump(void) {
    const std::vector<uint8_t>& bytes = sram();
    char line[160];
    snprintf(line, sizeof(line), "size=%zu crc32=%08X sp=%08X entry=%08X\n", bytes.size(),
        crc32_of(bytes.data(), bytes.size()), word_at(bytes, 0), word_at(bytes, 4));
    const std::string path = sim_board_state_path(SimBoardSramHandoffFile);
    if(FILE* f = fopen(path.c_str(), "w")) {
        fputs(line, f);
        fclose(f);
    }
    /* Straight to the console: nothing of the firmware's output routing runs at this point. */
    const std::string console = std::string("[sim] hand-off to the image in SRAM: ") + line;
    ssize_t written = write(STDOUT_FILENO, console.data(), console.size());
    (void)written;
    sim_board_system_reset();
}
