/* The updater service (thread "UpdaterSvc", record "updater"): finds, fetches and installs
 * firmware update bundles.
 *
 * It checks the update directory on a schedule, keeps the check's result and the progress of
 * an installation in observable states, and runs an installation step by step on its thread:
 * download, SHA-256 check, unpack into the staging folder, preparation (security check, session
 * file, pointer file) and apply (boot mode Update, reset). Steps run only inside a session (one
 * at a time, refused on a low battery). Auto-updates install a found update in a nightly window
 * unless paused; pauses nest.
 *
 * Bundles come over verified HTTPS; plain "http://" URLs are taken only while the NVM Debug flag
 * is set (a development server). */
#pragma once

#include <cstdint>

#include "mivo/core/state.h"
#include "mivo/core/string.h"

#define RECORD_UPDATER "updater"

#define UPDATER_DEFAULT_BUNDLE_PATH "/ext/update/bundle.tar"
#define UPDATER_DEFAULT_STAGING_PATH "/ext/update/staging"
#define UPDATER_DEFAULT_MANIFEST_PATH "/ext/update/staging/update.json"
#define UPDATER_DIRECTORY_PATH "/ext/update/directory.json"
#define UPDATER_FACTORY_MANIFEST_PATH "/bkp/recovery/update.json"

typedef enum : uint8_t {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusBusy = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSecurityMismatch = 11,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 12,
    UpdaterStatusInstallationPreparePointerSetupFailure = 13,
    UpdaterStatusUnknownFailure = 14,
} UpdaterStatus;

typedef enum : uint8_t {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
} UpdaterUpdateAction;

typedef enum : uint8_t {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
} UpdaterUpdateEvent;

typedef struct {
    struct {
        uint32_t total_size;
        uint32_t received_size;
        uint32_t speed_bytes_per_sec;
    } as_download;
    UpdaterUpdateEvent event;
    UpdaterUpdateAction action;
    UpdaterStatus status;
    char detail[128];
} UpdaterUpdateState;

typedef enum : uint8_t {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
} UpdaterCheckResult;

typedef enum : uint8_t {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
} UpdaterCheckEvent;

typedef struct {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
} UpdaterCheckState;

/* What a caller asks for; a NULL member is skipped. */
typedef struct {
    MivoString* version;
    MivoString* url;
    MivoString* id;
    MivoString* sha256;
    MivoString* changelog;
} UpdateCheckInfo;

typedef struct {
    char check_url[513];
    char check_channel_id[33];
    int32_t check_startup_interval; /* ms */
    int32_t check_interval; /* ms */
    bool autoupdate_enabled;
    int32_t autoupdate_interval_start; /* minutes after midnight */
    int32_t autoupdate_interval_end;
    int32_t autoupdate_attempt_delay; /* ms */
} UpdaterSettings;

typedef struct Updater Updater;

int32_t updater_srv(void* context);

MivoState* updater_get_update_state(Updater* updater);
MivoState* updater_get_check_state(Updater* updater);
MivoState* updater_get_settings_state(Updater* updater);
void updater_get_settings(Updater* updater, UpdaterSettings* out);
void updater_get_check_info(Updater* updater, const UpdateCheckInfo* info);
const char* updater_get_status_string(UpdaterStatus status);
/* The running firmware's version text, or its source revision when that text is empty or
 * begins with 'r'. */
const char* updater_get_active_version(void);
/* BatteryLow below 40 % charge unless the Debug flag is set and USB power is present. */
UpdaterStatus updater_get_allowance_status(Updater* updater);

UpdaterStatus updater_session_start(Updater* updater);
void updater_session_stop(Updater* updater);

/* Steps: pre a session is open. With do_wait the step's status, else Ok at once. A NULL path
 * takes the default. */
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait);
UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha, bool do_wait);
UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
    MivoString* manifest_path, bool do_wait);
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait);
/* Never returns to a waiting caller: the device resets. */
UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait);

/* As updater_download with waiting, while `interrupted` is asked every 100 ms: once it says
 * true the download is aborted (its partial file deleted) and the status is DownloadAbort, or
 * whatever end the download reached first. */
UpdaterStatus updater_download_interruptible(
    Updater* updater, const char* url, const char* path, bool (*interrupted)(void* context), void* context);

void updater_abort_download(Updater* updater);
/* The whole pipeline on a new thread ("UpdateInstall"); pre: the caller opened the session,
 * which the thread closes. The bundle is checked against `sha256`; an empty or NULL one skips
 * the check only while the Debug flag is set (a development bundle), else the installation
 * stops with ShaMismatch, whoever asked for it. */
void updater_install_from_url(Updater* updater, const char* url, const char* sha256);
UpdaterStatus updater_check_for_update(Updater* updater);
bool updater_set_settings(Updater* updater, const UpdaterSettings* settings);
void updater_pause_autoupdates(Updater* updater);
void updater_resume_autoupdates(Updater* updater);

/* Whether minute `m` of the day lies in the window [start, end), which crosses midnight when
 * end < start and is empty when they are equal. */
bool updater_autoupdate_window_contains(int32_t start, int32_t end, int32_t m);
/* Whether `url` may be fetched: HTTPS, or plain HTTP while `debug` is set. */
bool updater_url_is_allowed(const char* url, bool debug);
