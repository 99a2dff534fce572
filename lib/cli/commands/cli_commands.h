/* The common commands that inspect the runtime: "log", "uptime", "top", "free", "free_blocks"
 * and "echo". Each runs on its own command thread with the shell's pipe as stdio. */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

/* log [level]: streams the log into the shell until Ctrl-C; with a level name, sets that level
 * while it runs. Any other argument prints the list of levels. */
void cli_command_log(PipeSide* pipe, MivoString* args, void* context);
/* uptime: "Uptime: DDd HHh MMm SSs". */
void cli_command_uptime(PipeSide* pipe, MivoString* args, void* context);
/* top [interval_ms]: threads and CPU use, refreshed every interval (default 1000) until Ctrl-C;
 * an interval of 0 or below prints one table. */
void cli_command_top(PipeSide* pipe, MivoString* args, void* context);
/* free: heap and pool figures. */
void cli_command_free(PipeSide* pipe, MivoString* args, void* context);
/* free_blocks: one line per block of the heap's free list. */
void cli_command_free_blocks(PipeSide* pipe, MivoString* args, void* context);
/* echo <text>: the text and a line end. */
void cli_command_echo(PipeSide* pipe, MivoString* args, void* context);
