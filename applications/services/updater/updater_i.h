/* The updater service's record and messages. */
#pragma once

#include "fetch_loader.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/mutex.h"
#include "mivo/core/semaphore.h"
#include "update_checker.h"
#include "updater.h"

typedef struct Storage Storage;
typedef struct Power Power;

/* Download to InstallationApply are posted only while a session is open; the check and the
   settings request do without one. */
typedef enum : uint8_t {
    UpdaterMessageTypeSessionStart = 0,
    UpdaterMessageTypeSessionStop = 1,
    UpdaterMessageTypeDownload = 2,
    UpdaterMessageTypeVerifyBundleSha = 3,
    UpdaterMessageTypeUnpack = 4,
    UpdaterMessageTypeInstallationPrepare = 5,
    UpdaterMessageTypeInstallationApply = 6,
    UpdaterMessageTypeCheckForUpdate = 7,
    UpdaterMessageTypeSetSettings = 8,
} UpdaterMessageType;

/* The texts are owned by the message and freed by its handler. */
typedef struct {
    MivoString* first; /* url, tar_path or manifest_path */
    MivoString* second; /* path, sha or staging_path */
    MivoString* manifest_out; /* the caller's, for Unpack */
    /* Borrowed from the caller, who waits until the request is handled. */
    const UpdaterSettings* settings;
    /* Set together with result_status, and only when the caller waits; otherwise both stay zero. */
    MivoApiLock api_lock;
    /* Points to a local of the waiting caller, so it must be written before the lock is released
       and not touched afterwards. */
    UpdaterStatus* result_status;
    UpdaterMessageType type;
} UpdaterMessage;

/* What travels through download_queue; updater_abort_download sends true with DownloadAbort. */
typedef struct {
    bool is_abort_request;
    UpdaterStatus status;
} UpdaterDownloadMessage;

struct Updater {
    Storage* storage;
    Power* power;
    MivoEventLoop* loop;
    MivoMessageQueue* queue;
    UpdaterSettings settings;
    MivoState* settings_state;
    /* Count 0 while a session is open. */
    MivoSemaphore* session_lock;
    MivoState* update_state;
    FetchLoader* loader;
    MivoMessageQueue* download_queue;
    UpdateChecker* checker;
    MivoState* check_state;
    MivoEventLoopTimer* check_timer;
    uint32_t check_timer_interval;
    /* Guards the five last_ strings below, which other threads copy through
       updater_get_check_info. */
    MivoMutex* check_info_mutex;
    MivoString* last_version;
    MivoString* last_url;
    MivoString* last_id;
    MivoString* last_sha256;
    MivoString* last_changelog;
    MivoString* install_url;
    MivoString* install_sha256;
    bool install_is_autoupdate;
    MivoEventLoopTimer* autoupdate_timer;
    /* Units are taken by pauses and given back by resumes. */
    MivoSemaphore* autoupdate_pause;
};

/* Minutes after midnight now, local time. */
int32_t updater_local_minutes(void);
