/*
 * Switches peripheral clocks and resets through the enable and reset registers of each bus group.
 * A table built at compile time turns a bus value into a register group and a one-bit mask, and
 * the calls for a single peripheral look their entry up there before touching a register. Writers
 * hold a critical section, because the bits of one register belong to different peripherals and an
 * interrupted read-modify-write would lose another caller's change.
 */
#include "mivo_hal_bus.h"

#include <array>

#include "rcc_registers.h"
#include "hal_critical_i.h"
#include "mivo/core/check.h"

namespace {

struct BusBit {
    SimRccGroup group;
    uint32_t mask; /* 0 = a group marker, nothing to do */
};

struct GroupRange {
    uint8_t marker;
    uint8_t last;
    SimRccGroup group;
};

/* Each peripheral's bit is its place after the group's marker. */
constexpr GroupRange kGroups[] = {
    {MivoHalBusAHB1_GRP1, 14, SimRccAHB1},
    {MivoHalBusAHB2_GRP1, 38, SimRccAHB2_1},
    {MivoHalBusAHB3_GRP1, 47, SimRccAHB3},
    {MivoHalBusAHB2_GRP2, 53, SimRccAHB2_2},
    {MivoHalBusAPB1_GRP1, 70, SimRccAPB1_1},
    {MivoHalBusAPB1_GRP2, 77, SimRccAPB1_2},
    {MivoHalBusAPB2_GRP1, 87, SimRccAPB2},
    {MivoHalBusAPB3_GRP1, 99, SimRccAPB3},
};

constexpr std::array<BusBit, MivoHalBusMAX> kBusBits = [] {
    std::array<BusBit, MivoHalBusMAX> bits{};
    for(const GroupRange& range : kGroups) {
        // GPIOA is 16 and its marker 15, so its place is 1 and its mask 1 << 0; USART2 is 63 after
        // marker 54, so place 9 and mask 1 << 8.
        for(uint32_t value = range.marker; value <= range.last; value++) {
            uint32_t place = value - range.marker;
            bits[value] = {range.group, place == 0 ? 0u : 1u << (place - 1)};
        }
    }
    return bits;
}();

constexpr SimRccGroup kApbGroups[] = {SimRccAPB1_1, SimRccAPB1_2, SimRccAPB2, SimRccAPB3};

const BusBit& bit_of(MivoHalBus bus) {
    mivo_check(uint32_t(bus) < MivoHalBusMAX);
    return kBusBits[bus];
}

} // namespace

void mivo_hal_bus_init_early(void) {
    HalCritical critical;
    for(SimRccGroup group : kApbGroups) {
        sim_rcc_write_reset(group, 0xFFFFFFFFu);
        sim_rcc_write_enable(group, 0);
    }
}

void mivo_hal_bus_deinit_early(void) {
    HalCritical critical;
    for(SimRccGroup group : kApbGroups) {
        sim_rcc_write_enable(group, 0xFFFFFFFFu);
        sim_rcc_write_reset(group, 0);
    }
}

void mivo_hal_bus_enable(MivoHalBus bus) {
    const BusBit& bit = bit_of(bus);
    if(bit.mask == 0) return;
    HalCritical critical;
    // The clock runs before the reset is released; mivo_hal_bus_disable stops it before the reset
    // is asserted.
    sim_rcc_write_enable(bit.group, sim_rcc_read_enable(bit.group) | bit.mask);
    sim_rcc_write_reset(bit.group, sim_rcc_read_reset(bit.group) & ~bit.mask);
}

void mivo_hal_bus_disable(MivoHalBus bus) {
    const BusBit& bit = bit_of(bus);
    if(bit.mask == 0) return;
    HalCritical critical;
    sim_rcc_write_enable(bit.group, sim_rcc_read_enable(bit.group) & ~bit.mask);
    sim_rcc_write_reset(bit.group, sim_rcc_read_reset(bit.group) | bit.mask);
}

void mivo_hal_bus_reset(MivoHalBus bus) {
    const BusBit& bit = bit_of(bus);
    if(bit.mask == 0) return;
    HalCritical critical;
    // The pulse leaves the enable bit as it was, and a peripheral held in reset comes out
    // released.
    sim_rcc_write_reset(bit.group, sim_rcc_read_reset(bit.group) | bit.mask);
    sim_rcc_write_reset(bit.group, sim_rcc_read_reset(bit.group) & ~bit.mask);
}

bool mivo_hal_bus_is_enabled(MivoHalBus bus) {
    const BusBit& bit = bit_of(bus);
    return bit.mask != 0 && (sim_rcc_read_enable(bit.group) & bit.mask) != 0;
}
