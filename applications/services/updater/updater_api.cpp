/* The updater's API: requests posted to the service's queue, with or without waiting, and the
 * reads of its states. */
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_nvm.h"
#include "power.h"
#include "updater_i.h"
#include "version/version.h"

namespace {

// Percent of charge. The test is inclusive: 40 passes, while 39 needs both the Debug flag and USB
// power.
constexpr uint8_t kMinimumCharge = 40;

// In milliseconds; it bounds how late a request to interrupt is noticed.
constexpr uint32_t kInterruptPollMs = 100;

/* Posts `message`; with `do_wait` waits for its status. */
UpdaterStatus post(Updater* updater, UpdaterMessage message, bool do_wait) {
    // Without waiting this stays Ok, which then says only that the message was queued, not that
    // the step succeeded. With waiting the handler writes through a pointer to this local, so the
    // function must not return before the lock is released.
    UpdaterStatus status = UpdaterStatusOk;
    if(do_wait) {
        message.api_lock = mivo_api_lock_alloc_locked();
        message.result_status = &status;
    }
    // A full queue blocks the caller here instead of losing the request.
    mivo_check(mivo_message_queue_put(updater->queue, &message, MivoWaitForever) == MivoStatusOk);
    if(do_wait) mivo_api_lock_wait_unlock_and_free(message.api_lock);
    return status;
}

// The result is a new string that travels in the message and is freed by the message's handler,
// not by the caller.
MivoString* text_or(const char* text, const char* fallback) {
    return mivo_string_alloc_set_str(text != nullptr ? text : fallback);
}

/* The steps belong to an open session. */
void check_session(Updater* updater) {
    // A count of 0 means that the session's semaphore is taken. This proves that some session is
    // open, not that the caller is the one who opened it.
    mivo_check(mivo_semaphore_get_count(updater->session_lock) == 0);
}

/* The download message of `url` into `path` (NULL: the default), after dropping a stale abort
 * or end report of an earlier download. */
UpdaterMessage download_message(Updater* updater, const char* url, const char* path) {
    mivo_check(url != nullptr);
    check_session(updater);
    UpdaterDownloadMessage stale;
    // The zero timeout empties the queue without blocking. An abort that arrived after the
    // previous download had ended would otherwise be taken for one meant for the new download. It
    // follows that an abort sent before this point has no effect on the new download.
    while(mivo_message_queue_get(updater->download_queue, &stale, 0) == MivoStatusOk) {
    }
    return UpdaterMessage{.first = text_or(url, ""), .second = text_or(path, UPDATER_DEFAULT_BUNDLE_PATH),
        .type = UpdaterMessageTypeDownload};
}

} // namespace

MivoState* updater_get_update_state(Updater* updater) {
    return updater->update_state;
}
MivoState* updater_get_check_state(Updater* updater) {
    return updater->check_state;
}
MivoState* updater_get_settings_state(Updater* updater) {
    return updater->settings_state;
}

void updater_get_settings(Updater* updater, UpdaterSettings* out) {
    mivo_state_get(updater->settings_state, out);
}

void updater_get_check_info(Updater* updater, const UpdateCheckInfo* info) {
    // One lock spans all five copies, so the version, URL and hash handed out belong to the same
    // check, provided that whoever writes them holds the same mutex.
    mivo_mutex_acquire(updater->check_info_mutex, MivoWaitForever);
    if(info->version != nullptr) mivo_string_set(info->version, updater->last_version);
    if(info->url != nullptr) mivo_string_set(info->url, updater->last_url);
    if(info->id != nullptr) mivo_string_set(info->id, updater->last_id);
    if(info->sha256 != nullptr) mivo_string_set(info->sha256, updater->last_sha256);
    if(info->changelog != nullptr) mivo_string_set(info->changelog, updater->last_changelog);
    mivo_mutex_release(updater->check_info_mutex);
}

const char* updater_get_status_string(UpdaterStatus status) {
    // Indexed by the numeric value of UpdaterStatus, so a new status needs its text at the same
    // position: 4 gives "Download aborted", 14 "Unknown error". A value of 15 or more falls
    // through to the text for unknown codes.
    static const char* const texts[] = {"Success", "Battery level too low", "Operation already in progress",
        "Failed to download update bundle", "Download aborted", "SHA256 checksum verification failed",
        "Failed to create staging directory", "Failed to open tar file", "Failed to unpack tar file",
        "Manifest not found", "Failed to validate manifest", "Bundle security mismatch",
        "Failed to save session config", "Failed to write pointer file", "Unknown error"};
    const auto index = static_cast<unsigned>(status);
    return index < sizeof(texts) / sizeof(texts[0]) ? texts[index] : "Unknown error code";
}

const char* updater_get_active_version(void) {
    const char* version = version_get_version(nullptr);
    // The null test has to come first, since the other two read the first character. "1.2.0" is
    // returned as it is, "rc3" gives way to the revision.
    if(version == nullptr || version[0] == '\0' || version[0] == 'r') return version_get_githash(nullptr);
    return version;
}

UpdaterStatus updater_get_allowance_status(Updater* updater) {
    PowerInfo info;
    power_get_info(updater->power, &info);
    // Enough charge settles the matter; the flag and the USB state are looked at only below the
    // limit.
    if(info.charge >= kMinimumCharge) return UpdaterStatusOk;
    if(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug) && power_is_usb_connected(updater->power)) return UpdaterStatusOk;
    return UpdaterStatusBatteryLow;
}

// Only a caller that got Ok owns the session and must end it with updater_session_stop. After
// BatteryLow or Busy a stop would release a session that belongs to somebody else. The battery is
// checked first, so a refusal for low charge leaves the semaphore untouched.
UpdaterStatus updater_session_start(Updater* updater) {
    const UpdaterStatus allowance = updater_get_allowance_status(updater);
    if(allowance != UpdaterStatusOk) return allowance;
    // The zero timeout turns a second caller away with Busy instead of letting it wait for the
    // running session.
    if(mivo_semaphore_acquire(updater->session_lock, 0) != MivoStatusOk) return UpdaterStatusBusy;
    post(updater, UpdaterMessage{.type = UpdaterMessageTypeSessionStart}, false);
    return UpdaterStatusOk;
}

void updater_session_stop(Updater* updater) {
    // Posted before the semaphore is released: once it is free, another caller may post its
    // SessionStart, which has to come after this stop in the queue.
    post(updater, UpdaterMessage{.type = UpdaterMessageTypeSessionStop}, false);
    mivo_semaphore_release(updater->session_lock);
}

UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait) {
    return post(updater, download_message(updater, url, path), do_wait);
}

UpdaterStatus updater_download_interruptible(
    Updater* updater, const char* url, const char* path, bool (*interrupted)(void* context), void* context) {
    mivo_check(interrupted != nullptr);
    UpdaterMessage message = download_message(updater, url, path);
    UpdaterStatus status = UpdaterStatusOk;
    message.api_lock = mivo_api_lock_alloc_locked();
    message.result_status = &status;
    MivoApiLock lock = message.api_lock;
    mivo_check(mivo_message_queue_put(updater->queue, &message, MivoWaitForever) == MivoStatusOk);
    /* The abort travels like the screen's: the download ends as aborted, its file deleted, and
     * the service unlocks as for any end. */
    bool abort_sent = false;
    // Waits in slices of 100 ms and asks `interrupted` between them. After sending an abort the
    // loop keeps waiting for the service, because the handler still holds pointers to `status` and
    // the lock; leaving early would let it write into a dead stack frame.
    for(;;) {
        const uint32_t flags =
            mivo_event_flag_wait(lock, MIVO_API_LOCK_EVENT, MivoFlagWaitAny, mivo_ms_to_ticks(kInterruptPollMs));
        // No error bit means that the service has set the event and the status is final. A timeout
        // carries the error bit and leads to the next question, so a download that ends within the
        // first 100 ms is never interrupted.
        if((flags & MivoFlagError) == 0) break;
        // Once the abort is sent, `interrupted` is not called again and no second abort is queued.
        if(!abort_sent && interrupted(context)) {
            updater_abort_download(updater);
            abort_sent = true;
        }
    }
    mivo_api_lock_free(lock);
    return status;
}

UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha, bool do_wait) {
    mivo_check(sha != nullptr);
    check_session(updater);
    return post(updater,
        UpdaterMessage{.first = text_or(tar_path, UPDATER_DEFAULT_BUNDLE_PATH), .second = text_or(sha, ""),
            .type = UpdaterMessageTypeVerifyBundleSha},
        do_wait);
}

// `manifest_path` is handed on as the caller's own string, so without do_wait it must stay alive
// until the step has finished.
UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
    MivoString* manifest_path, bool do_wait) {
    check_session(updater);
    return post(updater,
        UpdaterMessage{.first = text_or(tar_path, UPDATER_DEFAULT_BUNDLE_PATH),
            .second = text_or(staging_path, UPDATER_DEFAULT_STAGING_PATH), .manifest_out = manifest_path,
            .type = UpdaterMessageTypeUnpack},
        do_wait);
}

UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait) {
    check_session(updater);
    return post(updater,
        UpdaterMessage{.first = text_or(manifest_path, UPDATER_DEFAULT_MANIFEST_PATH),
            .type = UpdaterMessageTypeInstallationPrepare},
        do_wait);
}

UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait) {
    check_session(updater);
    return post(updater, UpdaterMessage{.type = UpdaterMessageTypeInstallationApply}, do_wait);
}

void updater_abort_download(Updater* updater) {
    const UpdaterDownloadMessage abort{true, UpdaterStatusDownloadAbort};
    // Goes to the download's own queue, not to the queue of requests; the zero timeout keeps the
    // caller from blocking.
    mivo_message_queue_put(updater->download_queue, &abort, 0);
}

UpdaterStatus updater_check_for_update(Updater* updater) {
    // Needs no open session, unlike the installation steps.
    return post(updater, UpdaterMessage{.type = UpdaterMessageTypeCheckForUpdate}, true);
}

bool updater_set_settings(Updater* updater, const UpdaterSettings* settings) {
    // The message only borrows `settings`, which is why this request always waits: the caller's
    // struct has to outlive its handling.
    return post(updater, UpdaterMessage{.settings = settings, .type = UpdaterMessageTypeSetSettings}, true) ==
           UpdaterStatusOk;
}

void updater_pause_autoupdates(Updater* updater) {
    // Each pause takes one unit of the semaphore and each resume gives one back, so two pauses
    // need two resumes.
    mivo_semaphore_acquire(updater->autoupdate_pause, 0);
}

void updater_resume_autoupdates(Updater* updater) {
    mivo_semaphore_release(updater->autoupdate_pause);
}

bool updater_autoupdate_window_contains(int32_t start, int32_t end, int32_t m) {
    if(start == end) return false;
    // With 120 to 300, minute 120 is inside and 300 is outside.
    if(start < end) return m >= start && m < end;
    // The window wraps, so either half is enough: with 1380 to 60, minute 1400 passes the first
    // test, 30 the second, and 60 neither.
    return m >= start || m < end;
}

bool updater_url_is_allowed(const char* url, bool debug) {
    if(strncmp(url, "https://", 8) == 0) return true;
    return debug && strncmp(url, "http://", 7) == 0;
}
