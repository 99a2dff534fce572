/*
 * Runs one update check at a time on its own thread: it downloads a directory file, parses it for
 * the wanted channel and reports the outcome through a callback. run_lock has its single permit
 * when idle; update_checker_run takes it, and check_thread_state gives it back when the thread
 * stops. In between, check_thread sleeps on download_done until the loader's callback releases it.
 * Setting the callback and freeing the checker require the permit to be back, so neither may be
 * done during a run.
 */
#include "update_checker.h"

#include <atomic>

#include "fetch_loader.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "updater.h"

namespace {

constexpr const char kTag[] = "UpdateChecker";
constexpr uint32_t kStackSize = 2048;

} // namespace

struct UpdateChecker {
    MivoThread* thread;
    MivoSemaphore* run_lock;
    MivoString* url;
    MivoString* channel_id;
    UpdateMetadata metadata;
    bool was_check_successful;
    UpdateCheckerDoneCallback done;
    void* context;
    /* The download's end, given by the loader. */
    MivoSemaphore* download_done;
    std::atomic<int> download_status;
};

namespace {

void on_download_done(FetchLoaderDoneStatus status, void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    // Stored before the release, so check_thread finds this download's result when it wakes.
    checker->download_status = status;
    mivo_semaphore_release(checker->download_done);
}

int32_t check_thread(void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    const char* url = mivo_string_get_cstr(checker->url);
    // Cleared first, so a failed download is reported as a failure and not with the result of the
    // previous run.
    checker->was_check_successful = false;
    MIVO_LOG_I(kTag, "Downloading directory file from %s to %s...", url, UPDATER_DIRECTORY_PATH);
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_done_callback(loader, on_download_done, checker);
    MivoString* path = mivo_string_alloc_set_str(UPDATER_DIRECTORY_PATH);
    bool downloaded = false;
    // The wait has no time limit, so it is entered only when the loader accepted the job; after a
    // refused start it could block for good.
    if(fetch_loader_run(loader, checker->url, path)) {
        mivo_semaphore_acquire(checker->download_done, MivoWaitForever);
        downloaded = checker->download_status == FetchLoaderDoneStatusSuccess;
    }
    /* The done callback has run; the loader's thread is gone once it is idle. */
    while(!fetch_loader_is_idle(loader)) mivo_thread_yield();
    fetch_loader_free(loader);
    mivo_string_free(path);
    // Returning here leaves the metadata as the previous run or update_metadata_init left it, so
    // the done callback must go by the success flag before using it.
    if(!downloaded) {
        MIVO_LOG_E(kTag, "Failed to download directory file from %s to %s", url, UPDATER_DIRECTORY_PATH);
        return 0;
    }
    MIVO_LOG_I(kTag, "Parsing directory file %s...", UPDATER_DIRECTORY_PATH);
    checker->was_check_successful =
        update_parser_metadata_parse(UPDATER_DIRECTORY_PATH, mivo_string_get_cstr(checker->channel_id), &checker->metadata);
    if(!checker->was_check_successful) MIVO_LOG_E(kTag, "Failed to parse directory file %s", UPDATER_DIRECTORY_PATH);
    return 0;
}

// Nothing joins the thread, so its object is freed here once it reports that it has stopped.
// Failed checks take this same path.
void check_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    if(state != MivoThreadStateStopped) return;
    auto* checker = static_cast<UpdateChecker*>(context);
    mivo_thread_free(thread);
    checker->thread = nullptr;
    mivo_semaphore_release(checker->run_lock);
    if(checker->done != nullptr) checker->done(checker->was_check_successful, &checker->metadata, checker->context);
    MIVO_LOG_I(kTag, "Finished checking for update");
}

} // namespace

UpdateChecker* update_checker_alloc(void) {
    auto* checker = new UpdateChecker{};
    checker->run_lock = mivo_semaphore_alloc(1, 1);
    // Starts empty, unlike run_lock, so the first acquire in check_thread really waits for the
    // download to end.
    checker->download_done = mivo_semaphore_alloc(1, 0);
    checker->url = mivo_string_alloc();
    checker->channel_id = mivo_string_alloc();
    update_metadata_init(&checker->metadata);
    return checker;
}

void update_checker_free(UpdateChecker* checker) {
    // A running check still uses the strings and semaphores released below, so a call in the
    // middle of one trips this check.
    mivo_check(mivo_semaphore_get_count(checker->run_lock) == 1);
    mivo_semaphore_free(checker->run_lock);
    mivo_semaphore_free(checker->download_done);
    mivo_string_free(checker->url);
    mivo_string_free(checker->channel_id);
    update_metadata_clear(&checker->metadata);
    delete checker;
}

void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context) {
    mivo_check(mivo_semaphore_get_count(checker->run_lock) == 1);
    checker->done = callback;
    checker->context = context;
}

bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id) {
    mivo_check(url != nullptr && channel_id != nullptr);
    MIVO_LOG_D(kTag, "Beginning checking for update...");
    // With a zero timeout a second caller gets false at once instead of queueing. The permit must
    // be held before the strings are overwritten, because check_thread reads them from the
    // checker.
    if(mivo_semaphore_acquire(checker->run_lock, 0) != MivoStatusOk) {
        MIVO_LOG_W(kTag, "Active update check is running, aborting");
        return false;
    }
    mivo_string_set_str(checker->url, url);
    mivo_string_set_str(checker->channel_id, channel_id);
    checker->thread = mivo_thread_alloc_ex("UpdateChecker", kStackSize, check_thread, checker);
    // The callback and its context are set before the start, so even a very short run cannot stop
    // unnoticed and keep the permit.
    mivo_thread_set_state_callback(checker->thread, check_thread_state);
    mivo_thread_set_state_context(checker->thread, checker);
    mivo_thread_start(checker->thread);
    return true;
}

// The answer is a snapshot that may be stale at once. To start a check, rely on the result of
// update_checker_run, which tests and takes the permit in one step.
bool update_checker_is_running(UpdateChecker* checker) {
    return mivo_semaphore_get_count(checker->run_lock) == 0;
}
