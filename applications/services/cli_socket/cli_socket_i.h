/* The shell on TCP: what the listener and the client threads share. */
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli_socket.h"
#include "cli_socket_telnet.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "mivo/core/event_flag.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/semaphore.h"
#include "toolbox/pipe/pipe.h"

#define CLI_SOCKET_SERVER_TAG "CliSocketServer"
#define CLI_SOCKET_CLIENT_TAG "CliSocketClient"

constexpr size_t kCliSocketPipeSize = 8192;
constexpr size_t kCliSocketCopySize = 256;

typedef enum {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
} CliSocketClientEvent;

struct CliSocketClient {
    struct tcp_pcb* socket; /* NULL once the stack dropped it */
    MivoSemaphore* tcpip_semaphore; /* a job on the stack's thread finished */
    MivoSemaphore* tx_semaphore; /* given while a batch of output is unacknowledged */
    MivoEventLoop* event_loop;
    PipeSide* own_side;
    PipeSide* shell_side;
    CliRegistry* registry;
    CliShell* shell;
    MivoEventFlag* event_flag;
    struct pbuf* pending_data; /* received, not yet in the pipe */
    char remote[24]; /* "a.b.c.d:port", kept for the log after the socket is gone */
    CliTelnet telnet; /* the client's commands between received pieces */
    uint8_t copy_buf[kCliSocketCopySize];
};

/* On the stack's thread: a client for a just-accepted socket, with its callbacks set, so that
 * nothing the peer sends before the client thread runs is lost. NULL when memory runs out. */
CliSocketClient* cli_socket_client_alloc(struct tcp_pcb* socket);
/* Starts the thread "CliSocketClient", which frees itself and the client when it ends. */
void cli_socket_client_start(CliSocketClient* client);
