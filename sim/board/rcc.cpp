/*
 * Keeps one enable word and one reset word per bus group, both starting at zero, and hands back
 * whatever was written last. The group is the array index, so it must stay below SimRccGroupCount.
 */
#include "board/rcc.h"

#include <array>
#include <atomic>

namespace {
std::array<std::atomic<uint32_t>, SimRccGroupCount> enables{};
std::array<std::atomic<uint32_t>, SimRccGroupCount> resets{};
} // namespace

uint32_t sim_rcc_read_enable(SimRccGroup group) {
    return enables[group];
}
void sim_rcc_write_enable(SimRccGroup group, uint32_t value) {
    enables[group] = value;
}
uint32_t sim_rcc_read_reset(SimRccGroup group) {
    return resets[group];
}
void sim_rcc_write_reset(SimRccGroup group, uint32_t value) {
    resets[group] = value;
}
