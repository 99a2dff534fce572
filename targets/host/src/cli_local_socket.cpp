#include "cli_local_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/shell/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "cli/board/cli_main_motd.h"
#include "cli/system/cli_system.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "sim_test_commands.h"
#include "toolbox/pipe/pipe.h"

namespace {

constexpr const char kTag[] = "CliLocalSocket";
constexpr const char kAcceptorName[] = "CliLocalSocket";
constexpr const char kAcceptorAppId[] = "cli_local_socket";
constexpr uint32_t kAcceptorStackSize = 2048;
constexpr const char kSessionName[] = "CliLocalClient";
constexpr uint32_t kSessionStackSize = 2048;

constexpr uint32_t kAcceptPollMs = 100;
constexpr uint32_t kSessionPollMs = 10;
constexpr int kMaxSessions = 4;
constexpr size_t kPipeCapacity = 1024;
/* Bytes held back while the client's socket or the shell's pipe is full. */
constexpr size_t kChunkSize = 512;

constexpr const char kTooManySessions[] = "Too many CLI sessions, try again later\r\n";

/* A key sequence cut between two reads is held back until its rest comes, for at most this
 * long: the shell takes an Escape followed by nothing for 10 ms as the Escape key and the rest
 * as typed text, and a client's reads may split a sequence anywhere. After this long the start
 * goes on alone (a lone Escape is the Escape key). */
constexpr uint32_t kSequenceHoldMs = 100;
/* No key sequence is longer; a longer run is not held back (it is no key anyway). */
constexpr size_t kMaxKeySequence = 16;
constexpr uint8_t kEsc = 27;

/* How long a closing session lets the client read its last bytes before the reset. */
constexpr uint32_t kCloseGraceMs = 50;

int g_listen_fd = -1;
uint16_t g_port = 0;
std::atomic<int> g_sessions{0};

/* One connection: the socket, the transport's side of the pipe, and the shell on the other. */
struct Session {
    int fd;
    CliRegistry* registry;
    PipeSide* pipe;
    CliShell* shell;
    MivoEventLoop* loop;
    MivoEventLoopTimer* poll_timer;
    uint8_t to_client[kChunkSize];
    size_t to_client_size;
    uint8_t to_shell[kChunkSize];
    size_t to_shell_size;
    CliAnsiParser* keys;    /* finds where keys end in what goes to the shell */
    bool holding;           /* the end of to_shell is a key sequence waiting for its rest */
    uint32_t held_since;
};

/* ---- Socket side, never blocking ---- */

/* Bytes taken by the socket; -1 when the client is gone. */
ssize_t send_to_client(Session* session, const uint8_t* data, size_t size) {
    ssize_t sent = send(session->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if(sent >= 0) return sent;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void keep_rest(uint8_t* buffer, size_t* size, size_t used) {
    memmove(buffer, buffer + used, *size - used);
    *size -= used;
}

/* False when the client is gone. */
bool flush_to_client(Session* session) {
    if(session->to_client_size == 0) return true;
    ssize_t sent = send_to_client(session, session->to_client, session->to_client_size);
    if(sent < 0) return false;
    keep_rest(session->to_client, &session->to_client_size, static_cast<size_t>(sent));
    return true;
}

/* False when the client is gone. Reads behind what is held back, so a cut sequence is joined. */
bool read_from_client(Session* session) {
    size_t room = sizeof(session->to_shell) - session->to_shell_size;
    if(room == 0) return true;
    ssize_t got = recv(session->fd, session->to_shell + session->to_shell_size, room, MSG_DONTWAIT);
    if(got > 0) {
        session->to_shell_size += static_cast<size_t>(got);
        return true;
    }
    if(got == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

/* The client is done with: once the shell ended, the connection is reset rather than just
 * closed. A client that still reads its own input (nc with the terminal in raw mode) takes only a
 * reset as the end and quits; after a plain close it would wait for the next key to find out.
 * The last bytes and the end of the stream go first, and the client gets a moment to read them:
 * on loopback they are in its socket already, and a reset does not take them back. */
void end_connection(int fd) {
    shutdown(fd, SHUT_WR);
    mivo_delay_ms(kCloseGraceMs);
    linger abort = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(fd);
}

/* ---- Keys on their way to the shell ---- */

/* The length of the longest start of `data`, at most `limit`, that ends between two keys. */
size_t whole_keys_length(CliAnsiParser* keys, const uint8_t* data, size_t size, size_t limit) {
    cli_ansi_parser_feed_timeout(keys); /* starts over */
    size_t whole = 0;
    size_t sequence_start = 0;
    for(size_t i = 0; i < size && i < limit; i++) {
        CliAnsiParserResult result = cli_ansi_parser_feed(keys, data[i]);
        /* Done with anything but an Escape: between two keys. A second Escape ends the first
         * and starts a sequence of its own. */
        if(data[i] == kEsc) sequence_start = i;
        if((result.is_done && data[i] != kEsc) || i + 1 - sequence_start >= kMaxKeySequence) {
            whole = i + 1;
            sequence_start = i + 1;
            cli_ansi_parser_feed_timeout(keys);
        }
    }
    return whole;
}

/* How much of to_shell may go to the shell now, given `room` in the pipe. */
size_t keys_ready(Session* session, size_t room) {
    size_t size = session->to_shell_size;
    size_t whole = whole_keys_length(session->keys, session->to_shell, size, room);
    if(whole == size || size > room) {
        /* Everything, or cut at a key where the pipe is full: the rest follows as it drains. */
        session->holding = false;
        return whole;
    }
    /* What is left is the start of a sequence. */
    uint32_t now = mivo_get_tick();
    if(!session->holding) {
        session->holding = true;
        session->held_since = now;
    }
    if(now - session->held_since < kSequenceHoldMs) return whole;
    session->holding = false;
    return size;
}

/* ---- Pipe side ---- */

void on_shell_output(PipeSide* pipe, void* context);

void watch_shell_output(Session* session, bool watch) {
    pipe_set_data_arrived_callback(session->pipe, watch ? on_shell_output : nullptr,
        static_cast<MivoEventLoopEvent>(0));
}

/* Takes what the shell wrote, as much as fits in the held-back buffer. */
void take_shell_output(Session* session) {
    size_t room = sizeof(session->to_client) - session->to_client_size;
    size_t available = pipe_bytes_available(session->pipe);
    size_t count = available < room ? available : room;
    if(count == 0) return;
    session->to_client_size += pipe_receive(session->pipe, session->to_client + session->to_client_size, count);
}

void on_shell_output(PipeSide* pipe, void* context) {
    auto* session = static_cast<Session*>(context);
    take_shell_output(session);
    if(!flush_to_client(session)) {
        mivo_event_loop_stop(session->loop);
        return;
    }
    /* A slow client holds the shell back through the pipe instead of growing a buffer. */
    if(session->to_client_size > 0) watch_shell_output(session, false);
}

/* The shell ended: its last words go out as far as the client takes them now. */
void on_shell_gone(PipeSide* pipe, void* context) {
    auto* session = static_cast<Session*>(context);
    for(;;) {
        take_shell_output(session);
        size_t held = session->to_client_size;
        if(held == 0 || !flush_to_client(session) || session->to_client_size == held) break;
    }
    mivo_event_loop_stop(session->loop);
}

void on_poll(void* context) {
    auto* session = static_cast<Session*>(context);
    if(session->to_client_size > 0) {
        if(!flush_to_client(session)) {
            mivo_event_loop_stop(session->loop);
            return;
        }
        if(session->to_client_size == 0) watch_shell_output(session, true);
    }
    if(!read_from_client(session)) {
        mivo_event_loop_stop(session->loop);
        return;
    }
    size_t count = keys_ready(session, pipe_spaces_available(session->pipe));
    if(count > 0) {
        pipe_send(session->pipe, session->to_shell, count);
        keep_rest(session->to_shell, &session->to_shell_size, count);
    }
}

int32_t session_body(void* context) {
    auto* session = static_cast<Session*>(context);
    PipeSideBundle pipe = pipe_alloc(kPipeCapacity, 1);
    session->pipe = pipe.alices_side;
    session->shell = cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, session->registry, nullptr);
    cli_shell_free_pipe_on_exit(session->shell);
    cli_shell_start(session->shell);

    session->keys = cli_ansi_parser_alloc();
    session->loop = mivo_event_loop_alloc();
    pipe_attach_to_event_loop(session->pipe, session->loop);
    pipe_set_callback_context(session->pipe, session);
    watch_shell_output(session, true);
    pipe_set_broken_callback(session->pipe, on_shell_gone, MivoEventLoopEventFlagEdge);
    session->poll_timer =
        mivo_event_loop_timer_alloc(session->loop, on_poll, MivoEventLoopTimerTypePeriodic, session);
    mivo_event_loop_timer_start(session->poll_timer, kSessionPollMs);

    mivo_event_loop_run(session->loop);

    pipe_detach_from_event_loop(session->pipe);
    mivo_event_loop_timer_free(session->poll_timer);
    mivo_event_loop_free(session->loop);
    /* Breaks the pipe: a shell still running ends once it has handled what it got. */
    pipe_free(session->pipe);
    end_connection(session->fd);
    cli_shell_join(session->shell);
    cli_ansi_parser_free(session->keys);
    cli_shell_free(session->shell);
    MIVO_LOG_I(kTag, "Client left");
    free(session);
    g_sessions--;
    return 0;
}

void session_state_changed(MivoThread* thread, MivoThreadState state, void* context) {
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

void start_session(int fd, CliRegistry* registry) {
    if(g_sessions.load() >= kMaxSessions) {
        send(fd, kTooManySessions, sizeof(kTooManySessions) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        close(fd);
        MIVO_LOG_W(kTag, "Connection refused: %d sessions run already", kMaxSessions);
        return;
    }
    g_sessions++;
    /* Keys and echoes are tiny: send each at once instead of waiting for acknowledgements. */
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    auto* session = static_cast<Session*>(calloc(1, sizeof(Session)));
    session->fd = fd;
    session->registry = registry;
    MivoThread* thread = mivo_thread_alloc_ex(kSessionName, kSessionStackSize, session_body, session);
    mivo_thread_set_state_callback(thread, session_state_changed);
    MIVO_LOG_I(kTag, "Client connected");
    mivo_thread_start(thread);
}

int32_t acceptor_body(void* context) {
    auto* registry = static_cast<CliRegistry*>(mivo_record_open(CLI_RECORD));
    sim_test_commands_register(registry);
    MIVO_LOG_I(kTag, "Shell on 127.0.0.1:%u", static_cast<unsigned>(g_port));
    for(;;) {
        int fd = accept4(g_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if(fd >= 0) {
            start_session(fd, registry);
        } else {
            mivo_delay_ms(kAcceptPollMs);
        }
    }
}

int open_listening_socket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    /* Loopback only: the shell has no login. */
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, kMaxSessions) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

bool cli_local_socket_start(uint16_t port) {
    mivo_check(g_listen_fd < 0);
    int fd = open_listening_socket(port);
    if(fd < 0) return false;
    sockaddr_in bound = {};
    socklen_t length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    g_listen_fd = fd;
    g_port = ntohs(bound.sin_port);
    g_sessions = 0;

    MivoThread* acceptor =
        mivo_thread_alloc_service(kAcceptorName, kAcceptorStackSize, acceptor_body, nullptr);
    mivo_thread_set_appid(acceptor, kAcceptorAppId);
    mivo_thread_start(acceptor);
    return true;
}

uint16_t cli_local_socket_port(void) {
    return g_port;
}

void cli_local_socket_stop(void) {
    if(g_listen_fd >= 0) close(g_listen_fd);
    g_listen_fd = -1;
    g_port = 0;
}
