/*
 * Keeps a shell session and the counters read from it, using two threads. loop_thread owns the
 * pipe and its event loop and moves output into the stream buffer; worker_thread empties that
 * buffer, feeds the line parser and reports updates. The app's thread sends through the same pipe
 * and reads the counters, so pipe, loop and counters are guarded by one mutex. Closing runs the
 * other way round: the worker is told to end, it stops the loop, and then both threads are joined.
 */
#include "per_test_session.h"

#include <atomic>
#include <cstring>
#include <string>

#include "cli_intercom.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo/core/stream_buffer.h"
#include "mivo/core/thread.h"
#include "toolbox/pipe/pipe.h"
#include "toolbox/timer/coarse_timer.h"

namespace {

constexpr size_t kReceiveBufferSize = 1024;
constexpr size_t kPipeSize = 1024;
constexpr size_t kMoveMax = 512;
constexpr uint32_t kThreadStack = 2048;
constexpr uint32_t kFlagEnd = 1;
constexpr uint32_t kFlagData = 2;
constexpr uint32_t kSpawnSettleMs = 100;
constexpr uint32_t kStartPollMs = 10;
/* A full receive buffer is waited on in steps, so that an end is still noticed. */
constexpr uint32_t kMoveWaitMs = 100;

} // namespace

struct PerTestSession {
    PerTestSessionConfig config;
    CliIntercom* bridge;
    MivoMutex* lock; /* counters, pipe, loop */
    PerTestCounters counters;
    // Carries an unfinished line from one received chunk to the next.
    PerTestLineBuffer line;
    MivoStreamBuffer* received;
    MivoThread* worker;
    MivoThread* loop_thread;
    /* The loop thread's: set while it runs, NULL once it is freed. */
    MivoEventLoop* loop;
    /* Our side of the pipe while a shell session was opened on it; NULL before and after. */
    PipeSide* pipe;
    // Set by per_test_session_close before it joins, so that on_data_arrived stops waiting for
    // room in the receive buffer.
    std::atomic<bool> ending;
};

namespace {

// Holds the mutex until the end of the enclosing scope, which also covers the early return in
// per_test_session_send.
struct Locked {
    explicit Locked(MivoMutex* m) : mutex(m) { mivo_mutex_acquire(mutex, MivoWaitForever); }
    ~Locked() { mivo_mutex_release(mutex); }
    MivoMutex* mutex;
};

/* Loop thread: shell output into the receive buffer, a piece at a time, then wakes the worker. */
void on_data_arrived(PipeSide* pipe, void* context) {
    auto* session = static_cast<PerTestSession*>(context);
    uint8_t piece[kMoveMax];
    size_t available;
    // Reads until the pipe is empty, because the callback is registered for edges and bytes left
    // behind might raise no new one. With 1300 bytes waiting the pieces are 512, 512 and 276.
    while((available = pipe_bytes_available(pipe)) > 0 && !session->ending.load()) {
        const size_t n = pipe_receive(pipe, piece, available < kMoveMax ? available : kMoveMax);
        size_t moved = 0;
        while(moved < n && !session->ending.load()) {
            // A send may take just part of the piece when the buffer is full. The worker is woken
            // after each attempt, so it can make room for the rest.
            moved += mivo_stream_buffer_send(session->received, piece + moved, n - moved, kMoveWaitMs);
            mivo_thread_flags_set(mivo_thread_get_id(session->worker), kFlagData);
        }
    }
}

void on_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    /* The shell session is over; the side stays until the loop ends. */
    mivo_event_loop_stop(static_cast<PerTestSession*>(context)->loop);
}

// Owns the loop and both pipe sides from allocation to release. The pointers other threads use are
// published under the lock and cleared under it before the objects are freed.
int32_t loop_thread(void* context) {
    auto* session = static_cast<PerTestSession*>(context);
    MivoEventLoop* loop = mivo_event_loop_alloc();
    PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
    {
        Locked locked(session->lock);
        session->loop = loop;
    }
    const bool spawned = cli_intercom_spawn(session->bridge, pipe.bobs_side, true) == CliIntercomSpawnStatusOk;
    if(!spawned) {
        /* The thread ends without a session; the start's wait runs out. */
        MIVO_LOG_E(session->config.log_tag, "Shell session refused");
    } else if(!session->ending.load()) {
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_set_callback_context(pipe.alices_side, session);
        pipe_set_data_arrived_callback(pipe.alices_side, on_data_arrived, MivoEventLoopEventFlagEdge);
        pipe_set_broken_callback(pipe.alices_side, on_broken, MivoEventLoopEventFlagEdge);
        {
            Locked locked(session->lock);
            // From here on per_test_session_send can reach the shell; before this it refuses.
            session->pipe = pipe.alices_side;
        }
        /* Output that came before the callbacks were set. */
        on_data_arrived(pipe.alices_side, session);
        // Returns when on_broken sees the shell session end or when the worker stops the loop on
        // closing.
        mivo_event_loop_run(loop);
        pipe_detach_from_event_loop(pipe.alices_side);
    }
    {
        Locked locked(session->lock);
        // Cleared before the frees below, so a send or a loop stop that gets the lock later sees
        // NULL instead of a freed object.
        session->pipe = nullptr;
        session->loop = nullptr;
    }
    pipe_free(pipe.alices_side);
    /* Only our own shell session: a refused spawn leaves another user's running. */
    if(spawned) cli_intercom_join(session->bridge);
    // Freed after the join, since the shell session was given this side to work on.
    pipe_free(pipe.bobs_side);
    mivo_event_loop_free(loop);
    return 0;
}

int32_t worker_thread(void* context) {
    auto* session = static_cast<PerTestSession*>(context);
    MIVO_LOG_I(session->config.log_tag, "Start");
    uint8_t data[kReceiveBufferSize];
    for(;;) {
        const uint32_t flags = mivo_thread_flags_wait(kFlagEnd | kFlagData, MivoFlagWaitAny, MivoWaitForever);
        // End wins over data: what is still in the receive buffer at that point is not parsed.
        if(flags & kFlagEnd) break;
        size_t n;
        // One wake-up can stand for several pieces, so the buffer is read without waiting until it
        // is empty.
        while((n = mivo_stream_buffer_receive(session->received, data, sizeof(data), 0)) > 0) {
            size_t matched;
            {
                Locked locked(session->lock);
                matched = per_test_lines_feed(&session->line, &session->counters, data, n);
            }
            // Called outside the lock, so the callback may read the counters itself. Three counter
            // lines in one chunk give one call.
            if(matched > 0 && session->config.on_update) session->config.on_update(session->config.context);
        }
    }
    {
        Locked locked(session->lock);
        if(session->loop) mivo_event_loop_stop(session->loop);
    }
    MIVO_LOG_I(session->config.log_tag, "Stop");
    return 0;
}

} // namespace

PerTestSession* per_test_session_open(const PerTestSessionConfig* config, bool* started) {
    auto* session = new PerTestSession{};
    session->config = *config;
    session->bridge = static_cast<CliIntercom*>(mivo_record_open(CLI_INTERCOM_RECORD));
    session->lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    session->received = mivo_stream_buffer_alloc(kReceiveBufferSize, 1);
    session->worker = mivo_thread_alloc_ex(config->worker_name, kThreadStack, worker_thread, session);
    // The worker is created first because on_data_arrived sets flags on its thread id.
    mivo_thread_start(session->worker);
    session->loop_thread = mivo_thread_alloc_ex(config->loop_name, kThreadStack, loop_thread, session);
    mivo_thread_start(session->loop_thread);

    // Gives loop_thread time to open the shell session and publish the pipe, without which the
    // send below is refused.
    mivo_delay_ms(kSpawnSettleMs);
    std::string command = std::string(config->start_command) + "\r\n";
    per_test_session_send(session, command.c_str());
    CoarseTimer timer = coarse_timer_create(PER_TEST_SESSION_START_TIMEOUT_MS);
    // The counter starts at zero in the new session, so any other value means the firmware
    // answered. If the command could not be sent, this simply runs into the timeout and *started
    // becomes false.
    while(per_test_session_counters(session).values[PerTestCounterStartApp] == 0 && !coarse_timer_is_expired(&timer)) {
        mivo_delay_ms(kStartPollMs);
    }
    *started = per_test_session_counters(session).values[PerTestCounterStartApp] != 0;
    return session;
}

void per_test_session_close(PerTestSession* session) {
    session->ending = true;
    mivo_thread_flags_set(mivo_thread_get_id(session->worker), kFlagEnd);
    // The worker is joined first: it is the one that stops the loop, which lets loop_thread
    // finish. Buffer, mutex and session are used by both threads and are freed after both joins.
    mivo_thread_join(session->worker);
    mivo_thread_join(session->loop_thread);
    mivo_thread_free(session->worker);
    mivo_thread_free(session->loop_thread);
    mivo_stream_buffer_free(session->received);
    mivo_mutex_free(session->lock);
    mivo_record_close(CLI_INTERCOM_RECORD);
    delete session;
}

bool per_test_session_send(PerTestSession* session, const char* text) {
    const size_t length = strlen(text);
    size_t sent = 0;
    {
        // Held across pipe_send, so loop_thread cannot clear and free the side in the middle of a
        // send.
        Locked locked(session->lock);
        if(session->pipe == nullptr || pipe_state(session->pipe) != PipeStateOpen) {
            MIVO_LOG_E(session->config.log_tag, "No shell session: not sent");
            return false;
        }
        sent = pipe_send(session->pipe, text, length);
    }
    MIVO_LOG_D(session->config.log_tag, "%s", text);
    if(sent != length) {
        MIVO_LOG_E(session->config.log_tag, "Shell session ended: sent %zu of %zu bytes", sent, length);
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so the values belong together even while the worker goes on
// counting.
PerTestCounters per_test_session_counters(PerTestSession* session) {
    Locked locked(session->lock);
    return session->counters;
}

void per_test_session_reset_counters(PerTestSession* session) {
    Locked locked(session->lock);
    // The line buffer is left alone: a line half received at this moment still counts once its end
    // arrives.
    session->counters = {};
}
