/* The loader thread: runs the client into a file writer, passes status and error texts on from
 * the request thread, and removes the file of any download that did not end whole. */
#include "fetch_loader.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "fetch_file_save.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/stream_buffer.h"
#include "mivo/core/thread.h"

namespace {

constexpr const char kTag[] = "FetchLoader";
constexpr uint32_t kStackSize = 2048;
// The request thread never waits on this queue, so with ten reports unread the eleventh is lost.
constexpr uint32_t kStatusQueueLength = 10;
// Room for four texts of the greatest length: on_error sends at most 127 bytes, and 4 * 127 = 508.
constexpr size_t kErrorBufferSize = 512;
constexpr size_t kErrorPiece = 128;
constexpr uint32_t kStatusWaitMs = 200;
constexpr uint32_t kStopStepMs = 100;
constexpr uint32_t kStopLimitMs = 5000;

} // namespace

// Three threads meet here: the caller, the loader thread and the client's request thread. The
// flags are atomic because one thread writes them and another reads them. The callback pairs are
// plain fields, so set them while the loader is idle.
struct FetchLoader {
    MivoThread* thread;
    // True from the claim in fetch_loader_run until loader_thread_state has freed the thread. It
    // covers the whole life of the thread, not just the transfer.
    std::atomic<bool> processing;
    MivoString* url;
    MivoString* path;
    FetchClient* client;
    // Opened before the request starts and freed after it ends, both on the loader thread, so the
    // request thread finds it set for as long as data arrives.
    FetchFileSave* file_save;
    MivoMessageQueue* status_queue;
    MivoStreamBuffer* error_text;
    std::atomic<bool> error;
    std::atomic<bool> stop_requested;
    FetchLoaderStatusCallback status_cb;
    void* status_context;
    FetchLoaderStateCallback state_cb;
    void* state_context;
    FetchLoaderDoneCallback done_cb;
    void* done_context;
};

namespace {

// The string lives only for the call; a receiver that wants to keep the text must copy it.
void give_state(FetchLoader* loader, const char* text) {
    if(loader->state_cb == nullptr) return;
    MivoString* s = mivo_string_alloc_set_str(text);
    loader->state_cb(s, loader->state_context);
    mivo_string_free(s);
}

/* Request thread side: nothing here waits for the loader thread, so neither thread can hold
 * the other up. A status report that finds the queue full is dropped (a later one follows);
 * an error text that does not fit is cut, the error mark is set all the same. */
void on_raw_data(const uint8_t* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    if(size == 0) {
        MIVO_LOG_W(kTag, "No data received for file write");
        return;
    }
    // After an error the file is going to be deleted, so later pieces are not worth writing.
    if(loader->error || loader->file_save == nullptr) return;
    if(!fetch_file_save_write(loader->file_save, data, size)) {
        // The client makes no error call for a requested stop, so the failure has to be marked
        // here, or the short file would count as a success.
        loader->error = true;
        fetch_client_forced_done(loader->client);
    }
}

void on_status(FetchClientStatus status, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    mivo_message_queue_put(loader->status_queue, &status, 0);
}

void on_error(const char* text, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    char line[kErrorPiece];
    const int n = snprintf(line, sizeof(line), "Error: %s\r\n", text);
    // snprintf returns the length the whole text would have had. A 200-character text gives 7 +
    // 200 + 2 = 209, so 127 bytes are sent and the line end is lost.
    const size_t length = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
    mivo_stream_buffer_send(loader->error_text, line, length, 0);
    loader->error = true;
}

// One pass takes at most one status report but all of the error text. The wait for a report is
// also what keeps the loop in loader_thread from spinning.
void drain(FetchLoader* loader) {
    FetchClientStatus status;
    if(mivo_message_queue_get(loader->status_queue, &status, mivo_ms_to_ticks(kStatusWaitMs)) == MivoStatusOk) {
        MIVO_LOG_D(kTag, "Status: %llu/%llu %lu", static_cast<unsigned long long>(status.received_download_size),
            static_cast<unsigned long long>(status.total_download_size),
            static_cast<unsigned long>(status.speed_bytes_per_sec));
        if(loader->status_cb != nullptr) loader->status_cb(&status, loader->status_context);
    }
    char piece[kErrorPiece + 1];
    size_t n;
    // The stream keeps no borders between texts: two of 100 bytes waiting together can come out as
    // 128 and then 72.
    while((n = mivo_stream_buffer_receive(loader->error_text, piece, kErrorPiece, 0)) > 0) {
        piece[n] = '\0';
        MIVO_LOG_E(kTag, "Error: %.*s", static_cast<int>(n), piece);
        give_state(loader, piece);
    }
}

int32_t loader_thread(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    MIVO_LOG_D(kTag, "Start");
    give_state(loader, "Connecting to server...");
    // The file comes first, so a refused path or a full card costs no connection.
    loader->file_save = fetch_file_save_alloc(loader->path);
    if(loader->file_save == nullptr) {
        MIVO_LOG_E(kTag, "Failed to open file %s", mivo_string_get_cstr(loader->path));
        loader->error = true;
        return 0;
    }
    // A stop already marked while the file was being opened skips the request; the empty file is
    // still removed below.
    if(!loader->stop_requested) {
        fetch_client_run(loader->client, loader->url);
        // Going on after the client is done lets the last reports and error texts out. With three
        // reports left over, three more passes follow.
        while(!fetch_client_is_processing_done(loader->client) ||
              mivo_stream_buffer_bytes_available(loader->error_text) > 0 ||
              mivo_message_queue_get_count(loader->status_queue) > 0) {
            drain(loader);
        }
    }
    if(loader->error || loader->stop_requested) {
        fetch_file_save_remove(loader->file_save);
        MIVO_LOG_E(kTag, "Error occurred during download");
    } else {
        MIVO_LOG_D(kTag, "File download complete to %s", mivo_string_get_cstr(loader->path));
    }
    fetch_file_save_free(loader->file_save);
    // fetch_loader_free insists on this being null.
    loader->file_save = nullptr;
    MIVO_LOG_D(kTag, "Stopping thread");
    return 0;
}

// The thread is freed here, so nothing has to join it. Its pointer is cleared before processing,
// because from then on another fetch_loader_run may store a new one.
void loader_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    if(state != MivoThreadStateStopped) return;
    auto* loader = static_cast<FetchLoader*>(context);
    mivo_thread_free(thread);
    loader->thread = nullptr;
    MIVO_LOG_D(kTag, "Stop");
    // A stop outranks an error: a failed write followed by a stop is reported as Abort.
    const FetchLoaderDoneStatus result = loader->stop_requested ? FetchLoaderDoneStatusAbort :
                                         loader->error          ? FetchLoaderDoneStatusFailure :
                                                                  FetchLoaderDoneStatusSuccess;
    // Once processing is false another thread may free the loader, so the callback and its context
    // are copied out first. It also means done may itself start the next download.
    FetchLoaderDoneCallback done = loader->done_cb;
    void* done_context = loader->done_context;
    loader->processing = false;
    if(done != nullptr) done(result, done_context);
}

} // namespace

FetchLoader* fetch_loader_alloc(void) {
    auto* loader = new FetchLoader{};
    loader->url = mivo_string_alloc();
    loader->path = mivo_string_alloc();
    loader->client = fetch_client_alloc();
    fetch_client_set_context(loader->client, loader);
    fetch_client_set_callback_raw_data(loader->client, on_raw_data);
    fetch_client_set_callback_status(loader->client, on_status);
    fetch_client_set_callback_error(loader->client, on_error);
    loader->status_queue = mivo_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    loader->error_text = mivo_stream_buffer_alloc(kErrorBufferSize, 1);
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    // A running download still uses the client, both queues and the strings.
    mivo_check(!loader->processing && loader->file_save == nullptr);
    fetch_client_free(loader->client);
    mivo_message_queue_free(loader->status_queue);
    mivo_stream_buffer_free(loader->error_text);
    mivo_string_free(loader->url);
    mivo_string_free(loader->path);
    delete loader;
}

void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderStatusCallback callback, void* context) {
    loader->status_cb = callback;
    loader->status_context = context;
}
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback, void* context) {
    loader->state_cb = callback;
    loader->state_context = context;
}
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback, void* context) {
    loader->done_cb = callback;
    loader->done_context = context;
}

bool fetch_loader_run(FetchLoader* loader, const MivoString* url, const MivoString* path) {
    bool expected = false;
    // Test and claim are one step, so of two callers arriving together just one goes on.
    if(!loader->processing.compare_exchange_strong(expected, true)) {
        MIVO_LOG_W(kTag, "Fetch loader is already running");
        return false;
    }
    mivo_string_set(loader->url, url);
    mivo_string_set(loader->path, path);
    // The marks outlive the download that set them; left alone, one failure would fail the next
    // download too.
    loader->error = false;
    loader->stop_requested = false;
    mivo_message_queue_reset(loader->status_queue);
    mivo_stream_buffer_reset(loader->error_text);
    loader->thread = mivo_thread_alloc_ex("FetchLoader", kStackSize, loader_thread, loader);
    // Set before the start, since a thread that ends at once would otherwise leave processing true
    // for good.
    mivo_thread_set_state_callback(loader->thread, loader_thread_state);
    mivo_thread_set_state_context(loader->thread, loader);
    mivo_thread_start(loader->thread);
    return true;
}

// Not to be called from the status or state callback: those run on the loader thread, which would
// then wait for its own end until the crash below.
void fetch_loader_forced_done(FetchLoader* loader) {
    if(!loader->processing) return;
    fetch_client_forced_done(loader->client);
    MIVO_LOG_D(kTag, "Waiting for fetch client to stop...");
    loader->stop_requested = true;
    // The checks fall at 0, 100 and so on; after fifty sleeps waited is 5000 and the crash
    // follows.
    for(uint32_t waited = 0; loader->processing; waited += kStopStepMs) {
        if(waited >= kStopLimitMs) {
            /* The request thread ends within one poll of the stop and the loader right after
             * it; still running now means a thread is stuck for good. */
            MIVO_LOG_E(kTag, "Timeout waiting for fetch loader to stop");
            mivo_crash("fetch loader did not stop");
        }
        MIVO_LOG_D(kTag, "Waiting stop...");
        mivo_delay_ms(kStopStepMs);
    }
}

// Can turn true shortly before the done callback has returned.
bool fetch_loader_is_idle(FetchLoader* loader) {
    return !loader->processing;
}
