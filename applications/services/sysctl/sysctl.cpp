/* The state of the system controls and its mutex. */
#include <atomic>

#include "mivo/core/check.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "storage.h"
#include "sysctl.h"

namespace {

/* Published by the start-up hook; the getters may run on any thread (the IP stack's among them). */
std::atomic<MivoMutex*> g_mutex{nullptr};
SysctlSettingsV1 g_settings;

MivoMutex* lock(void) {
    MivoMutex* mutex = g_mutex.load(std::memory_order_acquire);
    /* Used before the start-up hook ran. */
    mivo_check(mutex != nullptr);
    mivo_check(mivo_mutex_acquire(mutex, MivoWaitForever) == MivoStatusOk);
    return mutex;
}

void unlock(MivoMutex* mutex) {
    mivo_check(mivo_mutex_release(mutex) == MivoStatusOk);
}

void mirror_debug_flag(bool enabled) {
    if(enabled) {
        mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
    } else {
        mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
    }
}

/* A failed save is not reported: memory stays the truth until the next save succeeds. */
void save_locked(void) {
    (void)sysctl_settings_save(&g_settings);
}

} // namespace

void sysctl_on_system_start(void) {
    MivoMutex* mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    mivo_check(mivo_mutex_acquire(mutex, MivoWaitForever) == MivoStatusOk);
    g_mutex.store(mutex, std::memory_order_release);

    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    /* The parent first, so that a card without it still gets the file on the first save. */
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, SYSCTL_SETTINGS_FOLDER);
    mivo_record_close(RECORD_STORAGE);

    sysctl_settings_load(&g_settings);
    mirror_debug_flag(g_settings.debug_enabled);
    unlock(mutex);
}

bool sysctl_get_cli_wifi_enabled(void) {
    MivoMutex* mutex = lock();
    const bool enabled = g_settings.cli_wifi_enabled;
    unlock(mutex);
    return enabled;
}

int sysctl_get_websrv_accesslog_level(void) {
    MivoMutex* mutex = lock();
    const int level = g_settings.websrv_accesslog_level;
    unlock(mutex);
    return level;
}

void sysctl_set_cli_wifi_enabled(bool enabled) {
    MivoMutex* mutex = lock();
    g_settings.cli_wifi_enabled = enabled;
    save_locked();
    unlock(mutex);
}

void sysctl_set_websrv_accesslog_level(int level) {
    MivoMutex* mutex = lock();
    g_settings.websrv_accesslog_level = level;
    save_locked();
    unlock(mutex);
}

void sysctl_set_debug_enabled(bool enabled) {
    MivoMutex* mutex = lock();
    g_settings.debug_enabled = enabled;
    mirror_debug_flag(enabled);
    save_locked();
    unlock(mutex);
}
