/* Update bundles from the shell, through the updater service's steps. Each install runs in a
 * session of its own, stopped on every path. */
#include <cstdio>

#include "cli/cli_args.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "update_cli_i.h"
#include "updater.h"

namespace {

/* The steps before the preparation; false (after their own failure line) stops the install.
 * `pipe` is the shell's, for an interrupt. */
typedef bool (*BundleSteps)(Updater* updater, const char* source, const char* sha256, PipeSide* pipe);

bool no_steps(Updater*, const char*, const char*, PipeSide*) {
    return true;
}

bool unpack(Updater* updater, const char* tar_path, const char*, PipeSide*) {
    const UpdaterStatus status = updater_unpack(updater, tar_path, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) return true;
    printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
    return false;
}

struct Interrupt {
    PipeSide* pipe;
    bool seen;
};

bool is_interrupted(void* context) {
    auto* interrupt = static_cast<Interrupt*>(context);
    if(!interrupt->seen) interrupt->seen = cli_is_pipe_broken_or_is_etx_next_char(interrupt->pipe);
    return interrupt->seen;
}

bool download_and_unpack(Updater* updater, const char* url, const char* sha256, PipeSide* pipe) {
    const bool checked = sha256[0] != '\0';
    /* An unchecked bundle is a development bundle: only while the Debug flag is set. */
    if(!checked && !mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) {
        printf("Update not allowed: %s (no SHA-256 given)\r\n", updater_get_status_string(UpdaterStatusShaMismatch));
        return false;
    }
    Interrupt interrupt{pipe, false};
    UpdaterStatus status = updater_download_interruptible(updater, url, nullptr, is_interrupted, &interrupt);
    if(status == UpdaterStatusDownloadAbort && interrupt.seen) {
        printf("Download aborted by Ctrl-C: no bundle kept\r\n");
        return false;
    }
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
    return unpack(updater, nullptr, nullptr, pipe);
}

void install(const char* source, const char* sha256, const char* manifest_path, BundleSteps steps, PipeSide* pipe) {
    printf("Installing update bundle from: %s\r\n", source);
    Updater* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(status));
    } else {
        if(steps(updater, source, sha256, pipe)) {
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
    install(manifest_path, "", manifest_path, no_steps, nullptr);
}

void update_cli_install_tar(const char* tar_path) {
    install(tar_path, "", nullptr, unpack, nullptr);
}

void update_cli_install_web(const char* url, const char* sha256, PipeSide* pipe) {
    install(url, sha256, nullptr, download_and_unpack, pipe);
}
