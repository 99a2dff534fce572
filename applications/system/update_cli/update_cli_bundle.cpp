/* Update bundles from the shell, through the updater service's steps. Each install runs in a
 * session of its own, stopped on every path. */
#include <cstdio>

#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "update_cli_i.h"
#include "updater.h"

namespace {

/* The steps before the preparation; false (after their own failure line) stops the install. */
typedef bool (*BundleSteps)(Updater* updater, const char* source, const char* sha256);

bool no_steps(Updater*, const char*, const char*) {
    return true;
}

bool unpack(Updater* updater, const char* tar_path, const char*) {
    const UpdaterStatus status = updater_unpack(updater, tar_path, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) return true;
    printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
    return false;
}

bool download_and_unpack(Updater* updater, const char* url, const char* sha256) {
    const bool checked = sha256[0] != '\0';
    /* An unchecked bundle is a development bundle: only while the Debug flag is set. */
    if(!checked && !mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) {
        printf("Update not allowed: %s (no SHA-256 given)\r\n", updater_get_status_string(UpdaterStatusShaMismatch));
        return false;
    }
    UpdaterStatus status = updater_download(updater, url, nullptr, true);
    if(status != UpdaterStatusOk) {
        printf("Download failed: %s\r\n", updater_get_status_string(status));
        return false;
    }
    if(checked) {
        status = updater_verify_bundle_sha(updater, nullptr, sha256, true);
        if(status != UpdaterStatusOk) {
            /* The download itself went well: what failed is the bundle's check. */
            printf("Verification failed: %s\r\n", updater_get_status_string(status));
            return false;
        }
    }
    return unpack(updater, nullptr, nullptr);
}

void install(const char* source, const char* sha256, const char* manifest_path, BundleSteps steps) {
    printf("Installing update bundle from: %s\r\n", source);
    Updater* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(status));
    } else {
        if(steps(updater, source, sha256)) {
            status = updater_installation_prepare(updater, manifest_path, true);
            if(status != UpdaterStatusOk) {
                printf("Update preparation failed: %s\r\n", updater_get_status_string(status));
            } else {
                printf("Update preparation successful, rebooting...\r\n");
                fflush(stdout);
                updater_installation_apply(updater, true);
            }
        }
        updater_session_stop(updater);
    }
    mivo_record_close(RECORD_UPDATER);
}

} // namespace

void update_cli_install(const char* manifest_path) {
    install(manifest_path, "", manifest_path, no_steps);
}

void update_cli_install_tar(const char* tar_path) {
    install(tar_path, "", nullptr, unpack);
}

void update_cli_install_web(const char* url, const char* sha256) {
    install(url, sha256, nullptr, download_and_unpack);
}
