/*
 * Prepares the core and early hardware, then branches on the stored boot mode. The Init thread is
 * allocated before the branch but started only on the normal path, so an update boot leaves it
 * unstarted.
 */
#include "firmware_main.h"

#include "mivo/core/kernel.h"
#include "mivo/core/mivo.h"
#include "mivo/core/thread.h"
#include "mivo_hal.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_nvm.h"
#include "update_launcher.h"
#include "varlo.h"

namespace {

constexpr const char kInitThreadName[] = "Init";
constexpr uint32_t kInitThreadStackSize = 4096;
/* The scheduler does not run yet: a cycle-counted wait before the update launcher. */
constexpr uint32_t kUpdateHandOverDelayUs = 200000;

[[noreturn]] void boot_to_update() {
    mivo_delay_us(kUpdateHandOverDelayUs);
    // Set back before the launcher runs, so when no stage can be started the reset below leads to
    // a normal boot and not into another update attempt.
    mivo_hal_nvm_set_boot_mode(MivoHalNvmBootModeNormal);
    platform_boot_to_update();
    for(;;) mivo_hal_cortex_system_reset();
}

} // namespace

int32_t init_task(void* context) {
    (void)context;
    mivo_hal_init();
    varlo_init();
    mivo_thread_set_current_priority(MivoThreadPriorityHighest);
    mivo_background();
}

void firmware_main(void) {
    mivo_init();
    mivo_hal_init_early();

    MivoThread* init = mivo_thread_alloc_ex(kInitThreadName, kInitThreadStackSize, init_task, nullptr);
    mivo_thread_set_priority(init, MivoThreadPriorityInit);

    if(mivo_hal_nvm_get_boot_mode() == MivoHalNvmBootModeUpdate) boot_to_update();

    mivo_thread_start(init);
    mivo_run();
}
