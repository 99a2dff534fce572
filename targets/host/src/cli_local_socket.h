/* The simulator's way into the command line until the device has a network: the shell served
 * on a loopback TCP port of the host, each connection through a pipe, as a network transport
 * of the shell would do it.
 *
 * A thread "CliLocalSocket" waits for the record "cli", then accepts connections; each one gets
 * a thread "CliLocalClient" that moves bytes between the socket and a pipe, and a shell on the
 * pipe's other side. At most four sessions run at a time. The host socket is only ever used
 * without blocking, and looked at every 10 ms (every 100 ms for new connections), so in stepped
 * time bytes from a client are seen when the clock moves. A key sequence that the client's reads
 * cut in two reaches the shell whole (its start is held back up to 100 ms for the rest). When the
 * shell ends, the connection is reset after its last bytes, so clients that still read their own
 * input end too. */
#pragma once

#include <cstdint>

/* Listens on 127.0.0.1:`port` (0: a free port of the host's choosing) and starts the thread.
 * Call once, after kernel_init and before the scheduler starts. False, with errno telling why,
 * when the port cannot be opened. */
bool cli_local_socket_start(uint16_t port);

/* The port being listened on; 0 when not listening. */
uint16_t cli_local_socket_port(void);

/* Closes the listening socket (tests, before the kernel is started again). */
void cli_local_socket_stop(void);
