#include "mivo_hal_cortex.h"

#include "core_registers.h"
#include "sram_registers.h"

namespace {
constexpr uint32_t kSystemClockHz = 160000000u;
static_assert(kSystemClockHz == SimBoardCoreClockHz, "the board runs the core at 160 MHz");
} // namespace

void mivo_hal_cortex_init_early(void) {
    sim_board_cycle_counter_reset();
}

void mivo_hal_cortex_system_reset(void) {
    sim_board_system_reset();
}

void mivo_hal_cortex_halt(void) {
    sim_board_halt();
}

void mivo_hal_cortex_jump(MivoHalCortexJumpType type) {
    /* An image loaded into SRAM is handed over to (the board records it); no other image exists
     * on the simulated board: any other jump starts this firmware again, as a bootloader that
     * finds nothing to do would. */
    if(type == MivoHalCortexJumpSRAM) sim_board_sram_jump();
    sim_board_system_reset();
}

bool mivo_hal_cortex_load_sram(const void* image, size_t size) {
    return sim_board_sram_load(image, size);
}

void mivo_hal_debug_enable(void) {
    sim_board_set_debug_in_low_power(true);
}

void mivo_hal_debug_disable(void) {
    sim_board_set_debug_in_low_power(false);
}

bool mivo_hal_debug_is_attached(void) {
    return sim_board_debugger_attached();
}

uint32_t mivo_hal_cpu_get_cycle_count(void) {
    return sim_board_cycle_counter();
}

uint32_t mivo_hal_cpu_get_cycles_per_us(void) {
    return kSystemClockHz / 1000000u;
}
