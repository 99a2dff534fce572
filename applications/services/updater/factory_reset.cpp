/*
 * Wipes the device in steps and ends by rebooting it into an installation prepared from the
 * factory manifest. Pairings go first, through the BLE and Matter services when their records
 * exist; a failure there is printed but does not stop the run. The storage format comes next, and
 * an error in it returns before the NVM reset and the updater session. A failure in the updater
 * steps comes after the wipe, so returning false does not mean that the data is still there.
 */
#include "factory_reset.h"

#include <cstdio>

#include "ble.h"
#include "matter.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "storage.h"

bool factory_reset_perform(Updater* updater, bool shipping_mode) {
    printf("Performing factory reset...\r\n");
    printf("Resetting BLE pairing...\r\n");
    if(mivo_record_exists(BLE_RECORD)) {
        auto* ble = static_cast<Ble*>(mivo_record_open(BLE_RECORD));
        printf(ble_forget(ble) ? "BLE pairing reset done\r\n" : "BLE pairing reset failed\r\n");
        mivo_record_close(BLE_RECORD);
    } else {
        printf("BLE not ready, skipping\r\n");
    }
    printf("Resetting Matter pairing...\r\n");
    if(mivo_record_exists(MATTER_RECORD)) {
        /* Not the Matter service's own factory reset: that one reboots the device 2.5 s later,
         * in the middle of the format or before the recovery installation is prepared. This reset
         * restarts the device itself, into the update, at its end. */
        auto* matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
        printf(matter_reset_pairings(matter) == MatterStatusOk ? "Matter pairing reset done\r\n"
                                                               : "Matter pairing reset failed\r\n");
        mivo_record_close(MATTER_RECORD);
    } else {
        printf("Matter not ready, skipping\r\n");
    }
    printf("Formatting EMMC...\r\n");
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, STORAGE_EXT_PATH_PREFIX);
    mivo_record_close(RECORD_STORAGE);
    if(error != FSE_OK) {
        printf("EMMC formatting error: %s\r\n", storage_error_get_desc(error));
        printf("Factory reset failed\r\n");
        return false;
    }
    printf("EMMC was successfully formatted\r\n");
    mivo_hal_nvm_reset();
    // Set after the NVM reset, so that the reset cannot wipe the request for shipping mode.
    if(shipping_mode) mivo_hal_nvm_set_flag(MivoHalNvmFlagRebootIntoShippingMode);
    printf("Resetting firmware to factory default...\r\n");
    UpdaterStatus status = updater_session_start(updater);
    if(status == UpdaterStatusOk) {
        status = updater_installation_prepare(updater, UPDATER_FACTORY_MANIFEST_PATH, true);
        // A failed start leaves no session to stop, so only a failed preparation ends it here. On
        // success the session stays open for updater_installation_apply.
        if(status != UpdaterStatusOk) updater_session_stop(updater);
    }
    if(status != UpdaterStatusOk) {
        printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
        return false;
    }
    printf("Preparation for the installation is complete, device will reboot...\r\n");
    updater_installation_apply(updater, true);
    return true;
}
