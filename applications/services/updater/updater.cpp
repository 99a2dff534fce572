/* The updater service's thread: its message loop, the handlers of the installation steps, the
 * check schedule and the auto-update timer. */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_nvm.h"
#include "netkit_http_client.h"
#include "power.h"
#include "storage.h"
#include "toolbox/digest/digest_calc.h"
#include "toolbox/path/path.h"
#include "toolbox/path/path_storage.h"
#include "toolbox/tar/tar_archive.h"
#include "updater_i.h"
#include "updater_session.h"
#include "updater_settings.h"

namespace {

constexpr const char kTag[] = "UpdaterSrv";
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kInstallStackSize = 2048;
constexpr uint32_t kApplyDelayMs = 100;
constexpr uint32_t kEventCheckSucceeded = 1u << 0;
constexpr uint32_t kEventCheckFailed = 1u << 1;

// Debug mode changes three things here: it is passed to the URL check, it lets an installation go
// on without a SHA-256, and it keeps auto-updates from starting.
bool is_debug(void) {
    return mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
}

/* Changes the update state in place: unchanged fields keep their last values. */
template <typename Change>
void change_state(Updater* updater, Change change) {
    auto* state = static_cast<UpdaterUpdateState*>(mivo_state_acquire(updater->update_state));
    change(state);
    mivo_state_release(updater->update_state);
}

// Leaves action and status as the last step set them, so session events do not wipe the outcome of
// an installation.
void set_event(Updater* updater, UpdaterUpdateEvent event) {
    change_state(updater, [&](UpdaterUpdateState* s) { s->event = event; });
}

// UpdaterUpdateActionNone marks messages that are no installation step. For these on_message
// reports neither a begin nor a done event.
UpdaterUpdateAction action_of(UpdaterMessageType type) {
    switch(type) {
    case UpdaterMessageTypeDownload: return UpdaterUpdateActionDownload;
    case UpdaterMessageTypeVerifyBundleSha: return UpdaterUpdateActionShaVerification;
    case UpdaterMessageTypeUnpack: return UpdaterUpdateActionUnpack;
    case UpdaterMessageTypeInstallationPrepare: return UpdaterUpdateActionInstallationPrepare;
    case UpdaterMessageTypeInstallationApply: return UpdaterUpdateActionInstallationApply;
    default: return UpdaterUpdateActionNone;
    }
}

// Saturates instead of wrapping: a size of 4294967296 is shown as 4294967295, where a plain cast
// would give 0.
uint32_t clamp32(uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

/* ---- Download ---- */

void on_loader_status(const FetchLoaderStatus* status, void* context) {
    // Action and status are not set here: on_message has already put them to download and busy
    // before the loader started.
    change_state(static_cast<Updater*>(context), [&](UpdaterUpdateState* s) {
        s->event = UpdaterUpdateEventActionProgress;
        s->as_download.total_size = clamp32(status->total_download_size);
        s->as_download.received_size = clamp32(status->received_download_size);
        s->as_download.speed_bytes_per_sec = status->speed_bytes_per_sec;
    });
}

void on_loader_state(const MivoString* text, void* context) {
    change_state(static_cast<Updater*>(context), [&](UpdaterUpdateState* s) {
        s->event = UpdaterUpdateEventDetailChange;
        // A text longer than the detail field is cut to fit and still ends with a terminator.
        snprintf(s->detail, sizeof(s->detail), "%s", mivo_string_get_cstr(text));
    });
}

void on_loader_done(FetchLoaderDoneStatus status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // Starts as an unknown failure, so a loader status without a case below is still reported as
    // an error.
    UpdaterDownloadMessage message{false, UpdaterStatusUnknownFailure};
    switch(status) {
    case FetchLoaderDoneStatusSuccess: message.status = UpdaterStatusOk; break;
    case FetchLoaderDoneStatusFailure: message.status = UpdaterStatusDownloadFailure; break;
    case FetchLoaderDoneStatusAbort: message.status = UpdaterStatusDownloadAbort; break;
    }
    /* The queue holds one item and the handler is waiting on it: an abort request still in it
     * is replaced, the end report must arrive. */
    while(mivo_message_queue_put(updater->download_queue, &message, 0) != MivoStatusOk) {
        UpdaterDownloadMessage stale;
        // Neither call waits. If handle_download takes the old item first, this get finds nothing
        // and the next put succeeds.
        mivo_message_queue_get(updater->download_queue, &stale, 0);
    }
}

// Blocks the service thread until the loader reports its end, so the main queue is not served
// meanwhile. That is why abort requests and the end report come through the separate
// download_queue.
UpdaterStatus handle_download(Updater* updater, const char* url, const char* path) {
    MIVO_LOG_D(kTag, "Downloading update bundle from %s into %s", url, path);
    // Tested before the loader exists, so a refusal has nothing to clean up.
    if(!updater_url_is_allowed(url, is_debug())) {
        MIVO_LOG_E(kTag, "Refused to download from %s: only https is allowed", url);
        return UpdaterStatusDownloadFailure;
    }
    updater->loader = fetch_loader_alloc();
    // The callbacks are set before the run, since the loop below can only end through the report
    // that on_loader_done sends.
    fetch_loader_set_status_callback(updater->loader, on_loader_status, updater);
    fetch_loader_set_state_callback(updater->loader, on_loader_state, updater);
    fetch_loader_set_done_callback(updater->loader, on_loader_done, updater);
    MivoString* url_text = mivo_string_alloc_set_str(url);
    MivoString* path_text = mivo_string_alloc_set_str(path);
    UpdaterStatus status = UpdaterStatusUnknownFailure;
    // When the run does not start, no end report is awaited and the status stays an unknown
    // failure.
    if(fetch_loader_run(updater->loader, url_text, path_text)) {
        for(;;) {
            UpdaterDownloadMessage message;
            mivo_message_queue_get(updater->download_queue, &message, MivoWaitForever);
            if(message.is_abort_request) {
                // An abort request does not end the wait. The loader is told to finish, and its
                // end report then brings the final status.
                fetch_loader_forced_done(updater->loader);
                continue;
            }
            status = message.status;
            break;
        }
    }
    while(!fetch_loader_is_idle(updater->loader)) mivo_thread_yield();
    // Freed after the loader became idle, so both texts outlast its work.
    mivo_string_free(url_text);
    mivo_string_free(path_text);
    switch(status) {
    case UpdaterStatusOk: MIVO_LOG_I(kTag, "Update bundle downloaded successfully"); break;
    case UpdaterStatusDownloadFailure: MIVO_LOG_E(kTag, "Failed to download update bundle from %s into %s", url, path); break;
    case UpdaterStatusDownloadAbort: MIVO_LOG_W(kTag, "Update bundle download aborted"); break;
    default: MIVO_LOG_E(kTag, "Update bundle download caused unknown failure"); break;
    }
    fetch_loader_free(updater->loader);
    // Cleared so that the field does not keep pointing to the freed loader.
    updater->loader = nullptr;
    return status;
}

/* ---- Verify, unpack, prepare, apply ---- */

UpdaterStatus handle_verify(Updater* updater, const char* tar_path, const char* sha) {
    MIVO_LOG_D(kTag, "Verifying SHA256 checksum of %s", tar_path);
    File* file = storage_file_alloc(updater->storage);
    MivoString* computed = mivo_string_alloc();
    const bool read = sha256_string_calc_file(file, tar_path, computed, nullptr);
    storage_file_free(file);
    // A file that cannot be read counts as a mismatch. The comparison is by text and minds letter
    // case, so the given sum must be written the way sha256_string_calc_file writes it.
    const bool match = read && strcmp(mivo_string_get_cstr(computed), sha) == 0;
    mivo_string_free(computed);
    if(!match) {
        MIVO_LOG_E(kTag, "SHA256 checksum verification failed for %s", tar_path);
        return UpdaterStatusShaMismatch;
    }
    MIVO_LOG_I(kTag, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

UpdaterStatus handle_unpack(Updater* updater, const char* tar_path, const char* staging, MivoString* manifest_out) {
    MIVO_LOG_D(kTag, "Unpacking update bundle from %s into %s", tar_path, staging);
    // Staging is emptied first, so that files of an earlier bundle do not mix with those of the
    // new one.
    if(storage_dir_exists(updater->storage, staging)) {
        MIVO_LOG_D(kTag, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(updater->storage, staging);
    }
    MIVO_LOG_D(kTag, "Creating staging directory...");
    if(path_recursive_create_dir(updater->storage, staging) != FSE_OK) {
        MIVO_LOG_E(kTag, "Failed to create staging directory %s", staging);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(updater->storage);
    UpdaterStatus status = UpdaterStatusOk;
    if(!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        MIVO_LOG_E(kTag, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else if(!tar_archive_unpack_to(archive, staging, nullptr)) {
        MIVO_LOG_E(kTag, "Failed to unpack %s contents into %s", tar_path, staging);
        status = UpdaterStatusUnpackArchiveUnpackFailure;
    }
    // Freed on each outcome, also when the archive could not be opened.
    tar_archive_free(archive);
    if(status == UpdaterStatusOk) {
        // The manifest path is handed out only after a full unpack. It is put together from the
        // staging directory and the fixed name, without a look at whether the file is there.
        if(manifest_out != nullptr) path_concat(staging, "update.json", manifest_out);
        MIVO_LOG_I(kTag, "Update bundle unpacked successfully");
    }
    return status;
}

UpdaterStatus handle_apply(Updater* updater) {
    // The boot mode has to be set before the reboot, or the device would start as usual and leave
    // the prepared update alone.
    mivo_hal_nvm_set_boot_mode(MivoHalNvmBootModeUpdate);
    MIVO_LOG_D(kTag, "Boot mode set to \"update\", device will reboot...");
    mivo_delay_ms(kApplyDelayMs);
    power_reboot(updater->power, PowerRebootNormalU5);
    return UpdaterStatusOk;
}

/* ---- Checks ---- */

void arm_check_timer(Updater* updater, uint32_t interval) {
    // The interval is remembered so that a failed check can be repeated with it. With a startup
    // interval of 10 and a check interval of 1000, failures repeat after 10 until one check
    // succeeds; from then on failures repeat after 1000 too.
    updater->check_timer_interval = interval;
    mivo_event_loop_timer_start(updater->check_timer, interval);
}

// Only starts a check, so UpdaterStatusOk says nothing about its result. That arrives later in
// on_check_done and is read from check_state.
UpdaterStatus handle_check(Updater* updater) {
    const char* url = updater_settings_directory_url(&updater->settings);
    if(!updater_url_is_allowed(url, is_debug())) {
        MIVO_LOG_E(kTag, "Refused to check %s: only https is allowed", url);
        const UpdaterCheckState failed{UpdaterCheckResultFailure, UpdaterCheckEventStop};
        mivo_state_set(updater->check_state, &failed);
        // No check thread will report after a refusal, so the next attempt is scheduled here. The
        // refusal itself shows in check_state, not in the returned status.
        arm_check_timer(updater, updater->check_timer_interval);
        return UpdaterStatusOk;
    }
    // A busy checker needs no timer here, because the end of the running check arms it.
    if(!update_checker_run(updater->checker, url, updater->settings.check_channel_id)) return UpdaterStatusBusy;
    auto* state = static_cast<UpdaterCheckState*>(mivo_state_acquire(updater->check_state));
    // Only the event changes: while the new check runs, the result is still that of the one
    // before.
    state->event = UpdaterCheckEventStart;
    mivo_state_release(updater->check_state);
    return UpdaterStatusOk;
}

/* On the thread that retires the check thread. */
void on_check_done(bool success, const UpdateMetadata* info, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // Preset to a failed, ended check; only a success changes the result.
    UpdaterCheckState state{UpdaterCheckResultFailure, UpdaterCheckEventStop};
    if(success) {
        // Versions are compared for equality, not for order: any text that differs from the active
        // version counts as available.
        if(strcmp(mivo_string_get_cstr(info->version), updater_get_active_version()) == 0) {
            state.result = UpdaterCheckResultNotAvailable;
        } else {
            // All five texts change under one lock, so a reader holding it gets the URL and the
            // SHA-256 of the same version.
            mivo_mutex_acquire(updater->check_info_mutex, MivoWaitForever);
            mivo_string_set(updater->last_version, info->version);
            mivo_string_set(updater->last_url, info->url);
            mivo_string_set(updater->last_id, info->id);
            mivo_string_set(updater->last_sha256, info->sha256);
            mivo_string_set(updater->last_changelog, info->changelog);
            mivo_mutex_release(updater->check_info_mutex);
            state.result = UpdaterCheckResultAvailable;
        }
    }
    // Published after the texts are stored, so whoever sees an available update also finds its
    // details.
    mivo_state_set(updater->check_state, &state);
    // This is not the service thread, so the timer is left to on_custom_event, which the loop
    // calls.
    mivo_event_loop_set_custom_event(updater->loop, success ? kEventCheckSucceeded : kEventCheckFailed);
}

void on_custom_event(uint32_t events, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // A check that found no newer entry is a success as well and returns the schedule to the
    // regular interval.
    if(events & kEventCheckSucceeded) arm_check_timer(updater, static_cast<uint32_t>(updater->settings.check_interval));
    if(events & kEventCheckFailed) arm_check_timer(updater, updater->check_timer_interval);
}

void on_check_timer(void* context) {
    auto* updater = static_cast<Updater*>(context);
    const UpdaterMessage message{.type = UpdaterMessageTypeCheckForUpdate};
    // Does not wait for room, since this callback runs in the loop that empties the queue and
    // would hold itself up.
    mivo_message_queue_put(updater->queue, &message, 0);
}

/* ---- Settings and auto-updates ---- */

void apply_settings(Updater* updater) {
    mivo_state_set(updater->settings_state, &updater->settings);
    // Each change of settings starts the schedule anew with the startup interval, which also
    // becomes the interval for repeating failed checks.
    arm_check_timer(updater, static_cast<uint32_t>(updater->settings.check_startup_interval));
    if(updater->settings.autoupdate_enabled) {
        mivo_event_loop_timer_start(updater->autoupdate_timer, static_cast<uint32_t>(updater->settings.autoupdate_attempt_delay));
    } else {
        mivo_event_loop_timer_stop(updater->autoupdate_timer);
    }
}

UpdaterStatus handle_set_settings(Updater* updater, const UpdaterSettings* settings) {
    // Saved first: if that fails, the settings in use, the published ones and the timers all stay
    // as they were.
    if(!updater_settings_save(settings)) return UpdaterStatusUnknownFailure;
    updater->settings = *settings;
    apply_settings(updater);
    return UpdaterStatusOk;
}

int32_t install_thread(void* context);

void install_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    // Nobody keeps the thread's handle or joins it, so it is freed here once it has stopped.
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

// Hands the job over through fields of the updater, as a thread gets a single context. pre: the
// session is started and no other installation runs, because there is one set of fields and
// install_thread stops the session at its end.
void start_install(Updater* updater, const MivoString* url, const MivoString* sha256, bool is_autoupdate) {
    mivo_string_set(updater->install_url, url);
    mivo_string_set(updater->install_sha256, sha256);
    updater->install_is_autoupdate = is_autoupdate;
    MivoThread* thread = mivo_thread_alloc_ex("UpdateInstall", kInstallStackSize, install_thread, updater);
    mivo_thread_set_state_callback(thread, install_thread_state);
    mivo_thread_start(thread);
}

// A skipped attempt changes nothing and needs no retry of its own, as the timer is periodic. The
// tests that only read come first; the session is started after them, so no skip has to give it
// back.
void on_autoupdate_timer(void* context) {
    auto* updater = static_cast<Updater*>(context);
    MIVO_LOG_D(kTag, "Autoupdate: starting check...");
    // The semaphore starts full, so a lower count means that a pause is held. Two pauses leave
    // UINT32_MAX - 2, and auto-updates go on when both are given back.
    if(mivo_semaphore_get_count(updater->autoupdate_pause) != UINT32_MAX) {
        MIVO_LOG_I(kTag, "Autoupdate: skipped, on pause");
        return;
    }
    if(is_debug()) {
        MIVO_LOG_I(kTag, "Autoupdate: skipped, debug is enabled");
        return;
    }
    const int32_t m = updater_local_minutes();
    if(!updater_autoupdate_window_contains(updater->settings.autoupdate_interval_start,
           updater->settings.autoupdate_interval_end, m)) {
        // The local time counts in minutes of the day: 1290 is logged as 21:30.
        MIVO_LOG_I(kTag, "Autoupdate: skipped, outside time window (%02d:%02d)", static_cast<int>(m / 60),
            static_cast<int>(m % 60));
        return;
    }
    UpdaterCheckState check;
    mivo_state_get(updater->check_state, &check);
    if(check.result != UpdaterCheckResultAvailable) {
        MIVO_LOG_I(kTag, "Autoupdate: skipped, no update available");
        return;
    }
    // The result alone is not enough: during a new check it still says available from the last
    // one, while the stored texts may be about to change.
    if(check.event != UpdaterCheckEventStop) {
        MIVO_LOG_I(kTag, "Autoupdate: skipped, check for update is running");
        return;
    }
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        MIVO_LOG_W(kTag, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
        return;
    }
    // Both texts are copied under one lock to get a matching pair, and the lock is free again
    // before the thread is started.
    mivo_mutex_acquire(updater->check_info_mutex, MivoWaitForever);
    MivoString* url = mivo_string_alloc_set(updater->last_url);
    MivoString* sha = mivo_string_alloc_set(updater->last_sha256);
    mivo_mutex_release(updater->check_info_mutex);
    start_install(updater, url, sha, true);
    mivo_string_free(url);
    mivo_string_free(sha);
    MIVO_LOG_I(kTag, "Autoupdate: installation started");
}

/* ---- The install pipeline ---- */

int32_t install_thread(void* context) {
    auto* updater = static_cast<Updater*>(context);
    MivoString* url = mivo_string_alloc_set(updater->install_url);
    MivoString* sha = mivo_string_alloc_set(updater->install_sha256);
    const bool is_autoupdate = updater->install_is_autoupdate;
    // Each further step runs only if the one before gave UpdaterStatusOk, so a bundle with a wrong
    // sum is neither unpacked nor prepared.
    UpdaterStatus status = updater_download(updater, mivo_string_get_cstr(url), nullptr, true);
    if(status == UpdaterStatusOk) {
        if(!mivo_string_empty(sha)) {
            status = updater_verify_bundle_sha(updater, nullptr, mivo_string_get_cstr(sha), true);
        } else if(!is_debug()) {
            // An empty sum means that none was given. Outside debug mode this ends the
            // installation with the status of a mismatch.
            MIVO_LOG_E(kTag, "No SHA256 given for %s: refused outside debug mode", mivo_string_get_cstr(url));
            status = UpdaterStatusShaMismatch;
        }
    }
    if(status == UpdaterStatusOk) status = updater_unpack(updater, nullptr, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) status = updater_installation_prepare(updater, nullptr, true);
    if(status == UpdaterStatusOk) {
        // The pause is tested again because it may have begun during the download or unpacking,
        // and applying reboots the device. An installation started from a URL ignores it.
        if(is_autoupdate && mivo_semaphore_get_count(updater->autoupdate_pause) != UINT32_MAX) {
            MIVO_LOG_I(kTag, "Autoupdate: installation aborted, paused by user");
        } else {
            updater_installation_apply(updater, true);
        }
    }
    // Reached after success, failure and a late pause alike; otherwise the session would stay
    // taken and block the next one.
    updater_session_stop(updater);
    mivo_string_free(url);
    mivo_string_free(sha);
    return 0;
}

/* ---- The loop ---- */

void on_message(MivoEventLoopObject object, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterMessage message;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) != MivoStatusOk) return;
    const UpdaterUpdateAction action = action_of(message.type);
    if(action != UpdaterUpdateActionNone) {
        // Set before the handler runs, so that progress events of a download follow the begin
        // event and not the other way round.
        change_state(updater, [&](UpdaterUpdateState* s) {
            s->event = UpdaterUpdateEventActionBegin;
            s->action = action;
            s->status = UpdaterStatusBusy;
        });
    }
    // Absent texts become empty ones, so handlers can use both without a null test.
    const char* first = message.first != nullptr ? mivo_string_get_cstr(message.first) : "";
    const char* second = message.second != nullptr ? mivo_string_get_cstr(message.second) : "";
    UpdaterStatus status = UpdaterStatusOk;
    switch(message.type) {
    case UpdaterMessageTypeSessionStart: set_event(updater, UpdaterUpdateEventSessionStart); break;
    case UpdaterMessageTypeSessionStop: set_event(updater, UpdaterUpdateEventSessionStop); break;
    case UpdaterMessageTypeDownload: status = handle_download(updater, first, second); break;
    case UpdaterMessageTypeVerifyBundleSha: status = handle_verify(updater, first, second); break;
    case UpdaterMessageTypeUnpack: status = handle_unpack(updater, first, second, message.manifest_out); break;
    case UpdaterMessageTypeInstallationPrepare: status = updater_prepare_installation(first); break;
    case UpdaterMessageTypeInstallationApply: status = handle_apply(updater); break;
    case UpdaterMessageTypeCheckForUpdate: status = handle_check(updater); break;
    case UpdaterMessageTypeSetSettings: status = handle_set_settings(updater, message.settings); break;
    }
    // The message owns these two texts, and they are freed whatever the status. The settings,
    // manifest_out and result_status belong to the sender and are left alone.
    if(message.first != nullptr) mivo_string_free(message.first);
    if(message.second != nullptr) mivo_string_free(message.second);
    // Written before the unlock, because the sender may go on at once and its variable may then be
    // gone.
    if(message.result_status != nullptr) *message.result_status = status;
    if(message.api_lock != nullptr) mivo_api_lock_unlock(message.api_lock);
    if(action != UpdaterUpdateActionNone) {
        change_state(updater, [&](UpdaterUpdateState* s) {
            // The action is kept, so a reader of the done event can tell which step the status
            // belongs to.
            s->event = UpdaterUpdateEventActionDone;
            s->status = status;
        });
    }
}

} // namespace

// Sets up everything the callbacks use, then publishes the record and stays in the loop. The
// updater lives as long as the service, so nothing is freed here.
int32_t updater_srv(void* context) {
    (void)context;
    auto* updater = new Updater{};
    updater->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    updater->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    updater->loop = mivo_event_loop_alloc();
    updater->queue = mivo_message_queue_alloc(kQueueLength, sizeof(UpdaterMessage));
    if(!updater_settings_load(&updater->settings)) MIVO_LOG_W(kTag, "Settings could not be read, using defaults");
    updater->settings_state = mivo_state_alloc(sizeof(UpdaterSettings));
    mivo_state_set(updater->settings_state, &updater->settings);
    // One token, free at the start: one session at a time.
    updater->session_lock = mivo_semaphore_alloc(1, 1);
    updater->update_state = mivo_state_alloc(sizeof(UpdaterUpdateState));
    // A length of one is what on_loader_done counts on when it replaces a waiting abort request.
    updater->download_queue = mivo_message_queue_alloc(1, sizeof(UpdaterDownloadMessage));
    updater->checker = update_checker_alloc();
    update_checker_set_done_callback(updater->checker, on_check_done, updater);
    updater->check_state = mivo_state_alloc(sizeof(UpdaterCheckState));
    // With no result yet, the auto-update timer skips until a check has found something.
    const UpdaterCheckState initial_check{UpdaterCheckResultNone, UpdaterCheckEventNone};
    mivo_state_set(updater->check_state, &initial_check);
    // Fires once per arming; each finished check sets the next time, so a slow check cannot pile
    // up requests.
    updater->check_timer = mivo_event_loop_timer_alloc(updater->loop, on_check_timer, MivoEventLoopTimerTypeOnce, updater);
    updater->check_info_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    for(MivoString** s : {&updater->last_version, &updater->last_url, &updater->last_id, &updater->last_sha256,
            &updater->last_changelog, &updater->install_url, &updater->install_sha256}) {
        *s = mivo_string_alloc();
    }
    /* Room for the longest URL and a SHA-256 text up front: the service keeps these for ever
     * and they need not grow at each installation. */
    mivo_string_reserve(updater->install_url, NETKIT_HTTP_CLIENT_MAX_URL + 1);
    // A SHA-256 has 32 bytes, which makes 64 hex digits and a terminator.
    mivo_string_reserve(updater->install_sha256, 65);
    updater->autoupdate_timer =
        mivo_event_loop_timer_alloc(updater->loop, on_autoupdate_timer, MivoEventLoopTimerTypePeriodic, updater);
    updater->autoupdate_pause = mivo_semaphore_alloc(UINT32_MAX, UINT32_MAX);
    // Needs settings_state and both timers, so it comes after their allocation.
    apply_settings(updater);
    mivo_event_loop_subscribe_message_queue(updater->loop, updater->queue, MivoEventLoopEventIn, on_message, updater);
    mivo_event_loop_set_custom_event_callback(updater->loop, on_custom_event, updater);
    change_state(updater, [](UpdaterUpdateState* s) {
        *s = UpdaterUpdateState{};
        s->event = UpdaterUpdateEventNone;
        s->action = UpdaterUpdateActionNone;
    });
    // Other threads can reach the updater from here on, so all its fields must be ready. Messages
    // they send before the loop runs wait in the queue.
    mivo_record_create(RECORD_UPDATER, updater);
    mivo_event_loop_run(updater->loop);
    return 0;
}

// Returns once the thread is started; progress and outcome show in the update state. A null sha256
// is passed on as an empty text, which install_thread accepts in debug mode only. pre: the caller
// has started the session.
void updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    MivoString* u = mivo_string_alloc_set_str(url);
    MivoString* s = mivo_string_alloc_set_str(sha256 != nullptr ? sha256 : "");
    start_install(updater, u, s, false);
    mivo_string_free(u);
    mivo_string_free(s);
}
