/* One shell session over TCP: the client thread, and the jobs it runs on the stack's thread. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/board/cli_main_motd.h"
#include "cli/system/cli_system.h"
#include "cli_socket_i.h"
#include "lwip/tcpip.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "network.h"

namespace {

constexpr uint32_t kThreadStack = 2048;
// The bits 1, 2 and 4 give a mask of 7. A new event must be added here as well, because on_events
// waits for and takes only what this mask holds.
constexpr uint32_t kAllEvents =
    CliSocketClientEventTcpTxDone | CliSocketClientEventDisconnected | CliSocketClientEventShellExit;

#define ORANGE "\033[38;2;255;130;0m"
#define RED "\033[1;91m"
#define RESET "\033[0m"
constexpr const char kOverloadText[] =
    ORANGE "   _____\r\n"
    ORANGE "  |" RED "x   x" ORANGE "|\r\n"
    ORANGE "  |  " RED "~" ORANGE "  |\r\n"
    ORANGE "  |_____|\r\n"
    "\r\n" RED "Network stack overloaded. Close some connections (HTTP, CLI) and try again later." RESET "\r\n";

/* Runs `job` on the stack's thread and waits for it: at most one job per client in flight. */
struct Job {
    CliSocketClient* client;
    void (*body)(CliSocketClient* client);
};

// Releasing the semaphore must stay the last step: it lets run_on_stack return, and `job` lives in
// that function's stack frame.
void job_trampoline(void* context) {
    auto* job = static_cast<Job*>(context);
    job->body(job->client);
    mivo_semaphore_release(job->client->tcpip_semaphore);
}

// `job` can sit on this thread's stack because the function doesn't return until the body has run.
// Calling it from the stack's own thread would deadlock, since that thread would wait for a job
// only it can run.
void run_on_stack(CliSocketClient* client, void (*body)(CliSocketClient* client)) {
    Job job = {client, body};
    mivo_check(tcpip_callback(job_trampoline, &job) == ERR_OK);
    mivo_check(mivo_semaphore_acquire(client->tcpip_semaphore, MivoWaitForever) == MivoStatusOk);
}

/* ---- On the stack's thread ---- */

/* Reads `size` received bytes through the telnet reader: the shell's part into the pipe (which
 * has room for all of it: the reader never gives more than it reads), the refusals back. */
void take_input(CliSocketClient* client, const uint8_t* in, size_t size) {
    uint8_t shell[kCliSocketCopySize];
    uint8_t reply[kCliSocketCopySize + 2];
    size_t shell_size = 0;
    size_t reply_size = 0;
    cli_telnet_read(&client->telnet, in, size, shell, &shell_size, reply, &reply_size);
    if(shell_size > 0) pipe_send(client->own_side, shell, shell_size);
    if(reply_size > 0 && client->socket != nullptr &&
        tcp_write(client->socket, reply, static_cast<u16_t>(reply_size), TCP_WRITE_FLAG_COPY) == ERR_OK) {
        tcp_output(client->socket);
    }
}

/* Reads from the chain `p` as far as the pipe has room, acknowledges what was read (so the window
 * reopens only for what the shell can take) and returns what is left, or NULL. */
struct pbuf* copy_into_pipe(CliSocketClient* client, struct pbuf* p) {
    size_t copied = 0;
    for(struct pbuf* q = p; q != nullptr; q = q->next) {
        const auto* bytes = static_cast<const uint8_t*>(q->payload);
        size_t done = 0;
        while(done < q->len) {
            // The room is asked for again on each round because telnet commands use up input
            // without filling the pipe, so the free space can't be worked out from `n`.
            size_t n = pipe_spaces_available(client->own_side);
            if(n == 0) break;
            if(n > q->len - done) n = q->len - done;
            if(n > kCliSocketCopySize) n = kCliSocketCopySize;
            take_input(client, bytes + done, n);
            done += n;
        }
        copied += done;
        // A buffer read only in part means the pipe is full. Going on to the next buffer would put
        // its bytes ahead of the ones left here.
        if(done < q->len) break;
    }
    if(copied > 0 && client->socket != nullptr) tcp_recved(client->socket, static_cast<u16_t>(copied));
    if(copied == p->tot_len) {
        pbuf_free(p);
        return nullptr;
    }
    // Frees the buffers that were read completely and moves the start of the first remaining one
    // forward. With nothing copied, the chain comes back unchanged.
    return pbuf_free_header(p, static_cast<u16_t>(copied));
}

err_t on_receive(void* arg, struct tcp_pcb* socket, struct pbuf* p, err_t err) {
    (void)socket;
    auto* client = static_cast<CliSocketClient*>(arg);
    if(err != ERR_OK) {
        if(p != nullptr) pbuf_free(p);
        return ERR_OK;
    }
    // A null buffer is how lwIP reports that the peer has closed its side. The socket stays open
    // until the client thread runs teardown_job.
    if(p == nullptr) {
        mivo_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
        return ERR_OK;
    }
    // Older bytes are still waiting, so new ones must queue behind them even if the pipe has room
    // by now. Bytes held here haven't been passed to tcp_recved, so the TCP receive window limits
    // how much can pile up.
    if(client->pending_data != nullptr) {
        pbuf_cat(client->pending_data, p);
    } else {
        client->pending_data = copy_into_pipe(client, p);
    }
    return ERR_OK;
}

err_t on_sent(void* arg, struct tcp_pcb* socket, u16_t length) {
    (void)socket;
    (void)length;
    mivo_event_flag_set(static_cast<CliSocketClient*>(arg)->event_flag, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

void on_error(void* arg, err_t err) {
    (void)err;
    auto* client = static_cast<CliSocketClient*>(arg);
    /* The stack has freed the socket already. */
    client->socket = nullptr;
    mivo_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

void drain_job(CliSocketClient* client) {
    if(client->pending_data != nullptr) client->pending_data = copy_into_pipe(client, client->pending_data);
}

// Sends one batch, limited by the socket's send buffer and by what the pipe holds. With 1000 bytes
// of room and 3000 waiting, it writes pieces of 256, 256, 256 and 232; the other 2000 wait for the
// acknowledgement, which brings on_events back here.
void output_job(CliSocketClient* client) {
    struct tcp_pcb* socket = client->socket;
    // on_error may have cleared the socket while this job was waiting for its turn.
    if(socket == nullptr) {
        MIVO_LOG_E(CLI_SOCKET_CLIENT_TAG, "Socket is null, not copying sh->cl");
        return;
    }
    if(socket->state != ESTABLISHED) {
        MIVO_LOG_E(CLI_SOCKET_CLIENT_TAG, "%s not established: %d", client->remote, socket->state);
        return;
    }
    size_t room = tcp_sndbuf(socket);
    if(room > 65535) room = 65535;
    const size_t waiting = pipe_bytes_available(client->own_side);
    size_t size = room < waiting ? room : waiting;
    // The semaphore holds at most one token, so the release fails while an earlier batch is
    // unacknowledged, and the output stays in the pipe. `size` is tested first: a token given for
    // an empty batch would have no acknowledgement to take it back.
    if(size == 0 || mivo_semaphore_release(client->tx_semaphore) != MivoStatusOk) return;
    while(size > 0) {
        /* A piece is read from the pipe only when the socket can queue it, so no byte is lost
         * to a full queue. */
        if(tcp_sndqueuelen(socket) >= TCP_SND_QUEUELEN - 1) break;
        const size_t n = pipe_receive(client->own_side, client->copy_buf, size < kCliSocketCopySize ? size : kCliSocketCopySize);
        size -= n;
        // The MORE flag is left out only when the pipe is empty too, so TCP sets its push flag at
        // the end of the output and not at the end of every batch.
        const bool last = size == 0 && pipe_bytes_available(client->own_side) == 0;
        const u8_t flags = TCP_WRITE_FLAG_COPY | (last ? 0 : TCP_WRITE_FLAG_MORE);
        if(tcp_write(socket, client->copy_buf, static_cast<u16_t>(n), flags) != ERR_OK) {
            MIVO_LOG_E(CLI_SOCKET_CLIENT_TAG, "tcp_write error");
            break;
        }
    }
    const err_t err = tcp_output(socket);
    if(err != ERR_OK) MIVO_LOG_W(CLI_SOCKET_CLIENT_TAG, "tcp_output error: %d (data still queued)", err);
}

void close_socket(CliSocketClient* client) {
    struct tcp_pcb* socket = client->socket;
    if(socket == nullptr) return;
    // The callbacks go first because the stack can keep the socket for a while after tcp_close,
    // when the client has been freed. It also stops tcp_abort from calling on_error.
    tcp_arg(socket, nullptr);
    tcp_recv(socket, nullptr);
    tcp_sent(socket, nullptr);
    tcp_err(socket, nullptr);
    const err_t err = tcp_close(socket);
    // After a failed tcp_close the socket still belongs to the caller, so it has to be aborted or
    // it would leak.
    if(err != ERR_OK) {
        MIVO_LOG_W(CLI_SOCKET_CLIENT_TAG, "tcp_close failed with err %d, aborting", err);
        tcp_abort(socket);
    }
    client->socket = nullptr;
}

void teardown_job(CliSocketClient* client) {
    if(client->pending_data != nullptr) {
        pbuf_free(client->pending_data);
        client->pending_data = nullptr;
    }
    close_socket(client);
}

void overload_job(CliSocketClient* client) {
    if(client->socket != nullptr) {
        tcp_write(client->socket, kOverloadText, sizeof(kOverloadText) - 1, TCP_WRITE_FLAG_COPY);
        tcp_output(client->socket);
    }
    teardown_job(client);
}

/* ---- On the client thread ---- */

void on_events(MivoEventLoopObject object, void* context) {
    (void)object;
    auto* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = mivo_event_flag_wait(client->event_flag, kAllEvents, MivoFlagWaitAny, 0);
    if(events & MivoFlagError) return;
    if(events & CliSocketClientEventTcpTxDone) {
        // The acquire fails when no batch was marked, for example when only a telnet refusal was
        // acknowledged. After a batch, output that arrived meanwhile is picked up here, since its
        // own on_shell_output call was turned away by the semaphore.
        if(mivo_semaphore_acquire(client->tx_semaphore, 0) == MivoStatusOk &&
           pipe_bytes_available(client->own_side) > 0) {
            run_on_stack(client, output_job);
        }
    }
    if(events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        // With the pipe callbacks removed, no further pipe event can start a job while the loop is
        // stopping.
        pipe_set_data_arrived_callback(client->own_side, nullptr, MivoEventLoopEventFlagEdge);
        pipe_set_space_freed_callback(client->own_side, nullptr, MivoEventLoopEventFlagEdge);
        pipe_set_broken_callback(client->own_side, nullptr, MivoEventLoopEventFlagEdge);
        mivo_event_loop_stop(client->event_loop);
    }
}

void on_shell_output(PipeSide* pipe, void* context) {
    (void)pipe;
    run_on_stack(static_cast<CliSocketClient*>(context), output_job);
}

void on_space_freed(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    // The test saves a round trip to the stack's thread when no input is held back.
    if(client->pending_data != nullptr) run_on_stack(client, drain_job);
}

// Only sets a flag, so a shell exit and a lost connection both end the session through on_events.
void on_shell_gone(PipeSide* pipe, void* context) {
    (void)pipe;
    mivo_event_flag_set(static_cast<CliSocketClient*>(context)->event_flag, CliSocketClientEventShellExit);
}

// Frees only what cli_socket_client_alloc made apart from the pipe. Both pipe sides, the shell and
// the event loop must be gone already.
void client_free(CliSocketClient* client) {
    mivo_semaphore_free(client->tcpip_semaphore);
    mivo_semaphore_free(client->tx_semaphore);
    mivo_event_flag_free(client->event_flag);
    free(client);
}

// Runs a session from start to end. The loop moves output to the socket and held-back input to the
// shell until on_events stops it; then everything is taken apart in an order that leaves no
// callback with a freed object.
int32_t client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(netstat_is_overloaded(NetstatLogOnOverload)) {
        run_on_stack(client, overload_job);
        pipe_free(client->own_side);
        // No shell exists on this path to take over its side of the pipe, so both sides are freed
        // here.
        pipe_free(client->shell_side);
        client_free(client);
        return -1;
    }
    client->event_loop = mivo_event_loop_alloc();
    mivo_event_loop_subscribe_event_flag(client->event_loop, client->event_flag, MivoEventLoopEventIn, on_events, client);
    pipe_attach_to_event_loop(client->own_side, client->event_loop);
    pipe_set_callback_context(client->own_side, client);
    pipe_set_data_arrived_callback(client->own_side, on_shell_output, MivoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_side, on_space_freed, MivoEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_side, on_shell_gone, MivoEventLoopEventFlagEdge);
    client->registry = static_cast<CliRegistry*>(mivo_record_open(CLI_RECORD));
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_side, client->registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell);
    // The shell starts after the pipe callbacks are set, so its first output already finds
    // on_shell_output in place.
    cli_shell_start(client->shell);

    MIVO_LOG_D(CLI_SOCKET_CLIENT_TAG, "Started for %s", client->remote);
    /* Input that came before the loop ran waits for room in the pipe. */
    if(client->pending_data != nullptr) run_on_stack(client, drain_job);
    mivo_event_loop_run(client->event_loop);
    MIVO_LOG_D(CLI_SOCKET_CLIENT_TAG, "Stopped for %s", client->socket != nullptr ? client->remote : "NULL:0");

    // The socket's callbacks use the client and its pipe side, so they must be detached on the
    // stack's thread before either is freed.
    run_on_stack(client, teardown_job);
    mivo_event_loop_unsubscribe(client->event_loop, client->event_flag);
    pipe_detach_from_event_loop(client->own_side);
    // Freeing this side breaks the pipe for the shell. It has to come before the join, which would
    // otherwise wait for a shell whose pipe is still open.
    pipe_free(client->own_side);
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    // The shell was given the registry from this record, so the record is closed only after the
    // shell is freed.
    mivo_record_close(CLI_RECORD);
    mivo_event_loop_free(client->event_loop);
    client_free(client);
    return 0;
}

void thread_state_changed(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

} // namespace

CliSocketClient* cli_socket_client_alloc(struct tcp_pcb* socket) {
    // Zeroed memory matters here: it means no pending input, no event loop yet, and a telnet
    // reader in its Data state, which is 0.
    auto* client = static_cast<CliSocketClient*>(calloc(1, sizeof(CliSocketClient)));
    if(client == nullptr) return nullptr;
    client->socket = socket;
    client->tcpip_semaphore = mivo_semaphore_alloc(1, 0);
    client->tx_semaphore = mivo_semaphore_alloc(1, 0);
    client->event_flag = mivo_event_flag_alloc();
    PipeSideBundle pipe = pipe_alloc(kCliSocketPipeSize, 1);
    client->own_side = pipe.alices_side;
    client->shell_side = pipe.bobs_side;
    char address[IP4ADDR_STRLEN_MAX];
    ipaddr_ntoa_r(&socket->remote_ip, address, sizeof(address));
    snprintf(client->remote, sizeof(client->remote), "%s:%d", address, socket->remote_port);
    tcp_arg(socket, client);
    tcp_recv(socket, on_receive);
    tcp_sent(socket, on_sent);
    tcp_err(socket, on_error);
    return client;
}

// The new thread may finish and free the client at any moment, so the caller must not touch
// `client` after this call.
void cli_socket_client_start(CliSocketClient* client) {
    MivoThread* thread = mivo_thread_alloc_ex(CLI_SOCKET_CLIENT_TAG, kThreadStack, client_thread, client);
    // Set before the start, so that even a very short session has its thread freed.
    mivo_thread_set_state_callback(thread, thread_state_changed);
    mivo_thread_start(thread);
}
