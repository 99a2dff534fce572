/*
 * The co-processor shell bridge: one local pipe at a time joined to the co-processor's own shell
 * over the intercom channel Cli. What the local user writes into the pipe goes to the shell; the
 * shell's output comes back into the pipe.
 */
#pragma once

#include <cstdint>

#include "toolbox/pipe/pipe.h"

#define CLI_INTERCOM_RECORD "cli_intercom"

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1, /* another pipe is attached */
    CliIntercomSpawnStatusTimeout = 2,      /* the Spawn message did not leave within 100 ms */
} CliIntercomSpawnStatus;

typedef struct CliIntercom CliIntercom;

/* Service entry; never returns. Its record exists once the link is up. */
int32_t cli_intercom_srv(void* context);

/* Starts a shell session on `pipe` (this side is the bridge's; the caller talks on the other).
 * With close_pipe_on_detach the pipe is closed when the session ends. pre: pipe not NULL. */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* bridge, PipeSide* pipe, bool close_pipe_on_detach);

/* Blocks until the current shell session ends; returns at once without one. */
void cli_intercom_join(CliIntercom* bridge);

/* Bytes of shell output dropped so far: output with no session attached, or more than the
 * session's reader took in time (the receive thread of the link never waits for a reader). */
uint32_t cli_intercom_dropped_bytes(CliIntercom* bridge);
