#include "mivo/core/mivo.h"

#include <cjson/cJSON.h>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace {

[[noreturn]] void kernel_assert_failed(const char* file, int line, const char* expression) {
    (void)file;
    (void)line;
    (void)expression;
    mivo_crash("FreeRTOS Assert");
}

/* The idle and timer tasks' control blocks and stacks live as long as the kernel. */
void* kernel_task_memory(size_t size) {
    return memmgr_alloc_from_pool(size);
}

void check_start_up_context() {
    mivo_check(!kernel_in_isr());
    mivo_check(!mivo_kernel_is_irq_or_masked() && !kernel_irq_masked());
    mivo_check(!kernel_is_running());
}

} // namespace

void mivo_init(void) {
    check_start_up_context();
    KernelHooks hooks{};
    hooks.assert_failed = kernel_assert_failed;
    hooks.alloc_task_memory = kernel_task_memory;
    kernel_set_hooks(&hooks);

    mivo_thread_init();
    mivo_log_init();
    mivo_record_init();

    /* JSON documents are firmware objects: they come from, and go back to, the firmware heap.
     * The simulator's own threads share the one JSON library and may still hold documents the
     * system allocator made before this line: those go back to it. */
    cJSON_Hooks json_hooks{memmgr_malloc, memmgr_free_shared};
    cJSON_InitHooks(&json_hooks);
}

void mivo_run(void) {
    check_start_up_context();
    kernel_start();
    mivo_crash("Kernel is Dead");
}
