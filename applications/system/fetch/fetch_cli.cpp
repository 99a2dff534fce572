/* The "fetch" command: the download client's request thread fills a text buffer and a status
 * queue, and the command thread empties them onto the terminal.
 *
 * The request thread's puts wait without limit, so a slow terminal slows the download down.
 * That cannot hang: the command thread is the only reader, waits on nothing of the request
 * thread, and goes on emptying both until the client is idle, also after Ctrl-C or a broken
 * pipe, when it asks the client to stop and throws away what still comes. */
#include "fetch_cli.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/cli_args.h"
#include "fetch_client.h"
#include "fetch_file_save.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/stream_buffer.h"

namespace {

constexpr const char kTag[] = "Fetch";
constexpr size_t kTextBufferSize = 4096;
constexpr uint32_t kStatusQueueLength = 10;
/* The client reports one error per request; a longer text is cut. */
constexpr size_t kErrorTextSize = 256;
constexpr uint32_t kStatusWaitMs = 200;
constexpr size_t kPrintPiece = 256;
/* Totals up to this many bytes are shown in bytes, larger ones in kB. */
constexpr uint64_t kLargestTotalInBytes = 2048;
constexpr uint32_t kBarCells = 20;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};

struct Fetch {
    MivoStreamBuffer* buffer_rx; /* response head and body for the terminal */
    FetchClient* fetch_client;
    MivoMessageQueue* status_queue;
    FetchFileSave* file_save;
    std::atomic<bool> error;
    /* The client's error text. It is kept apart from the response so that its colour codes
     * are the only control bytes that reach the terminal unescaped. */
    MivoStreamBuffer* error_rx;
};

/* ---- Request thread ---- */

/* A piece may be larger than the buffer: it goes in as room is made. */
void put_all(MivoStreamBuffer* buffer, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for(size_t sent = 0; sent < size;) {
        sent += mivo_stream_buffer_send(buffer, bytes + sent, size - sent, MivoWaitForever);
    }
}

void on_terminal_header(const char* data, size_t size, void* context) {
    put_all(static_cast<Fetch*>(context)->buffer_rx, data, size);
}

void on_terminal_data(const uint8_t* data, size_t size, void* context) {
    put_all(static_cast<Fetch*>(context)->buffer_rx, data, size);
}

void on_file_data(const uint8_t* data, size_t size, void* context) {
    auto* fetch = static_cast<Fetch*>(context);
    if(size == 0) {
        MIVO_LOG_W(kTag, "No data received for file write");
        return;
    }
    /* After a failed write the file is lost anyway: no further writes, and no further body. */
    if(fetch->error) return;
    if(!fetch_file_save_write(fetch->file_save, data, size)) {
        fetch->error = true;
        fetch_client_forced_done(fetch->fetch_client);
    }
}

void on_status(FetchClientStatus status, void* context) {
    mivo_message_queue_put(static_cast<Fetch*>(context)->status_queue, &status, MivoWaitForever);
}

void on_error(const char* text, void* context) {
    auto* fetch = static_cast<Fetch*>(context);
    const size_t length = strnlen(text, kErrorTextSize - 1);
    put_all(fetch->error_rx, text, length);
    fetch->error = true;
}

/* ---- Command thread ---- */

/* Line ends and printable bytes (UTF-8 sequences included) reach the terminal as they are;
 * every other control byte, ESC among them, is shown as " [xx] ", so that a response cannot
 * drive the terminal. */
bool shown_as_is(uint8_t byte) {
    return byte == '\n' || byte == '\r' || (byte >= 0x20 && byte != 0x7f);
}

void print_escaped(const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; ++i) {
        if(shown_as_is(data[i])) {
            putchar(data[i]);
        } else {
            printf(" [%02x] ", data[i]);
        }
    }
    fflush(stdout);
}

void print_status(const FetchClientStatus& status) {
    const double speed = status.speed_bytes_per_sec / 1024.0;
    uint64_t received = status.received_download_size;
    uint64_t total = status.total_download_size;
    if(total == 0) {
        printf("\033[42m\033[30m\rDownloaded: \033[0m%8.2fkB/s, Total: %" PRIu64 "kB        ", speed, received / 1024);
    } else {
        const bool whole = received >= total;
        const int percent = whole ? 100 : static_cast<int>(received * 100 / total);
        const uint32_t cells = whole ? kBarCells : static_cast<uint32_t>(received * kBarCells / total);
        char bar[kBarCells + 1];
        for(uint32_t i = 0; i < kBarCells; ++i) bar[i] = i < cells ? '=' : ' ';
        bar[kBarCells] = '\0';
        const char* unit = "B";
        if(total > kLargestTotalInBytes) {
            received /= 1024;
            total /= 1024;
            unit = "kB";
        }
        printf("\033[42m\033[30m\rDownloaded: [%3d%%]\033[0m [%s] %8.2f kB/s, %" PRIu64 "%s/%" PRIu64 "%s        ",
            percent, bar, speed, received, unit, total, unit);
    }
    fflush(stdout);
}

void print_usage() {
    printf("Usage:\r\n");
    printf("fetch <url> [path] - <url> is an http:// or https:// address with an optional :port, [path] is the "
           "file under /ext or /bkp in which the response is saved\r\n");
}

/* Prints (or, once stopped, throws away) what the request thread sends until the client is
 * idle and everything it sent has been taken. */
void print_until_done(Fetch* fetch, PipeSide* pipe) {
    bool waiting = true; /* nothing has arrived yet */
    bool spinner_shown = false;
    size_t spin = 0;
    bool stopped = false;
    uint8_t piece[kPrintPiece];
    for(;;) {
        /* Idle first: the request thread has ended then, so nothing it sent can arrive after
         * the buffers were found empty. */
        const bool idle = fetch_client_is_processing_done(fetch->fetch_client);
        const size_t text = mivo_stream_buffer_bytes_available(fetch->buffer_rx);
        const size_t error_text = mivo_stream_buffer_bytes_available(fetch->error_rx);
        if(idle && text == 0 && error_text == 0 && mivo_message_queue_get_count(fetch->status_queue) == 0) break;
        if(!stopped && cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            /* The partial download is of no use: a file being saved is deleted. */
            stopped = true;
            fetch->error = true;
            fetch_client_forced_done(fetch->fetch_client);
        }
        FetchClientStatus status;
        const uint32_t wait_ms = text > 0 || error_text > 0 ? 0 : kStatusWaitMs;
        if(mivo_message_queue_get(fetch->status_queue, &status, mivo_ms_to_ticks(wait_ms)) == MivoStatusOk) {
            if(!stopped) print_status(status);
            waiting = false;
            continue;
        }
        if(text > 0 || error_text > 0) {
            if(spinner_shown && waiting && !stopped) printf("\r                      \r");
            waiting = false;
            /* The response first: the client reports its error after the last piece it gave. */
            if(text > 0) {
                const size_t n = mivo_stream_buffer_receive(fetch->buffer_rx, piece, sizeof(piece), 0);
                if(!stopped) print_escaped(piece, n);
            } else {
                const size_t n = mivo_stream_buffer_receive(fetch->error_rx, piece, sizeof(piece), 0);
                if(!stopped) {
                    printf("\033[31mError: \033[0m");
                    print_escaped(piece, n);
                    printf("\r\n");
                }
            }
        } else if(waiting && !stopped) {
            printf("\rWaiting... %c", kSpinner[spin++ % sizeof(kSpinner)]);
            fflush(stdout);
            spinner_shown = true;
        }
    }
}

void fetch_free(Fetch* fetch) {
    fetch_client_free(fetch->fetch_client);
    mivo_stream_buffer_free(fetch->buffer_rx);
    mivo_stream_buffer_free(fetch->error_rx);
    mivo_message_queue_free(fetch->status_queue);
    delete fetch;
}

void fetch_url(PipeSide* pipe, const MivoString* url, const MivoString* path) {
    auto* fetch = new Fetch{};
    fetch->buffer_rx = mivo_stream_buffer_alloc(kTextBufferSize, 1);
    fetch->error_rx = mivo_stream_buffer_alloc(kErrorTextSize, 1);
    fetch->status_queue = mivo_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    fetch->fetch_client = fetch_client_alloc();
    FetchClient* client = fetch->fetch_client;
    fetch_client_set_context(client, fetch);
    if(path != nullptr) {
        fetch->file_save = fetch_file_save_alloc(path);
        if(fetch->file_save == nullptr) {
            printf("\033[31mError: Failed to open file %s\r\n\033[0m", mivo_string_get_cstr(path));
            fetch_free(fetch);
            return;
        }
        fetch_client_set_callback_raw_data(client, on_file_data);
        fetch_client_set_callback_status(client, on_status);
    } else {
        fetch_client_set_callback_raw_data(client, on_terminal_data);
        fetch_client_set_callback_header(client, on_terminal_header);
    }
    fetch_client_set_callback_error(client, on_error);
    fetch_client_run(client, url);

    print_until_done(fetch, pipe);

    printf("\r\n");
    if(fetch->file_save != nullptr) {
        const char* target = mivo_string_get_cstr(path);
        if(fetch->error) {
            fetch_file_save_remove(fetch->file_save);
            printf("\033[31mError: Failed to save file to %s\r\n\033[0m", target);
        } else {
            printf("\033[32mFile successfully saved to %s\r\n\033[0m", target);
        }
        fetch_file_save_free(fetch->file_save);
    }
    fetch_free(fetch);
}

} // namespace

void fetch_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    MivoString* url = mivo_string_alloc();
    if(!args_read_string_and_trim(args, url)) {
        print_usage();
        mivo_string_free(url);
        return;
    }
    if(mivo_string_search_str(url, "://") == MIVO_STRING_FAILURE) {
        MivoString* plain = mivo_string_alloc_printf("http://%s", mivo_string_get_cstr(url));
        mivo_string_set(url, plain);
        mivo_string_free(plain);
    }
    MivoString* path = mivo_string_alloc();
    const bool to_file = args_read_string_and_trim(args, path);
    fetch_url(pipe, url, to_file ? path : nullptr);
    mivo_string_free(path);
    mivo_string_free(url);
}
