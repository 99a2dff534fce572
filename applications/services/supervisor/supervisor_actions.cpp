/* The repairs the storage warnings offer on OK, and the reboot that ends each of them. A volume
 * is formatted whether it is mounted or not; a card without usable partitions is laid out anew
 * as a whole, so the next start finds both volumes. */
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_nvm.h"
#include "power.h"
#include "storage.h"
#include "supervisor_i.h"

namespace {

constexpr uint32_t kRebootDelayMs = 100;

} // namespace

void supervisor_reboot(Supervisor* supervisor) {
    mivo_hal_nvm_reset();
    MIVO_LOG_I(SUPERVISOR_TAG, "Rebooting...");
    mivo_delay_ms(kRebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

void supervisor_action_make_filesystem(Supervisor* supervisor) {
    supervisor_labels_set_text(supervisor, "Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait");
    MIVO_LOG_I(SUPERVISOR_TAG, "Creating filesystem...");
    FS_Error error = storage_sd_make_filesystem(supervisor->storage, "/");
    if(error != FSE_OK) {
        MIVO_LOG_E(SUPERVISOR_TAG, "Failed to make filesystem: %s", storage_error_get_desc(error));
    } else {
        MIVO_LOG_I(SUPERVISOR_TAG, "Filesystem was successfully created");
    }
    supervisor_reboot(supervisor);
}

void supervisor_action_format_backup(Supervisor* supervisor) {
    supervisor_labels_set_text(supervisor, "Formatting backup...\nPlease wait",
        "Formatting backup partition...\nPlease wait");
    MIVO_LOG_I(SUPERVISOR_TAG, "Formatting backup partition...");
    FS_Error error = storage_sd_format(supervisor->storage, "/bkp");
    if(error != FSE_OK) {
        MIVO_LOG_E(SUPERVISOR_TAG, "Failed to format backup partition: %s", storage_error_get_desc(error));
    } else {
        MIVO_LOG_I(SUPERVISOR_TAG, "Backup partition formatted successfully");
    }
    supervisor_reboot(supervisor);
}

void supervisor_action_format_external(Supervisor* supervisor) {
    supervisor_labels_set_text(supervisor, "Formatting external...\nPlease wait",
        "Formatting external partition...\nPlease wait");
    MIVO_LOG_I(SUPERVISOR_TAG, "Formatting external partition...");
    FS_Error error = storage_sd_format(supervisor->storage, "/ext");
    if(error != FSE_OK) {
        MIVO_LOG_E(SUPERVISOR_TAG, "Failed to format external partition: %s", storage_error_get_desc(error));
    } else {
        MIVO_LOG_I(SUPERVISOR_TAG, "External partition formatted successfully");
    }
    supervisor_reboot(supervisor);
}
