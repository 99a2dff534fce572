/* boot_probe STATE_DIR: boots the hardware layer on the board in STATE_DIR. On its first session
 * it sets the date and the Debug flag and resets; on the second it reports both and powers off.
 * Everything it says goes to the console. */
#include <cstdio>
#include <cstdlib>

#include "board/board.h"
#include "board/state_files.h"
#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_nvm.h"
#include "mivo_hal_rtc.h"

namespace {

void kernel_assert(const char*, int, const char*) {
    mivo_crash("FreeRTOS Assert");
}

int32_t init_thread(void*) {
    mivo_hal_init();
    auto* sessions = reinterpret_cast<volatile uint32_t*>(sim_state_file_map("probe_sessions.bin", 4, 0));
    *sessions = *sessions + 1;
    if(*sessions == 1) {
        DateTimeMs date = {{{2031, 2, 3, 1}, {4, 5, 6}}, 0};
        mivo_hal_rtc_set_datetime(&date);
        mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
        MIVO_LOG_I("Probe", "first session: resetting");
        mivo_hal_cortex_system_reset();
    }
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    MIVO_LOG_I("Probe", "second session: %04u-%02u-%02u debug=%d", unsigned(now.dt.date.year),
        unsigned(now.dt.date.month), unsigned(now.dt.date.dayofmonth),
        int(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)));
    sim_board_power_off();
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 2) return 2;
    sim_board_set_state_dir(argv[1]);
    sim_board_set_reset_reexec(true);
    static const KernelHooks hooks = {kernel_assert, memmgr_alloc_from_pool};
    kernel_set_hooks(&hooks);
    kernel_init(KernelClockReal);
    mivo_thread_init();
    mivo_log_init();
    mivo_record_init();
    mivo_hal_init_early();
    MivoThread* init = mivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    mivo_thread_set_priority(init, MivoThreadPriorityInit);
    mivo_thread_start(init);
    kernel_start();
    return 1;
}
