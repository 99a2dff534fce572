/* "log": the system log streamed into a shell.
 *
 * The log handler runs on whichever thread logs, under the log lock, so it must never wait for
 * the client: it only copies into a bounded buffer of the session and drops what does not fit
 * (counted, and reported to the client). The command's own thread is the pipe's one writer: it
 * moves the buffer into the pipe at the client's pace.
 *
 * Sessions that set a level share the one global level: while any of them runs, the level is the
 * most verbose one asked for, and the level from before the first of them comes back when the
 * last one ends, whatever order they end in. */
#include <atomic>
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/commands/cli_commands.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/stream_buffer.h"

namespace {

constexpr size_t kSessionBufferSize = 4096;
/* How long the forwarding loop waits for log output before it looks for Ctrl-C again. */
constexpr MivoWait kPollPeriod = 100;
constexpr size_t kForwardChunk = 256;
constexpr int kLevelCount = MivoLogLevelTrace + 1;

const char* const kHelpLines[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

/* ---- The level requests of all running sessions ---- */

struct LevelRequests {
    int sessions[kLevelCount]; /* running sessions per requested level */
    int active;
    MivoLogLevel level_before;
};

LevelRequests g_level_requests;

/* Default is the same as Info. */
MivoLogLevel effective(MivoLogLevel level) {
    return level == MivoLogLevelDefault ? MivoLogLevelInfo : level;
}

MivoLogLevel most_verbose_request() {
    for(int level = MivoLogLevelTrace; level > MivoLogLevelDefault; level--) {
        if(g_level_requests.sessions[level] > 0) return static_cast<MivoLogLevel>(level);
    }
    return g_level_requests.level_before;
}

void level_request_begin(MivoLogLevel level) {
    MIVO_CRITICAL_SECTION();
    if(g_level_requests.active++ == 0) g_level_requests.level_before = mivo_log_get_level();
    g_level_requests.sessions[effective(level)]++;
    mivo_log_set_level(most_verbose_request());
}

void level_request_end(MivoLogLevel level) {
    MIVO_CRITICAL_SECTION();
    g_level_requests.sessions[effective(level)]--;
    g_level_requests.active--;
    mivo_log_set_level(most_verbose_request());
}

/* ---- The session buffer between the log handler and the command thread ---- */

struct LogSession {
    MivoStreamBuffer* buffer;
    std::atomic<size_t> dropped_bytes;
    bool dropping; /* the rest of a line whose start did not fit */
};

bool ends_line(const uint8_t* data, size_t size) {
    return size > 0 && data[size - 1] == '\n';
}

/* Whole writes or nothing: once one is dropped, the rest of its line goes too. The handlers are
 * called one at a time (under the log lock, or from an interrupt while nobody holds it), so this
 * is the buffer's only writer. */
void on_log_write(const uint8_t* data, size_t size, void* context) {
    auto* session = static_cast<LogSession*>(context);
    if(!session->dropping && mivo_stream_buffer_spaces_available(session->buffer) >= size) {
        mivo_stream_buffer_send(session->buffer, data, size, 0);
        return;
    }
    session->dropped_bytes += size;
    session->dropping = !ends_line(data, size);
}

void forward(LogSession* session, PipeSide* pipe) {
    uint8_t chunk[kForwardChunk];
    size_t got = mivo_stream_buffer_receive(session->buffer, chunk, sizeof(chunk), kPollPeriod);
    if(got > 0) pipe_send(pipe, chunk, got);
    size_t dropped = session->dropped_bytes.exchange(0);
    if(dropped > 0) {
        printf("\r\n\033[33m[log: %zu bytes dropped, the client reads too slowly]\033[0m\r\n", dropped);
        fflush(stdout);
    }
}

void print_help() {
    for(const char* line : kHelpLines) printf("%s\r\n", line);
}

} // namespace

void cli_command_log(PipeSide* pipe, MivoString* args, void* context) {
    MivoLogLevel level = MivoLogLevelDefault;
    bool sets_level = !mivo_string_empty(args);
    if(sets_level && !mivo_log_level_from_string(mivo_string_get_cstr(args), &level)) {
        print_help();
        return;
    }
    if(sets_level) level_request_begin(level);

    const char* level_name = "?";
    mivo_log_level_to_string(mivo_log_get_level(), &level_name);
    printf("Current log level: %s\r\n", level_name);

    LogSession session = {};
    session.buffer = mivo_stream_buffer_alloc(kSessionBufferSize, 1);
    MivoLogHandler handler = {on_log_write, &session};
    mivo_log_add_handler(handler);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    /* Bytes of the log go straight into the pipe: nothing of ours may wait in the line buffer. */
    fflush(stdout);

    do {
        forward(&session, pipe);
    } while(!cli_is_pipe_broken_or_is_etx_next_char(pipe));

    mivo_log_remove_handler(handler);
    mivo_stream_buffer_free(session.buffer);
    if(sets_level) level_request_end(level);
}
