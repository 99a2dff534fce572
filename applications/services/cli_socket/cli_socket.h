/* The command shell on TCP port 23: every accepted connection gets its own thread
 * "CliSocketClient", its own shell and a pipe between the socket and the shell. Socket work runs
 * on the IP stack's thread through its raw TCP interface; the client thread hands it small jobs
 * and waits for each. A client that reaches the Wi-Fi interface's address is served only while
 * the system controls allow the shell over Wi-Fi; clients over the USB network always are. */
#pragma once

#include <cstdint>

#define CLI_SOCKET_PORT 23

struct tcp_pcb;

/* Start-up hook: opens the record "network" (waiting for the IP stack) and listens on port 23
 * of every interface. */
void cli_socket_on_system_start(void);
