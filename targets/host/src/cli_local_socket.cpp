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

#include "cli/shell/cli_shell.h"
#include "cli/system/cli_system.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "toolbox/pipe/pipe.h"
#include "version/version.h"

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
};

void greeting(void* context) {
    printf("\r\nZolt Bar command line\r\n");
    const Version* version = version_get();
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
            version_get_version(version), version_get_githash(version),
            version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
    printf("Type `help` for the list of commands.\r\n");
}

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

/* False when the client is gone. */
bool read_from_client(Session* session) {
    if(session->to_shell_size > 0) return true;
    ssize_t got = recv(session->fd, session->to_shell, sizeof(session->to_shell), MSG_DONTWAIT);
    if(got > 0) {
        session->to_shell_size = static_cast<size_t>(got);
        return true;
    }
    if(got == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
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
    size_t room = pipe_spaces_available(session->pipe);
    size_t count = session->to_shell_size < room ? session->to_shell_size : room;
    if(count > 0) {
        pipe_send(session->pipe, session->to_shell, count);
        keep_rest(session->to_shell, &session->to_shell_size, count);
    }
}

int32_t session_body(void* context) {
    auto* session = static_cast<Session*>(context);
    PipeSideBundle pipe = pipe_alloc(kPipeCapacity, 1);
    session->pipe = pipe.alices_side;
    session->shell = cli_shell_alloc(greeting, nullptr, pipe.bobs_side, session->registry, nullptr);
    cli_shell_free_pipe_on_exit(session->shell);
    cli_shell_start(session->shell);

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
    close(session->fd);
    cli_shell_join(session->shell);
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
    if(fd < 0) {
        fprintf(stderr, "zoltbar-sim: the shell is not offered, 127.0.0.1:%u cannot be opened: %s\n",
            static_cast<unsigned>(port), strerror(errno));
        return false;
    }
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
