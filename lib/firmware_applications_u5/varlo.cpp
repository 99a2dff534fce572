/*
 * Brings the system up from the constant tables: varlo_init logs the version and boot mode, then
 * creates one thread per service row, then one per start-up hook row. Nothing here waits for a
 * started thread, so a hook may run before a service has finished initialising. Service handles
 * are dropped after the start, while hook threads are released through their state callback.
 */
#include "varlo.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_nvm.h"

#define TAG_VARLO "Varlo"
#define TAG_STARTUP "SvcStartup"

namespace {

constexpr const char kHookThreadName[] = "Hook thread";

int32_t startup_hook_thread_callback(void* context) {
    // The context is a row of a constant table, so it outlives the thread and needs no copy.
    auto* hook = static_cast<const VarloInternalOnStartHook*>(context);
    hook->callback();
    return 0;
}

/* A finished hook thread frees itself once the scrubber has deleted its task. */
void startup_hook_thread_state_callback(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    mivo_check(thread);
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

} // namespace

void varlo_print_version(const char* target, const Version* version) {
    if(!version) {
        MIVO_LOG_I(TAG_VARLO, "No build info for %s", target);
        return;
    }
    MIVO_LOG_I(TAG_VARLO,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        target, version_get_version(version), version_get_builddate(version),
        version_get_githash(version), version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void run_service(const VarloInternalApplication* service) {
    MIVO_LOG_D(TAG_STARTUP, "Starting service %s", service->name);
    MivoThread* thread = mivo_thread_alloc_service(service->name, service->stack_size, service->app, nullptr);
    // Set before the start, because the service may run at once and its files are found by this
    // id.
    mivo_thread_set_appid(thread, service->appid);
    mivo_thread_start(thread);
}

void run_startup_hook(const VarloInternalOnStartHook* hook) {
    // The cast only fits the untyped context parameter; the thread entry restores const and never
    // writes the row.
    MivoThread* thread = mivo_thread_alloc_ex(kHookThreadName, hook->stack_size,
        startup_hook_thread_callback, const_cast<VarloInternalOnStartHook*>(hook));
    // Must precede the start: a short hook could stop before the callback was in place, and its
    // thread would then never be freed.
    mivo_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    mivo_thread_start(thread);
}

void run_all_services(void) {
    MIVO_LOG_I(TAG_STARTUP, "Starting %d services", static_cast<int>(VARLO_SERVICES_COUNT));
    for(size_t i = 0; i < VARLO_SERVICES_COUNT; ++i) run_service(&VARLO_SERVICES[i]);
}

void run_all_startup_hooks(void) {
    MIVO_LOG_I(TAG_STARTUP, "Running %d startup hooks", static_cast<int>(VARLO_ON_SYSTEM_START_COUNT));
    for(size_t i = 0; i < VARLO_ON_SYSTEM_START_COUNT; ++i) run_startup_hook(&VARLO_ON_SYSTEM_START[i]);
}

void varlo_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

void varlo_init(void) {
    varlo_print_version("Firmware", version_get());
    MIVO_LOG_I(TAG_VARLO, "Boot mode %d", static_cast<int>(mivo_hal_nvm_get_boot_mode()));
    varlo_init_services();
    MIVO_LOG_I(TAG_VARLO, "Startup complete");
}
